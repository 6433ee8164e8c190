// A viewer of our own for the workbench's viewer link: connects to the local
// server, reads the greeting, sends command documents and prints on standard
// output every byte that comes back.
//
//   viewer-client [--server NAME] [--send TEXT]... [--pause MS] [--until TEXT] [--timeout MS]
//
// --server defaults to $VORL_VIEWER_KEY. Each --send is written on its own,
// --pause milliseconds apart (default 200), so that one document can arrive in
// several reads. With --until the client keeps reading until what came after
// the greeting contains TEXT. Exit codes: 0 done, 1 bad arguments or no
// connection, 2 no greeting or no TEXT within --timeout (default 10000).
#include <QByteArray>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QLocalSocket>
#include <QStringList>
#include <QThread>

#include <cstdio>

namespace {

const QByteArray greeting = QByteArrayLiteral("Connection success");

void Print(const QByteArray& bytes)
{
    fwrite(bytes.constData(), 1, size_t(bytes.size()), stdout);
    fflush(stdout);
}

// Reads until `received` holds `wanted` or the deadline passes.
bool ReadUntil(QLocalSocket& socket, QByteArray& received, const QByteArray& wanted, const QDeadlineTimer& deadline)
{
    while (!received.contains(wanted)) {
        if (deadline.hasExpired() || !socket.waitForReadyRead(int(qMax<qint64>(1, deadline.remainingTime()))))
            return false;
        const QByteArray bytes = socket.readAll();
        Print(bytes);
        received += bytes;
    }
    return true;
}

} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication application(argc, argv);
    QString server = qEnvironmentVariable("VORL_VIEWER_KEY");
    QStringList sends;
    int pause = 200;
    QByteArray until;
    int timeout = 10000;

    const QStringList args = application.arguments().mid(1);
    for (int i = 0; i < args.size(); ++i) {
        const QString& flag = args.at(i);
        if (i + 1 >= args.size()) {
            fprintf(stderr, "viewer-client: %s needs a value\n", qPrintable(flag));
            return 1;
        }
        const QString value = args.at(++i);
        if (flag == QLatin1String("--server"))
            server = value;
        else if (flag == QLatin1String("--send"))
            sends.append(value);
        else if (flag == QLatin1String("--pause"))
            pause = value.toInt();
        else if (flag == QLatin1String("--until"))
            until = value.toUtf8();
        else if (flag == QLatin1String("--timeout"))
            timeout = value.toInt();
        else {
            fprintf(stderr, "viewer-client: unknown flag %s\n", qPrintable(flag));
            return 1;
        }
    }
    if (server.isEmpty()) {
        fprintf(stderr, "viewer-client: no server name (--server or VORL_VIEWER_KEY)\n");
        return 1;
    }

    const QDeadlineTimer deadline(timeout);
    QLocalSocket socket;
    socket.connectToServer(server);
    if (!socket.waitForConnected(timeout)) {
        fprintf(stderr, "viewer-client: %s\n", qPrintable(socket.errorString()));
        return 1;
    }
    QByteArray received;
    if (!ReadUntil(socket, received, greeting, deadline)) {
        fprintf(stderr, "viewer-client: no greeting\n");
        return 2;
    }
    received.remove(0, received.indexOf(greeting) + greeting.size());

    for (int i = 0; i < sends.size(); ++i) {
        if (i > 0)
            QThread::msleep(ulong(pause));
        socket.write(sends.at(i).toUtf8());
        socket.waitForBytesWritten(timeout);
    }
    if (!until.isEmpty() && !ReadUntil(socket, received, until, deadline)) {
        fprintf(stderr, "viewer-client: did not receive %s\n", until.constData());
        return 2;
    }
    socket.disconnectFromServer();
    if (socket.state() != QLocalSocket::UnconnectedState)
        socket.waitForDisconnected(1000);
    return 0;
}
