/*
 * Bounds one network reply. Bound attaches a BoundedReply as the reply's child, so it dies with
 * the reply, and Refusal finds it there again. Progress counts bytes and restarts the single-shot
 * idle timer, while the repeating window timer checks what each window added. Both timers stop
 * when the reply finishes, and Abort records why.
 */
#include "workbench/boundedreply.h"

#include <QNetworkReply>
#include <QTimer>

void BoundedReply::Bound(QNetworkReply* reply, qint64 maxBytes, int windowMilliseconds)
{
    new BoundedReply(reply, maxBytes, windowMilliseconds);
}

QString BoundedReply::Refusal(const QNetworkReply* reply)
{
    // Only a bound attached directly by Bound counts; none gives an empty refusal.
    const auto* bound = reply->findChild<BoundedReply*>(QString(), Qt::FindDirectChildrenOnly);
    return bound ? bound->refusal : QString();
}

BoundedReply::BoundedReply(QNetworkReply* reply, qint64 maxBytes, int windowMilliseconds)
    : QObject(reply), reply(reply), maxBytes(maxBytes), window(new QTimer(this)), idle(new QTimer(this))
{
    connect(reply, &QNetworkReply::downloadProgress, this, &BoundedReply::Progress);
    connect(reply, &QNetworkReply::finished, window, &QTimer::stop);
    connect(reply, &QNetworkReply::finished, idle, &QTimer::stop);
    connect(window, &QTimer::timeout, this, &BoundedReply::WindowEnded);
    connect(idle, &QTimer::timeout, this, &BoundedReply::Idle);
    idle->setSingleShot(true);
    window->start(windowMilliseconds);
    // Both timers share the window length; idle->start() in Progress reuses it.
    idle->start(windowMilliseconds);
}

void BoundedReply::Progress(qint64 received, qint64 total)
{
    if (received > this->received)
        idle->start();
    this->received = received;
    // An unknown total comes as -1, so only an announced size aborts early: with maxBytes 1000, a
    // declared 2000 aborts before any byte arrives.
    if (received > maxBytes || total > maxBytes)
        Abort(tr("the server sends more than %1 bytes").arg(maxBytes));
}

// With minimumBytes 1024, a window that added 500 bytes aborts as a trickle, and one that added 0
// aborts as idle.
void BoundedReply::WindowEnded()
{
    // A window with nothing in it is a stall, however the timers fall.
    if (received == receivedBeforeWindow)
        Idle();
    else if (received - receivedBeforeWindow < minimumBytes)
        Abort(tr("the server sent less than %1 bytes in %2 ms").arg(minimumBytes).arg(window->interval()));
    receivedBeforeWindow = received;
}

void BoundedReply::Idle()
{
    Abort(tr("nothing of the file arrived for %1 ms").arg(idle->interval()));
}

void BoundedReply::Abort(const QString& reason)
{
    // A finished reply is left alone, which also keeps the first reason once abort has ended it.
    if (reply->isFinished())
        return;
    refusal = reason;
    window->stop();
    idle->stop();
    reply->abort();
}
