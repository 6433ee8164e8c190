/*
 * Creates the sections and slices of an import from the worker and hands each new one to the
 * volume through queued signals, so the volume adds it in its own thread. What was made or reused
 * is kept by name, so a repeated request returns the same node. Existing nodes are looked up under
 * the volume's mutex. Every slice touched is listed, and ImportEnded has the volume clear those
 * slices' images and mark them pending. NextSectionNumber joins the volume's count with the
 * numeric names made here.
 */
#include "internaltools/importnodes.h"

#include "volume/pathguard.h"
#include "volume/section.h"
#include "volume/slice.h"
#include "volume/volume.h"
#include "workbench/reportboundary.h"

#include <QMutexLocker>

#include <algorithm>
#include <climits>

ImportNodes::ImportNodes(Volume* volume, std::function<QDir()> root)
    : volume(volume)
    , root(std::move(root))
{
    // Queued connections copy their arguments, which needs these types registered with the
    // meta-type system.
    qRegisterMetaType<Section*>("Section*");
    qRegisterMetaType<Slice*>("Slice*");
    qRegisterMetaType<QList<Slice*>>("QList<Slice*>");
    // With `volume` as the context object, each lambda runs in the volume's thread, inside
    // ReportBoundary::Guard.
    connect(this, &ImportNodes::SectionMade, volume, [volume](Section* section) {
        ReportBoundary::Guard([&]() { volume->AddSection(section, QString(), -1); });
    }, Qt::QueuedConnection);
    connect(this, &ImportNodes::SliceMade, volume, [volume](Section* section, Slice* slice) {
        ReportBoundary::Guard([&]() { volume->AddSlice(section, slice, -1); });
    }, Qt::QueuedConnection);
    // Only slices reached through volume->sections are cleared. A slice the volume no longer holds
    // is passed over.
    connect(this, &ImportNodes::ImageRowsChanged, volume, [volume](const QList<Slice*>& changed) {
        // Only slices the volume still holds.
        for (Section* section : std::as_const(volume->sections)) {
            for (Slice* slice : std::as_const(section->slices)) {
                if (!changed.contains(slice))
                    continue;
                volume->ClearImages(slice);
                slice->imagesPending = true;
            }
        }
    }, Qt::QueuedConnection);
}

qint64 ImportNodes::NextSectionNumber()
{
    // The volume's count wraps to 0 after a section numbered with the
    // largest unsigned number.
    const unsigned fromVolume = volume->NextSectionNumber();
    // Counting in qint64 keeps UINT_MAX + 1 representable. With the volume at 5 and sections
    // "0007" and "12" made here, the result is 13.
    qint64 next = fromVolume == 0 ? qint64(UINT_MAX) + 1 : qint64(fromVolume);
    for (auto section = sections.cbegin(); section != sections.cend(); ++section) {
        bool ok = false;
        const unsigned number = section.key().toUInt(&ok, 10);
        if (ok)
            next = std::max(next, qint64(number) + 1);
    }
    return next;
}

Section* ImportNodes::CreateSection(const QString& name)
{
    PathGuard::CheckName(name);
    // Names made here are checked first, then the volume's existing sections under its lock. An
    // existing section is not added to `sections`, so NextSectionNumber reads only the names of
    // sections made here.
    if (Section* made = sections.value(name, nullptr))
        return made;
    {
        QMutexLocker locker(&volume->mutex);
        if (Section* existing = volume->sectionsByName.value(name, nullptr))
            return existing;
    }
    Section* section = volume->NewSection(root(), name);
    sections.insert(name, section);
    emit SectionMade(section);
    return section;
}

Slice* ImportNodes::CreateSlice(Section* section, const QString& name)
{
    PathGuard::CheckName(name);
    // The first request for a section creates its empty table here.
    QHash<QString, Slice*>& made = slices[section];
    if (Slice* slice = made.value(name, nullptr))
        return slice;
    {
        QMutexLocker locker(&volume->mutex);
        // An existing slice is reused and listed in `touched`, so its rows are rebuilt at
        // ImportEnded. Later requests return from `made`, so each slice is listed once.
        const int existing = section->IndexOfSliceName(name);
        if (existing >= 0) {
            Slice* slice = section->slices.at(existing);
            made.insert(name, slice);
            touched.append(slice);
            return slice;
        }
    }
    Slice* slice = volume->NewSlice(root(), name);
    // No rows until the import is done (ImportEnded).
    slice->imagesPending = false;
    made.insert(name, slice);
    touched.append(slice);
    emit SliceMade(section, slice);
    return slice;
}

void ImportNodes::ImportEnded()
{
    // When no slice was made or reused, nothing is emitted.
    if (!touched.isEmpty())
        emit ImageRowsChanged(touched);
}
