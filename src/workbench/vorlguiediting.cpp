// The commands that edit the open volume's structure from the main window:
// add images, delete the selection, add a slice or section.
#include "door/filedoor.h"
#include "door/rootlock.h"
#include "tools/pipeline.h"
#include "volume/image.h"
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

// Calls `act` once for each node of `nodes`. The selection lists may name a
// node more than once (a section selected with its slice, a slice with its
// image); a repeat, or a node `done` holds already, is passed over.
template <typename Node, typename Act>
void EachOnce(const QList<Node*>& nodes, QSet<const VolumeIndex*>& done, Act act)
{
    for (Node* node : nodes) {
        if (done.contains(node))
            continue;
        done.insert(node);
        act(node);
    }
}

} // namespace

void VorlGui::AddImage_Clicked()
{
    ReportBoundary::Guard([this]() {
        volume->VolumeDir();
        volume->RefuseWhileReadOnly(tr("No images were added.  "));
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

        // Each slice takes each file once.
        QSet<const VolumeIndex*> filled;
        EachOnce(slices, filled, [&](Slice* slice) {
            for (const QString& channel : channels) {
                slice->AddValidDirectories(channel, {downsample});
                QDir dir;
                try {
                    dir = volume->ImageTargetDir(slice, channel, downsample);
                } catch (const QString& text) {
                    ShowMessage(this, tr("Error"), text);
                    continue;
                }
                unsigned number = unsigned(Volume::NextImageNumber(dir));
                for (const QString& file : files) {
                    if (!dir.exists())
                        FileDoor::MakeDirectory(volume->VolumeDir(), dir.absolutePath());
                    QString copied;
                    // A failed copy is reported there and uses up its number.
                    if (Volume::CopyImage(copied, dir, file, number, false))
                        volume->AddImage(slice, new Image(slice, QFileInfo(copied).fileName(), false), -1);
                    ++number;
                }
            }
        });
        volume->ChannelChanged(QString());
    });
}

void VorlGui::RemoveImage_Clicked()
{
    ReportBoundary::Guard([this]() {
        volume->VolumeDir();
        volume->RefuseWhileReadOnly(tr("Nothing was deleted.  "));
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

        // One turn from the look at the volume file to the last removal:
        // the volume file stops naming what goes in one write, before
        // anything goes. The selection is read once the turn is had.
        const auto turn = volume->Turn(tr("Nothing was deleted.  "));
        volume->ForgetStored(VolumeIndex::ToIndexList(GetSelectedSlices(false))
                             + VolumeIndex::ToIndexList(GetSelectedSections(false)));
        // Each list is read after the removals before it; nothing is deleted
        // twice.
        QSet<const VolumeIndex*> removed;
        EachOnce(GetSelectedImages(false), removed, [this](Image* image) { volume->RemoveImage(image, true); });
        EachOnce(GetSelectedSlices(false), removed, [this](Slice* slice) { volume->RemoveSlice(slice, true); });
        EachOnce(GetSelectedSections(false), removed,
                 [this](Section* section) { volume->RemoveSection(section, true); });
    });
}

void VorlGui::AddSlice_Clicked()
{
    ReportBoundary::Guard([this]() {
        volume->VolumeDir();
        volume->RefuseWhileReadOnly(tr("Nothing was added.  "));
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
