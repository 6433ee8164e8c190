// The commands that edit the open volume's structure from the main window:
// add images, delete the selection, add a slice or section.
#include "tools/pipeline.h"
#include "volume/image.h"
#include "volume/pathguard.h"
#include "volume/section.h"
#include "volume/slice.h"
#include "volume/volume.h"
#include "workbench/reportboundary.h"
#include "workbench/settingsvalues.h"
#include "workbench/userdialogs.h"
#include "workbench/vorlgui.h"

#include <QFileInfo>
#include <QSet>

namespace {

const QString imagesKey = QStringLiteral("images");

// Calls `remove` once for each node of `nodes`; a node the lists repeat (or
// one already removed) is passed over, so nothing is deleted twice.
template <typename Node, typename Remove>
void RemoveOnce(const QList<Node*>& nodes, QSet<const VolumeIndex*>& removed, Remove remove)
{
    for (Node* node : nodes) {
        if (removed.contains(node))
            continue;
        removed.insert(node);
        remove(node);
    }
}

} // namespace

void VorlGui::AddImage_Clicked()
{
    ReportBoundary::Guard([this]() {
        volume->VolumeDir();
        const QList<Slice*> slices = GetSelectedSlices(false);
        const QStringList channels = GetSelectedChannels(false);
        const QString downsample = Volume::CurrentDownsample();
        if (slices.isEmpty() || channels.isEmpty() || downsample.isEmpty()) {
            const QString missing = slices.isEmpty()     ? tr("slice")
                                    : channels.isEmpty() ? tr("channel")
                                                         : tr("downsample");
            ShowMessage(this, tr("Error"),
                        tr("Please select at least one ") + missing + tr(" to add images to.")
                            + tr("\n\nNote: If this dataset doesn't have slices, specify so in the preferences "
                                 "dialog ")
                            + tr(" by setting ") + QStringLiteral("\"") + tr("Section as Slice")
                            + QStringLiteral("\"") + tr(" and ") + QStringLiteral("\"") + tr("Flat Volume")
                            + QStringLiteral("\""));
            return;
        }

        const QStringList files =
            UserDialogs::GetOpenFileNames(this, tr("Images"), lastDirHash.value(imagesKey).toString(),
                                          Volume::ImageFilters().join(QLatin1Char(' ')));
        if (files.isEmpty())
            return;
        lastDirHash.insert(imagesKey, QFileInfo(files.first()).absolutePath());

        for (Slice* slice : slices) {
            for (const QString& channel : channels) {
                slice->AddValidDirectories(channel, {downsample});
                const QDir dir = slice->ImageDir(channel, downsample);
                // Images listed from a directory outside the volume stay
                // where the user keeps them: nothing is copied there.
                if (!PathGuard::IsInside(volume->VolumeDir(), dir.absolutePath())) {
                    ShowMessage(this, tr("Error"),
                                tr("Images cannot be added to %1: its images of channel %2 lie outside the "
                                   "volume, in %3.")
                                    .arg(slice->name, channel, QDir::toNativeSeparators(dir.absolutePath())));
                    continue;
                }
                unsigned number = unsigned(Volume::NextImageNumber(dir));
                for (const QString& file : files) {
                    if (!dir.exists())
                        QDir().mkpath(dir.absolutePath());
                    QString copied;
                    // A failed copy is reported there and uses up its number.
                    if (Volume::CopyImage(copied, dir, file, number, false))
                        volume->AddImage(slice, new Image(slice, QFileInfo(copied).fileName(), false), -1);
                    ++number;
                }
            }
        }
        volume->ChannelChanged(QString());
    });
}

void VorlGui::RemoveImage_Clicked()
{
    ReportBoundary::Guard([this]() {
        volume->VolumeDir();
        // Queued and running tasks (and a batch run's kept selection) hold the
        // nodes that would be deleted.
        if (RefusedWhileTasksRun(tr("Cannot delete while tools are running.  Please cancel existing tools.")))
            return;
        const QMessageBox::StandardButton answer = UserDialogs::Question(
            this, tr("Delete Confirmation"),
            tr("Are you sure you want delete the selection?  This will permanently remove the images/slices from "
               "your computer, there is no way to undo this."),
            QMessageBox::Yes | QMessageBox::No, QMessageBox::Yes);
        if (answer != QMessageBox::Yes)
            return;

        // Each list is read after the removals before it; a section selected
        // with its slice, or a slice with its image, names that node twice.
        QSet<const VolumeIndex*> removed;
        RemoveOnce(GetSelectedImages(false), removed, [this](Image* image) { volume->RemoveImage(image, true); });
        RemoveOnce(GetSelectedSlices(false), removed, [this](Slice* slice) { volume->RemoveSlice(slice, true); });
        RemoveOnce(GetSelectedSections(false), removed,
                   [this](Section* section) { volume->RemoveSection(section, true); });
    });
}

void VorlGui::AddSlice_Clicked()
{
    ReportBoundary::Guard([this]() {
        volume->VolumeDir();
        const QList<Section*> sections = GetSelectedSections(false);
        if (sections.isEmpty()) {
            Section* section = volume->CreateSection(QString());
            if (sectionIsSlice)
                volume->CreateSlice(section, section->name);
        } else {
            for (Section* section : sections)
                volume->CreateSlice(section, QString());
        }
        volume->GetPipeline()->RefreshProgress();
        ResizeColumnsToContents();
    });
}
