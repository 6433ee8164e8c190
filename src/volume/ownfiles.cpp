#include "volume/ownfiles.h"

#include "door/pathguard.h"
#include "volume/volume.h"
#include "volume/volumeindex.h"

#include <QCoreApplication>
#include <QFileInfo>

namespace {

QString Tr(const char* text)
{
    return QCoreApplication::translate("OwnFiles", text);
}

// The absolute `path` as the system resolves it: the nearest part that
// exists read through its links, the rest as written.
QString Resolved(const QString& path)
{
    QString existing = QDir::cleanPath(path);
    QString rest;
    while (!QFileInfo::exists(existing)) {
        const QFileInfo part(existing);
        if (part.path() == existing)
            return QDir::cleanPath(path);
        rest = rest.isEmpty() ? part.fileName() : part.fileName() + QLatin1Char('/') + rest;
        existing = part.path();
    }
    const QString canonical = QFileInfo(existing).canonicalFilePath();
    return rest.isEmpty() ? canonical : QDir::cleanPath(canonical + QLatin1Char('/') + rest);
}

} // namespace

OwnFiles::OwnFiles(const Volume& volume) : root(Resolved(volume.VolumeDir().absolutePath()))
{
    const QDir resolvedRoot(root);
    const QString plainRoot = QDir::cleanPath(volume.VolumeDir().absolutePath());
    // Nodes name their files under the root as the volume names it.
    const auto relative = [&](const QString& path) {
        const QString clean = QDir::cleanPath(path);
        return PathGuard::Under(plainRoot, clean) ? QDir(plainRoot).relativeFilePath(clean)
                                                  : resolvedRoot.relativeFilePath(Resolved(clean));
    };
    volume.ForEachNode([&](VolumeIndex* node) {
        // The volume's own node lives in the root, which holds much else.
        const bool volumeNode = node->indexType == VolumeIndex::VOLUME;
        if (!node->savePath.isEmpty())
            indexFiles.insert(relative(node->savePath), volumeNode ? Tr("the volume") : node->name);
        if (volumeNode)
            return;
        for (const QString& directory : {node->mosaicDir, QFileInfo(node->savePath).path()}) {
            if (directory.isEmpty() || !QDir::isAbsolutePath(directory))
                continue;
            // A node kept in the root itself (a flat volume) makes no
            // directory of its own.
            const QString place = relative(directory);
            if (place != QLatin1String("."))
                directories.insert(place, node->name);
        }
    });
    pipelineFile = relative(volume.PipelineFilePath());
}

QString OwnFiles::Refusal(const QString& path) const
{
    const QString why = What(path, true);
    if (why.isEmpty())
        return QString();
    return why
           + Tr(".  Only saves and tool runs write the files the program keeps in the volume: choose a place of "
                "their own for exports and snapshots.");
}

QString OwnFiles::StoredFile(const QString& path) const
{
    return What(path, false);
}

QString OwnFiles::What(const QString& path, bool inDirectories) const
{
    if (root.isEmpty())
        return QString();
    const QString resolved = Resolved(path);
    if (resolved == root || !PathGuard::Under(root, resolved))
        return QString();
    const QString relative = QDir(root).relativeFilePath(resolved);
    // Named as the caller named it, which a link on the way may lead elsewhere.
    const QString shown = QDir::toNativeSeparators(QDir::cleanPath(path));
    QString why;
    if (indexFiles.contains(relative)) {
        why = Tr("%1 is the index file of %2").arg(shown, indexFiles.value(relative));
    } else if (!relative.contains(QLatin1Char('/')) && relative.endsWith(QLatin1String(".VorlXml"))) {
        why = Tr("%1 is a volume file").arg(shown);
    } else if (relative == pipelineFile) {
        why = Tr("%1 is the volume's pipeline file").arg(shown);
    } else if (inDirectories) {
        // The node's directory itself, or any place below it.
        for (QString part = relative; !part.isEmpty() && part != QLatin1String(".");
             part = QFileInfo(part).path()) {
            const auto node = directories.constFind(part);
            if (node != directories.cend()) {
                why = Tr("%1 lies in the directory of %2, which holds its images, outputs and index file")
                          .arg(shown, node.value());
                break;
            }
        }
    }
    return why;
}
