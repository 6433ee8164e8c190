#include "workbench/viewermessagebuffer.h"

#include <QXmlStreamReader>

namespace {

// The length of the first document in `text` when its root element has
// ended; 0 while it is unfinished; -1 when the text is not well formed.
qsizetype FirstDocumentLength(const QString& text)
{
    QXmlStreamReader reader(text);
    int depth = 0;
    while (!reader.atEnd()) {
        switch (reader.readNext()) {
        case QXmlStreamReader::StartElement:
            ++depth;
            break;
        case QXmlStreamReader::EndElement:
            if (--depth == 0)
                return reader.characterOffset();
            break;
        default:
            break;
        }
    }
    return reader.error() == QXmlStreamReader::PrematureEndOfDocumentError ? 0 : -1;
}

} // namespace

ViewerMessageBuffer::ViewerMessageBuffer(int limit)
    : limit(limit)
{
}

void ViewerMessageBuffer::Append(const QByteArray& bytes)
{
    const qsizetype nul = bytes.indexOf('\0');
    pending += decoder.decode(nul < 0 ? bytes : bytes.left(nul));
}

QStringList ViewerMessageBuffer::TakeDocuments()
{
    QStringList documents;
    dropped = false;
    while (!pending.trimmed().isEmpty()) {
        const qsizetype length = FirstDocumentLength(pending);
        if (length == 0)
            break;
        if (length < 0) {
            documents.append(pending);
            pending.clear();
            break;
        }
        documents.append(pending.left(length));
        pending.remove(0, length);
    }
    if (pending.trimmed().isEmpty()) {
        pending.clear();
    } else if (pending.size() > limit) {
        pending.clear();
        dropped = true;
    }
    return documents;
}
