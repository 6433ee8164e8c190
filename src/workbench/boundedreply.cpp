#include "workbench/boundedreply.h"

#include <QNetworkReply>
#include <QTimer>

void BoundedReply::Bound(QNetworkReply* reply, qint64 maxBytes, int windowMilliseconds)
{
    new BoundedReply(reply, maxBytes, windowMilliseconds);
}

QString BoundedReply::Refusal(const QNetworkReply* reply)
{
    const auto* bound = reply->findChild<BoundedReply*>(QString(), Qt::FindDirectChildrenOnly);
    return bound ? bound->refusal : QString();
}

BoundedReply::BoundedReply(QNetworkReply* reply, qint64 maxBytes, int windowMilliseconds)
    : QObject(reply), reply(reply), maxBytes(maxBytes), window(new QTimer(this))
{
    connect(reply, &QNetworkReply::downloadProgress, this, &BoundedReply::Progress);
    connect(reply, &QNetworkReply::finished, window, &QTimer::stop);
    connect(window, &QTimer::timeout, this, &BoundedReply::WindowEnded);
    window->start(windowMilliseconds);
}

void BoundedReply::Progress(qint64 received, qint64 total)
{
    this->received = received;
    if (received > maxBytes || total > maxBytes)
        Abort(tr("the server sends more than %1 bytes").arg(maxBytes));
}

void BoundedReply::WindowEnded()
{
    if (received - receivedBeforeWindow < minimumBytes)
        Abort(tr("the server stopped sending"));
    receivedBeforeWindow = received;
}

void BoundedReply::Abort(const QString& reason)
{
    if (reply->isFinished())
        return;
    refusal = reason;
    window->stop();
    reply->abort();
}
