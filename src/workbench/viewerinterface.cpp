// The viewer link: the marker, the local server and the connected viewers.
#include "workbench/viewerinterface.h"

#include "tools/outputinformation.h"
#include "workbench/reportboundary.h"
#include "workbench/runmode.h"
#include "workbench/vorlgui.h"

#include <QLocalServer>
#include <QLocalSocket>
#include <QTimer>
#include <QXmlStreamReader>

#include <unistd.h>

namespace {

const int writeTimeout = 5000;
// A serving process accepts at once; a marker without a server answers never.
const int probeTimeout = 1000;

void Output(const QString& text)
{
    if (VorlGui* gui = VorlGui::GetInstance())
        gui->OutputMessage(text);
}

// Writes all of `bytes`, waiting for them to leave.
bool WriteAll(QLocalSocket* socket, const QByteArray& bytes)
{
    if (socket->write(bytes) != bytes.size())
        return false;
    return socket->bytesToWrite() == 0 || socket->waitForBytesWritten(writeTimeout);
}

} // namespace

QString ViewerInterface::ServerName()
{
    const QString overridden = qEnvironmentVariable("VORL_VIEWER_KEY");
    if (!overridden.isEmpty())
        return overridden;
    // Local server names are shared by all users of the machine: each user's
    // workbench serves its own, named by the user id, which no environment
    // can blank or fake.
    return QStringLiteral("Vorl_ViewerKey_") + QString::number(::getuid());
}

ViewerInterface::ViewerInterface()
    : key(ServerName())
{
    sharedMemory.setKey(key);
    // Creating comes first: it takes over the marker's semaphore, which a
    // process killed at the wrong moment leaves taken, and on which attaching
    // would wait for ever.
    if (!sharedMemory.create(1)) {
        if (sharedMemory.error() != QSharedMemory::AlreadyExists || !sharedMemory.attach()) {
            ReportStartFailure(tr("Unable to create shared memory for viewer broadcasts."));
            return;
        }
        otherInstance = ServerAnswers();
        // A marker without a server was left by a process that ended without
        // releasing it: this process keeps it and serves the link.
        if (otherInstance)
            return;
    }
    Listen();
}

ViewerInterface::~ViewerInterface()
{
    // Sockets going away with the server must not call back into a half
    // destroyed link.
    for (QLocalSocket* socket : std::as_const(sockets))
        socket->disconnect(this);
    delete server;
}

bool ViewerInterface::ServerAnswers() const
{
    QLocalSocket probe;
    probe.connectToServer(key);
    const bool answered = probe.waitForConnected(probeTimeout);
    probe.abort();
    return answered;
}

void ViewerInterface::Listen()
{
    server = new QLocalServer(this);
    server->setSocketOptions(QLocalServer::UserAccessOption);
    // A socket file left by an ended process would block listening; nobody
    // serves it, or the probe would have answered.
    QLocalServer::removeServer(key);
    connect(server, &QLocalServer::newConnection, this,
            [this]() { ReportBoundary::Guard([this]() { NewConnection(); }); });
    if (server->listen(key))
        return;
    const QString error = server->errorString();
    delete server;
    server = nullptr;
    ReportStartFailure(tr("Unable to start the viewer link %1: %2").arg(key, error));
}

void ViewerInterface::ReportStartFailure(const QString& text)
{
    // The window does not exist yet; in the self-test the report must not end
    // start-up either, so it only goes to standard error there.
    if (runMode != RUN_NORMAL) {
        qWarning("%s", qPrintable(text));
        return;
    }
    QTimer::singleShot(0, this, [text]() {
        ReportBoundary::Guard([&text]() { VorlGui::ShowMessage(OutputInformation::Instance(), tr("Error"), text); });
    });
}

bool ViewerInterface::IsServing() const
{
    return server && server->isListening();
}

void ViewerInterface::NewConnection()
{
    while (server && server->hasPendingConnections()) {
        QLocalSocket* socket = server->nextPendingConnection();
        sockets.append(socket);
        Output(tr("Viewer connection success.\n"));
        if (!WriteAll(socket, QByteArrayLiteral("Connection success"))) {
            // A peer that left before the greeting (another workbench asking
            // whether this one serves) is no failure to tell the user of.
            const bool peerLeft = socket->error() == QLocalSocket::PeerClosedError
                                  || socket->state() != QLocalSocket::ConnectedState;
            // It stays listed until a send finds it dead.
            socket->close();
            if (peerLeft) {
                Output(tr("Viewer disconnected from socket.\n"));
                continue;
            }
            VorlGui::ShowMessage(OutputInformation::Instance(), tr("Error"),
                                 tr("Unable to communicate with viewer, closing connection.\n"));
            continue;
        }
        received.insert(socket, std::make_shared<ViewerMessageBuffer>());
        connect(socket, &QLocalSocket::readyRead, this,
                [this]() { ReportBoundary::Guard([this]() { ReceiveMessage(); }); });
        connect(socket, &QLocalSocket::disconnected, this,
                [this]() { ReportBoundary::Guard([this]() { Disconnected(); }); });
        // A viewer that did not wait for the greeting has sent already.
        if (socket->bytesAvailable() > 0)
            ReadFrom(socket);
    }
}

void ViewerInterface::ReceiveMessage()
{
    if (auto* socket = qobject_cast<QLocalSocket*>(sender()))
        ReadFrom(socket);
}

void ViewerInterface::ReadFrom(QLocalSocket* socket)
{
    const std::shared_ptr<ViewerMessageBuffer> buffer = received.value(socket);
    if (!buffer)
        return;
    buffer->Append(socket->readAll());
    const QStringList documents = buffer->TakeDocuments();
    if (buffer->Dropped())
        Output(tr("Dropped a viewer message that did not end within %1 characters.\n")
                   .arg(ViewerMessageBuffer::limit));
    for (const QString& document : documents) {
        Output(tr("Received message from viewer: ") + document + QLatin1Char('\n'));
        Execute(document);
    }
}

void ViewerInterface::ProcessMessage(const QString& text)
{
    Execute(text);
}

void ViewerInterface::Execute(const QString& document)
{
    // Commands come from outside the workbench: a refused one is noted in the
    // output and ends its document, never the workbench's own work.
    try {
        QXmlStreamReader reader(document);
        ParseMessage(reader);
    } catch (const QString& text) {
        Output(tr("Viewer command refused: ") + text + QLatin1Char('\n'));
    }
}

void ViewerInterface::Disconnected()
{
    auto* socket = qobject_cast<QLocalSocket*>(sender());
    if (!socket)
        return;
    Output(tr("Viewer disconnected from socket.\n"));
    Forget(socket);
}

void ViewerInterface::Forget(QLocalSocket* socket)
{
    sockets.removeAll(socket);
    received.remove(socket);
    socket->disconnect(this);
    // The socket may be the sender of the signal being handled.
    socket->deleteLater();
}

bool ViewerInterface::SendMessage(const QString& text)
{
    Output(QStringLiteral("\n:: ") + text + QStringLiteral(" ::\n"));
    const QByteArray bytes = text.toUtf8();
    QList<QLocalSocket*> gone;
    for (QLocalSocket* socket : std::as_const(sockets)) {
        if (!socket->isOpen() || socket->state() != QLocalSocket::ConnectedState) {
            Output(tr("Viewer socket no longer valid, removing...\n"));
            gone.append(socket);
        } else if (!WriteAll(socket, bytes)) {
            Output(tr("Error while writing to socket: ") + socket->errorString() + QLatin1Char('\n'));
            qDebug("%s", qPrintable(socket->errorString()));
            gone.append(socket);
        }
    }
    for (QLocalSocket* socket : std::as_const(gone))
        Forget(socket);
    return true;
}
