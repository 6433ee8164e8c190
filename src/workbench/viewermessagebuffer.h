#pragma once

#include <QByteArray>
#include <QString>
#include <QStringDecoder>
#include <QStringList>

// What one viewer has sent and not yet executed. A socket read may end in the
// middle of a command document or hold several of them: the buffer hands out
// whole documents only, keeps an unfinished one until the rest arrives, and
// drops one that grows past `limit` characters without ending.
class ViewerMessageBuffer
{
public:
    static constexpr int defaultLimit = 1 << 20;

    explicit ViewerMessageBuffer(int limit = defaultLimit);

    // Adds one read of UTF-8 bytes; a NUL byte ends the read's text.
    void Append(const QByteArray& bytes);
    // The complete documents received so far, in order. A text that is not
    // well formed is handed out as it is, so the commands before its error
    // still run.
    QStringList TakeDocuments();
    // Whether the last TakeDocuments dropped an unfinished document that had
    // grown past the limit.
    bool Dropped() const { return dropped; }

private:
    QStringDecoder decoder{QStringDecoder::Utf8};
    QString pending;
    int limit;
    bool dropped = false;
};
