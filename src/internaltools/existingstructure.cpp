// The existing-structure import: sections and slices rebuilt from the
// directories under the volume root.
#include "internaltools/volumeimporter.h"

#include "volume/section.h"
#include "volume/slice.h"
#include "volume/volume.h"

#include <QSet>

bool VolumeImporter::ImportExistingStructure()
{
    const QDir root = Root();
    // Sorted by name, so that an import is reproducible.
    const QStringList entries = SubdirectoryNames(root);
    // An empty root reports through errorText and the output here and creates no node.
    if (entries.isEmpty()) {
        errorText = tr("No existing slices or sections to import.");
        emit OutputMessage(errorText);
        return false;
    }
    // A full first pass collects every section name that some directory name yields. Because of
    // this, the second pass can tell slices from sections whatever their order in the listing.
    QSet<QString> sectionNames;
    for (const QString& entry : entries) {
        const QString part = Slice::SectionNameOf(entry);
        if (!part.isEmpty())
            sectionNames.insert(part);
    }

    for (int k = 0; k < entries.size(); ++k) {
        // A cancel is noticed once per directory. Nodes already created for earlier directories
        // stay.
        if (canceled)
            return false;
        const QString& name = entries.at(k);
        const QString path = root.absoluteFilePath(name);
        const QStringList channels = FindChannels(path);
        QHash<QString, QStringList> table;
        for (const QString& channel : channels)
            table.insert(channel, FindDownsamples(channel, QDir(path).absoluteFilePath(channel)));

        VolumeIndex* node = nullptr;
        const QString part = Slice::SectionNameOf(name);
        // A directory whose section part names a known section becomes a slice of that section.
        // Otherwise it becomes a section itself: the section node when other directories are its
        // slices, or else a section holding one slice of the same name.
        if (sectionNames.contains(part)) {
            node = nodes.CreateSlice(nodes.CreateSection(part), name);
        } else {
            Section* section = nodes.CreateSection(name);
            node = sectionNames.contains(name) ? static_cast<VolumeIndex*>(section)
                                               : nodes.CreateSlice(section, name);
        }
        node->RefreshImageDirs(table, true, false);
        node->ScanToolRuns(channels);
        node->validDirectories = table;
        // With four directories, progress goes 0.25, 0.5, 0.75, 1.
        emit SetToolProgress(double(k + 1) / entries.size(), false);
    }
    emit ResizeColumnsToContents();
    return true;
}
