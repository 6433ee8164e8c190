/*
 * Splits the text one viewer sends into whole XML documents. Append decodes bytes into arrived.
 * TakeDocuments feeds that text to one persistent QXmlStreamReader, which counts element depth
 * until the root element ends. pending holds the current document's text, and StartDocument resets
 * pending, scanner and depth together so the next document is scanned from offset zero.
 */
#include "workbench/viewermessagebuffer.h"

#include <utility>

namespace {

// XML's white space, which may stand between documents.
qsizetype LeadingSpace(const QString& text)
{
    qsizetype length = 0;
    while (length < text.size()) {
        const char16_t c = text.at(length).unicode();
        if (c != u' ' && c != u'\t' && c != u'\r' && c != u'\n')
            break;
        ++length;
    }
    return length;
}

} // namespace

void ViewerMessageBuffer::Append(const QByteArray& bytes)
{
    const qsizetype nul = bytes.indexOf('\0');
    // Bytes after a NUL in this read are discarded. The decoder keeps a partial UTF-8 sequence
    // from one read for the next.
    arrived += decoder.decode(nul < 0 ? bytes : bytes.left(nul));
}

QStringList ViewerMessageBuffer::TakeDocuments()
{
    QStringList documents;
    dropped = false;
    QString text = std::exchange(arrived, QString());
    while (!text.isEmpty()) {
        // White space is removed only before a document begins, never inside one.
        if (pending.isEmpty())
            text.remove(0, LeadingSpace(text));
        if (text.isEmpty())
            break;
        pending += text;
        scanner.addData(text);
        const qsizetype length = ScanDocument();
        if (length == 0)
            break;
        if (length < 0) {
            documents.append(pending);
            StartDocument();
            break;
        }
        // Only the last read can reach past the document's end.
        text = pending.mid(length);
        pending.truncate(length);
        documents.append(pending);
        StartDocument();
    }
    // An unfinished document that reaches the limit is discarded whole, not split.
    if (pending.size() >= limit) {
        StartDocument();
        dropped = true;
    }
    return documents;
}

qsizetype ViewerMessageBuffer::ScanDocument()
{
    // A reader that ran out of text goes on where it stopped once more is
    // added.
    for (;;) {
        switch (scanner.readNext()) {
        case QXmlStreamReader::StartElement:
            ++depth;
            break;
        case QXmlStreamReader::EndElement:
            if (--depth == 0)
                return scanner.characterOffset();
            break;
        case QXmlStreamReader::Invalid:
            // A premature end means more text is awaited (0); any other error ends the document as
            // it stands (-1).
            return scanner.error() == QXmlStreamReader::PrematureEndOfDocumentError ? 0 : -1;
        default:
            break;
        }
    }
}

void ViewerMessageBuffer::StartDocument()
{
    pending.clear();
    scanner.clear();
    depth = 0;
}
