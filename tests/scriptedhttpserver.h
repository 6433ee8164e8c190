#pragma once

// A loopback HTTP server for the update check: each path is answered the way
// the test scripts it, well or badly (silent, trickling, without end). One
// request per connection, like a server that closes after each answer.
#include <QDateTime>
#include <QElapsedTimer>
#include <QHash>
#include <QLocale>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <memory>

class ScriptedHttpServer
{
public:
    enum Behaviour {
        ANSWER,          // the body with its "Last-Modified" date
        NOT_FOUND,       // 404
        SILENT,          // accepts and never answers
        TRICKLE_HEADER,  // a header line that never ends, a byte at a time
        TRICKLE_BODY,    // the header, then a body a byte at a time without end
        ENDLESS_BODY,    // the header, then a body streamed as fast as it is taken, without end
        PIECES,          // the body in pieces, one every pieceMilliseconds, then the end
        PIECES_STALL,    // the body in pieces without its length, then silence without end
        PIECES_TRICKLE   // the body in pieces without its length, then a byte at a time without end
    };
    // Pieces come further apart than the client reports its progress.
    static constexpr int pieceMilliseconds = 150;
    static constexpr qint64 pieceBytes = 1024;
    struct Route
    {
        Behaviour behaviour = NOT_FOUND;
        QByteArray body;
        QDateTime modified;
    };

    ScriptedHttpServer()
    {
        clock.start();
        server.listen(QHostAddress::LocalHost);
        QObject::connect(&server, &QTcpServer::newConnection, &server, [this]() {
            while (QTcpSocket* socket = server.nextPendingConnection())
                Accept(socket);
        });
    }

    quint16 Port() const { return server.serverPort(); }
    void SetRoute(const QString& path, const Route& route) { routes.insert(path, route); }
    void Clear()
    {
        routes.clear();
        streamed = 0;
    }
    // Bytes of endless bodies written so far.
    qint64 Streamed() const { return streamed; }
    // Milliseconds since the last piece of a body sent in pieces was written.
    qint64 SinceLastPiece() const { return clock.elapsed() - lastPiece; }

private:
    static constexpr int trickleMilliseconds = 50;
    static constexpr qint64 chunk = 64 * 1024;

    void Accept(QTcpSocket* socket)
    {
        QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        auto request = std::make_shared<QByteArray>();
        QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket, request]() {
            if (request->contains("\r\n\r\n"))
                return;
            request->append(socket->readAll());
            if (request->contains("\r\n\r\n"))
                Answer(socket, routes.value(QString::fromLatin1(request->split(' ').value(1))));
        });
    }

    static QByteArray Header(const Route& route, bool withLength)
    {
        QByteArray header("HTTP/1.1 200 OK\r\n");
        if (route.modified.isValid()) {
            header += "Last-Modified: "
                      + QLocale::c().toString(route.modified.toUTC(), QStringLiteral("ddd, dd MMM yyyy hh:mm:ss")).toLatin1()
                      + " GMT\r\n";
        }
        if (withLength)
            header += "Content-Length: " + QByteArray::number(route.body.size()) + "\r\n";
        return header + "Connection: close\r\n\r\n";
    }

    void Answer(QTcpSocket* socket, const Route& route)
    {
        switch (route.behaviour) {
        case ANSWER:
            socket->write(Header(route, true) + route.body);
            socket->disconnectFromHost();
            break;
        case NOT_FOUND:
            socket->write("HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
            socket->disconnectFromHost();
            break;
        case SILENT:
            break;
        case TRICKLE_HEADER:
            socket->write("HTTP/1.1 200 OK\r\nX-Slow: ");
            Trickle(socket);
            break;
        case TRICKLE_BODY:
            socket->write(Header(route, false));
            Trickle(socket);
            break;
        case ENDLESS_BODY:
            // A small send buffer, so that what was streamed is what the
            // client took rather than what the kernel holds.
            socket->setSocketOption(QAbstractSocket::SendBufferSizeSocketOption, int(chunk));
            socket->write(Header(route, false));
            QObject::connect(socket, &QTcpSocket::bytesWritten, socket, [this, socket]() { Stream(socket); });
            Stream(socket);
            break;
        case PIECES:
        case PIECES_STALL:
        case PIECES_TRICKLE:
            socket->write(Header(route, route.behaviour == PIECES));
            SendPieces(socket, route);
            break;
        }
    }

    void SendPieces(QTcpSocket* socket, const Route& route)
    {
        auto* timer = new QTimer(socket);
        auto sent = std::make_shared<qint64>(0);
        QObject::connect(timer, &QTimer::timeout, socket, [this, socket, timer, route, sent]() {
            socket->write(route.body.mid(*sent, pieceBytes));
            *sent += pieceBytes;
            lastPiece = clock.elapsed();
            if (*sent < route.body.size())
                return;
            timer->stop();
            if (route.behaviour == PIECES)
                socket->disconnectFromHost();
            else if (route.behaviour == PIECES_TRICKLE)
                Trickle(socket);
        });
        timer->start(pieceMilliseconds);
    }

    static void Trickle(QTcpSocket* socket)
    {
        auto* timer = new QTimer(socket);
        QObject::connect(timer, &QTimer::timeout, socket, [socket]() { socket->write("a"); });
        timer->start(trickleMilliseconds);
    }

    void Stream(QTcpSocket* socket)
    {
        if (socket->state() != QAbstractSocket::ConnectedState || socket->bytesToWrite() >= chunk)
            return;
        streamed += socket->write(QByteArray(chunk, 'a'));
    }

    QTcpServer server;
    QHash<QString, Route> routes;
    qint64 streamed = 0;
    QElapsedTimer clock;
    qint64 lastPiece = 0;
};
