#pragma once

#include "workbench/viewermessagebuffer.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QSharedMemory>
#include <QString>

#include <memory>

class QLocalServer;
class QLocalSocket;
class QXmlStreamReader;

// The local-socket link to external viewers. One process per user serves it:
// a one-byte shared-memory marker of the server's name tells a later process
// that the link is taken. Viewers receive the selections double-clicked in the
// volume tree and send command documents that record, query or write tool
// outputs; tools may print the same documents into their output.
class ViewerInterface : public QObject
{
    Q_OBJECT

public:
    ViewerInterface();
    ~ViewerInterface() override;

    // The name of the marker and the server: "Vorl_ViewerKey_" followed by
    // the user's numeric id, or the value of VORL_VIEWER_KEY when that is set
    // and not empty (parallel test runs).
    static QString ServerName();

    // Sends `text` to every connected viewer; drops viewers that are gone.
    bool SendMessage(const QString& text);
    // Executes a command document printed by a tool.
    void ProcessMessage(const QString& text);
    // Executes a command document; throws a report when a command is refused.
    void ParseMessage(QXmlStreamReader& reader);

    bool IsServing() const;
    QList<QLocalSocket*> Sockets() const { return sockets; }

    bool otherInstance = false;
    QString key;
    QSharedMemory sharedMemory;
    QLocalServer* server = nullptr;
    QList<QLocalSocket*> sockets;

public slots:
    void ReceiveMessage();
    void NewConnection();
    void Disconnected();

private:
    // Whether a process serves the link under `key` already.
    bool ServerAnswers() const;
    void Listen();
    // A start-up failure: the workbench goes on without the link.
    void ReportStartFailure(const QString& text);
    void ReadFrom(QLocalSocket* socket);
    void Execute(const QString& document);
    void Forget(QLocalSocket* socket);

    QHash<QLocalSocket*, std::shared_ptr<ViewerMessageBuffer>> received;
};
