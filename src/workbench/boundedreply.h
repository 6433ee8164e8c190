#pragma once

#include <QObject>
#include <QString>

class QNetworkReply;
class QTimer;

// Keeps one download of the update check from running or growing without
// end: the reply is aborted once it announces or holds more than its limit,
// when nothing has arrived for a whole window since the last byte, and when a
// whole window passes in which less than `minimumBytes` arrived. The first
// catches a server that stalls, at once or after sending data; the last one
// that sends a byte now and then, or trickles its header. The bound lives as
// a child of the reply.
class BoundedReply : public QObject
{
    Q_OBJECT

public:
    // The least a download must deliver in every window to go on.
    static constexpr qint64 minimumBytes = 1024;

    static void Bound(QNetworkReply* reply, qint64 maxBytes, int windowMilliseconds);
    // Why the bound aborted `reply`; empty when it did not.
    static QString Refusal(const QNetworkReply* reply);

private:
    BoundedReply(QNetworkReply* reply, qint64 maxBytes, int windowMilliseconds);
    void Progress(qint64 received, qint64 total);
    void WindowEnded();
    void Idle();
    void Abort(const QString& reason);

    QNetworkReply* reply;
    qint64 maxBytes;
    qint64 received = 0;
    qint64 receivedBeforeWindow = 0;
    QTimer* window;
    // Restarted by every byte that arrives.
    QTimer* idle;
    QString refusal;
};
