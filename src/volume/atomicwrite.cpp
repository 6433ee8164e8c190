/*
 * Writes XML through a QSaveFile, so `write` fills a temporary file that commit() puts in place of
 * `path` only when nothing failed.
 */
#include "volume/atomicwrite.h"

#include <QSaveFile>
#include <QXmlStreamWriter>

void WriteXmlAtomically(const QString& path, const QString& failure,
                        const std::function<void(QXmlStreamWriter&)>& write)
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Text))
        throw failure + file.errorString();
    QXmlStreamWriter writer(&file);
    // Leaving without commit() discards what was written.
    write(writer);
    // A writer error skips commit(), so the temporary file is discarded and the old file stays as
    // it was.
    if (writer.hasError() || !file.commit())
        throw failure + file.errorString();
}
