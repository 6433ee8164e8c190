#include "volume/filecopy.h"

#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

bool ReplaceFileAtomically(const QString& source, const QString& destination)
{
    const QFileInfo from(source);
    const QFileInfo to(destination);
    if (!from.isFile())
        return false;
    // Reading a file while its replacement is renamed over it is harmless, but
    // copying it onto itself is no work at all.
    if (to.exists() && !to.isSymLink() && from.canonicalFilePath() == to.canonicalFilePath())
        return true;
    QFile input(source);
    if (!input.open(QIODevice::ReadOnly))
        return false;
    if (to.isSymLink() && !QFile::remove(destination))
        return false;
    QSaveFile output(destination);
    if (!output.open(QIODevice::WriteOnly))
        return false;
    while (!input.atEnd()) {
        const QByteArray chunk = input.read(1 << 20);
        if (chunk.isEmpty() || output.write(chunk) != chunk.size()) {
            output.cancelWriting();
            break;
        }
    }
    return output.commit();
}
