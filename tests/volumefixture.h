#pragma once

// A small volume on disk for unit tests: a main window in self-test mode whose
// Volume is open on a temporary directory, with helpers that add sections,
// slices and catalog tools.
#include "door/filedoor.h"
#include "tools/tool.h"
#include "tools/toolalias.h"
#include "volume/image.h"
#include "volume/section.h"
#include "volume/slice.h"
#include "volume/volume.h"
#include "workbench/reportboundary.h"
#include "workbench/runmode.h"
#include "workbench/vorlgui.h"

#include <QAction>
#include <QCheckBox>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>

#include <utility>

class VolumeFixture
{
public:
    // The volume root is the temporary directory itself, or its subdirectory
    // `rootName` (for roots whose own name matters), or `rootName` itself
    // when absolute (a volume that outlives the fixture).
    explicit VolumeFixture(const QString& rootName = QString())
        : rootPath(rootName.isEmpty() ? dir.path() : QDir(dir.path()).filePath(rootName))
    {
        QDir().mkpath(rootPath);
        runMode = RUN_SELF_TEST;
        gui = new VorlGui;
        volume = gui->GetVolume();
        volume->volumeDir = QDir(rootPath);
        volume->volumeOpen = true;
        volume->workPlace = FileDoor::HoldWorkPlace(volume->volumeDir);
        Volume::currentChannel = QStringLiteral("C01");
        Volume::currentDownsample = QStringLiteral("001");
    }

    ~VolumeFixture() { delete gui; }

    QDir Root() const { return QDir(rootPath); }

    Section* AddSection(const QString& name)
    {
        Root().mkpath(name);
        auto* section = new Section(name);
        section->mosaicDir = Root().absoluteFilePath(name);
        section->rootDir = Root().absolutePath();
        section->savePath = Root().absoluteFilePath(name + QLatin1Char('/') + name + QStringLiteral(".SectionXml"));
        section->loaded = true;
        // Through the volume, which keeps the names and numbers of its
        // sections along with its list.
        volume->AddSection(section, QString(), int(volume->sections.size()));
        return section;
    }

    Slice* AddSlice(Section* section, const QString& name)
    {
        Root().mkpath(name);
        auto* slice = new Slice(name);
        slice->SetDirectory(QFileInfo(Root().absoluteFilePath(name)));
        slice->loaded = true;
        slice->parent = section;
        section->slices.append(slice);
        return slice;
    }

    // A catalog tool with one output, registered in the tool list.
    Tool* AddTool(int uid, const QString& name, const QString& outputType = QString(),
                  const QString& outputName = QString(), const QString& outputPath = QString())
    {
        auto* tool = new Tool(uid);
        tool->name = name;
        tool->icon = QStringLiteral(":/icons/icon1.png");
        if (!outputType.isEmpty()) {
            ToolData output;
            output.type = outputType;
            output.name = outputName;
            output.enabled = true;
            output.value = QVariant::fromValue(VorlPath{outputPath});
            tool->outputs.append(output);
        }
        Tool::toolList.insert(uid, tool);
        return tool;
    }

    // Image files of a slice for the current channel and downsample, whose
    // directory is registered as existing; returns that directory.
    static QDir WriteImages(Slice* slice, const QStringList& names)
    {
        const QDir dir(slice->mosaicDir + QLatin1Char('/') + Volume::currentChannel + QLatin1Char('/')
                       + Volume::currentDownsample);
        QDir().mkpath(dir.absolutePath());
        slice->AddValidDirectories(Volume::currentChannel, {Volume::currentDownsample});
        for (const QString& name : names)
            WriteImage(dir.absoluteFilePath(name));
        return dir;
    }

    // A ticked channel box of the main window, read again at once.
    void CheckChannel(const QString& name)
    {
        auto* box = new QCheckBox(name, gui->selectedChannelsFrame);
        box->setObjectName(QStringLiteral("channelSelect") + name);
        box->setChecked(true);
        gui->GetSelectedChannels(true);
    }

    // Four small tiles of differing colours in the slice's C01/001 directory,
    // for the mosaic tools.
    static void WriteTiles(Slice* slice, int seed)
    {
        const QDir tiles = slice->ChannelDir(QStringLiteral("C01"), QStringLiteral("001"));
        for (int t = 1; t <= 4; ++t) {
            QImage tile(16, 16, QImage::Format_RGB32);
            tile.fill(QColor::fromHsv(30 * t + 90 * seed, 200, 200));
            tile.save(tiles.absoluteFilePath(QString::asprintf("%04d.png", t)));
        }
    }

    static void WriteImage(const QString& path)
    {
        QImage image(4, 4, QImage::Format_RGB32);
        image.fill(Qt::gray);
        image.save(path);
    }

    // A run of `alias` with one output under C01 on `node`.
    static void AddRun(VolumeIndex* node, AliasType alias, const QString& channel = QStringLiteral("C01"))
    {
        ToolData output;
        output.type = QStringLiteral("mosaic");
        output.name = QStringLiteral("Mosaic");
        output.value = QVariant::fromValue(VorlPath{QStringLiteral("IndexDir:%1.mosaic").arg(alias.Word())});
        node->RecordRun(alias, {{channel, {output}}});
    }

    // What a later save changes in `volume`: a run of `later` on every
    // section and slice, the run of `first` taken from every other section,
    // and two new sections with a run of `later`.
    static void ChangeForLaterSave(Volume* volume, AliasType first, AliasType later)
    {
        for (int s = 0; s < int(volume->sections.size()); ++s) {
            Section* section = volume->sections.at(s);
            section->EnsureLoaded();
            AddRun(section, later);
            if (s % 2 == 0)
                section->RemoveToolRun(section->toolsRun.at(section->IndexOf(first)));
            for (Slice* slice : std::as_const(section->slices)) {
                slice->EnsureLoaded();
                AddRun(slice, later);
            }
        }
        for (int s = 0; s < 2; ++s)
            AddRun(volume->CreateSection(QString()), later);
    }

    // Triggers `command` and processes events until the window neither runs
    // nor queues a task; false when that takes longer than `milliseconds`.
    // The report a trigger or a task throws ends the wait and goes into
    // `report`.
    bool TriggerUntilIdle(QAction* command, int milliseconds, QString* report)
    {
        try {
            command->trigger();
            QElapsedTimer timer;
            timer.start();
            while (gui->HasRunningTasks() || gui->QueuedTaskCount() > 0) {
                if (timer.hasExpired(milliseconds))
                    return false;
                ReportBoundary::ProcessEvents(20);
            }
            ReportBoundary::ProcessEvents(0);
        } catch (const QString& text) {
            *report = text;
        }
        return true;
    }

    // A copy of the tree `from` at `to`, hidden entries included.
    static void CopyTree(const QString& from, const QString& to)
    {
        QDirIterator it(from, QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
        QDir().mkpath(to);
        while (it.hasNext()) {
            const QFileInfo entry(it.next());
            const QString target = to + entry.absoluteFilePath().mid(from.size());
            if (entry.isDir())
                QDir().mkpath(target);
            else
                QFile::copy(entry.absoluteFilePath(), target);
        }
    }

    // Why the index file of `node` cannot be read, when it cannot: the
    // report a read throws, and the problem the node keeps.
    static QStringList ReadProblems(VolumeIndex* node)
    {
        QStringList problems;
        try {
            node->EnsureLoaded();
        } catch (const QString& report) {
            problems.append(report);
        }
        if (!node->readProblem.isEmpty())
            problems.append(node->readProblem);
        return problems;
    }

    // The hidden entries anywhere below `dir`: what a write leaves half
    // done, and the work place that holds it.
    static QStringList HiddenEntries(const QString& dir)
    {
        QStringList hidden;
        QDirIterator it(dir, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                        QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            // The root's lock file stays for good: it holds nothing half
            // written.
            if (it.fileName().startsWith(QLatin1Char('.'))
                && QDir(dir).relativeFilePath(path) != QLatin1String(".VorlLock"))
                hidden.append(path);
        }
        return hidden;
    }

    static void WriteFile(const QString& path, const QByteArray& content)
    {
        QFile file(path);
        file.open(QIODevice::WriteOnly);
        file.write(content);
    }

    QTemporaryDir dir;
    QString rootPath;
    VorlGui* gui = nullptr;
    Volume* volume = nullptr;
};
