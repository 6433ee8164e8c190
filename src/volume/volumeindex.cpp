/*
 * Implements the shared parts of every volume node. Construction gives each node a process-wide
 * serial and one starting tool run, and TakeStateOf copies a node's records into a copy that
 * another thread reads. The directory accessors read the index file before they answer. Static
 * helpers move between sections and slices by `indexType`, order names, and reach the main
 * window's volume, throwing when there is none.
 */
#include "volume/volumeindex.h"

#include "volume/errorstring.h"
#include "volume/image.h"
#include "volume/section.h"
#include "volume/slice.h"
#include "volume/volume.h"
#include "workbench/vorlgui.h"

#include <QCoreApplication>

#include <atomic>

namespace {
// Shared by every node and atomic, so nodes made on different threads still get distinct serials;
// the pre-increment gives the first node 1.
std::atomic<quint64> nodesMade{0};
} // namespace

VolumeIndex::VolumeIndex(int indexType)
    : serial(++nodesMade), indexType(indexType)
{
    // Every node starts with one run of alias (0, 0) with no outputs; the last argument is true
    // only for sections.
    toolsRun.append(ToolRun(AliasType(0, 0), {}, indexType == SECTION));
}

VolumeIndex::~VolumeIndex() = default;

void VolumeIndex::TakeStateOf(const VolumeIndex& original)
{
    // Qt's containers share their data between threads safely: each side
    // detaches before it writes. The image directory cache is not taken;
    // the copy fills its own.
    toolsRun = original.toolsRun;
    // Neither committed, storedRuns, strayDirectories nor filesSeen is copied, and serial and
    // indexType stay the copy's own.
    unlistedRuns = original.unlistedRuns;
    validDirectories = original.validDirectories;
    imageDirs = original.imageDirs;
    ownsFiles = original.ownsFiles;
    name = original.name;
    savePath = original.savePath;
    mosaicDir = original.mosaicDir;
    rootDir = original.rootDir;
    valid = original.valid;
    loaded = original.loaded;
    everLoaded = original.everLoaded;
    modified = original.modified;
    readProblem = original.readProblem;
    indexRunsMark = original.indexRunsMark;
}

QString VolumeIndex::Text() const
{
    return QString();
}

VolumeIndex* VolumeIndex::GetControl() const
{
    return nullptr;
}

QString VolumeIndex::NoDirectoryText() const
{
    return QCoreApplication::translate("VolumeIndex", "%1 has no directory on disk.")
        .arg(name.isEmpty() ? QCoreApplication::translate("VolumeIndex", "The volume") : name);
}

QDir VolumeIndex::MosaicDir()
{
    EnsureLoaded();
    // EnsureLoaded comes first so the path is the one the index file read gave; an empty path
    // throws the translated QString.
    if (mosaicDir.isEmpty())
        throw NoDirectoryText();
    return QDir(mosaicDir);
}

QDir VolumeIndex::VolumeDir()
{
    EnsureLoaded();
    if (rootDir.isEmpty())
        throw NoDirectoryText();
    return QDir(rootDir);
}

bool VolumeIndex::HasMosaicDir()
{
    EnsureLoaded();
    return !mosaicDir.isEmpty();
}

Section* VolumeIndex::GetSection(VolumeIndex* index)
{
    if (!index)
        return nullptr;
    // A slice gives its parent section; images, volume nodes and other types give null.
    switch (index->indexType) {
    case SECTION:
        return static_cast<Section*>(index);
    case SLICE:
        return static_cast<Slice*>(index)->parent;
    default:
        return nullptr;
    }
}

Slice* VolumeIndex::ResolveSlice(VolumeIndex* index, bool last)
{
    if (!index)
        return nullptr;
    switch (index->indexType) {
    case SLICE:
        return static_cast<Slice*>(index);
    // A section gives its first or last slice, depending on `last`, or null when it has none.
    case SECTION: {
        const QList<Slice*>& slices = static_cast<Section*>(index)->slices;
        if (slices.isEmpty())
            return nullptr;
        return last ? slices.last() : slices.first();
    }
    case IMAGE:
        return static_cast<Image*>(index)->parent;
    default:
        return nullptr;
    }
}

bool VolumeIndex::NameLessThan(const VolumeIndex* a, const VolumeIndex* b)
{
    return NameLessThan(a->name, b->name);
}

bool VolumeIndex::NameLessThan(const QString& a, const QString& b)
{
    // Plain QString comparison by UTF-16 code units, so it is case-sensitive: "B" sorts before
    // "a".
    return a < b;
}

void VolumeIndex::MoveSlice(Section* from, int fromRow, Section* to, int toRow)
{
    MainVolume()->MoveSlice(from, fromRow, to, toRow);
}

Volume* VolumeIndex::MainVolume()
{
    VorlGui* gui = VorlGui::GetInstance();
    // Throws ErrorString with NO_VOLUME both when there is no GUI instance and when it has no open
    // volume.
    if (!gui || !gui->GetVolume())
        throw ErrorString(nullptr, NO_VOLUME);
    return gui->GetVolume();
}

void AppendUnique(QStringList& list, const QStringList& more)
{
    // Keeps the order of `list` and then of `more`: {a} with {b, a, b} becomes {a, b}.
    for (const QString& text : more) {
        if (!list.contains(text))
            list.append(text);
    }
}
