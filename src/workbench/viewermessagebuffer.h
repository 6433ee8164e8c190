#pragma once

#include <QByteArray>
#include <QString>
#include <QStringDecoder>
#include <QStringList>
#include <QXmlStreamReader>

// What one viewer has sent and not yet executed. A socket read may end in the
// middle of a command document or hold several of them: the buffer hands out
// whole documents only, keeps an unfinished one until the rest arrives, and
// drops one that reaches `limit` characters without ending. Each character is
// scanned once, however small the reads.
class ViewerMessageBuffer
{
public:
    static constexpr qsizetype limit = 1 << 20;

    // Adds one read of UTF-8 bytes; a NUL byte ends the read's text.
    void Append(const QByteArray& bytes);
    // The complete documents received so far, in order, without the white
    // space between them. A text that is not well formed is handed out as
    // it is, so the commands before its error still run.
    QStringList TakeDocuments();
    // Whether the last TakeDocuments dropped an unfinished document that had
    // reached the limit.
    bool Dropped() const { return dropped; }

private:
    // Scans on from where the last scan stopped: the length of the document
    // once its root element has ended, 0 while it is unfinished, -1 when it
    // is not well formed.
    qsizetype ScanDocument();
    void StartDocument();

    QStringDecoder decoder{QStringDecoder::Utf8};
    // Received since the last TakeDocuments.
    QString arrived;
    // The document being received, as far as scanned.
    QString pending;
    QXmlStreamReader scanner;
    int depth = 0;
    bool dropped = false;
};
