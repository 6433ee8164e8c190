// Opening and saving a large volume against one bare XML pass over its
// volume file: opening reads no index file, saving writes only what changed.
// Building the volume section by section is timed too, each half on its own:
// naming each new node must not cost a look at every node before it. The
// first argument sets the number of sections.
#include "volume/section.h"
#include "volume/slice.h"
#include "volume/volume.h"
#include "workbench/runmode.h"
#include "workbench/userdialogs.h"
#include "workbench/vorlgui.h"

#include <QApplication>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QXmlStreamReader>

#include <algorithm>
#include <cstdio>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

namespace {

int sectionCount = 2000;
const int slicesPerSection = 10;

QString Generate(const QDir& root)
{
    VorlGui gui;
    Volume* volume = gui.GetVolume();
    volume->New(root.absolutePath());
    // Each half of the sections is timed: about 1 when every node costs the
    // same, 3 when naming a node looks at every node before it.
    qint64 halves[2] = {0, 0};
    QElapsedTimer timer;
    for (int half = 0; half < 2; ++half) {
        timer.start();
        for (int s = half * sectionCount / 2; s < (half + 1) * sectionCount / 2; ++s) {
            Section* section = volume->CreateSection(QString());
            for (int i = 0; i < slicesPerSection; ++i) {
                Slice* slice = volume->CreateSlice(section, QString());
                slice->RecordRun(AliasType(2, 1), {{QStringLiteral("C01"), {}}});
            }
        }
        halves[half] = timer.nsecsElapsed();
    }
    std::printf("build: %.1f ms, then %.1f ms\n", halves[0] / 1e6, halves[1] / 1e6);
    std::printf("ratio build second half/first half: %.2f\n", double(halves[1]) / double(halves[0]));
    const QString path = root.absoluteFilePath(QStringLiteral("bench.VorlXml"));
    UserDialogs::SetHandler([path](const UserDialogs::Request&) {
        UserDialogs::Answer answer;
        answer.path = path;
        return answer;
    });
    volume->Save();
    UserDialogs::SetHandler({});
    return path;
}

int UnreadNodes(Volume* volume)
{
    int unread = 0;
    for (const Section* section : std::as_const(volume->sections)) {
        unread += section->loaded ? 0 : 1;
        for (const Slice* slice : section->slices)
            unread += slice->loaded ? 0 : 1;
    }
    return unread;
}

// Every file under `root` with its path and size.
std::vector<std::pair<QString, qint64>> FilesUnder(const QDir& root)
{
    std::vector<std::pair<QString, qint64>> files;
    QDirIterator it(root.absolutePath(), QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QFileInfo file(it.next());
        files.emplace_back(root.relativeFilePath(file.absoluteFilePath()), file.size());
    }
    return files;
}

// The first save of a new volume against writing the same files, same names
// and sizes, with one sync of the file system at the end; the median of the
// ratios of samples taken in turns. The volume's files are removed between
// samples, so that each save is a first one again.
void FirstSaveAgainstPlainWrites(const QDir& root, int samples)
{
    const QDir volumeRoot(root.absoluteFilePath(QStringLiteral("firstsave")));
    const QDir plainRoot(root.absoluteFilePath(QStringLiteral("plain")));
    root.mkpath(volumeRoot.absolutePath());
    VorlGui gui;
    Volume* volume = gui.GetVolume();
    volume->New(volumeRoot.absolutePath());
    for (int s = 0; s < sectionCount; ++s) {
        Section* section = volume->CreateSection(QString());
        for (int i = 0; i < slicesPerSection; ++i)
            volume->CreateSlice(section, QString())->RecordRun(AliasType(2, 1), {{QStringLiteral("C01"), {}}});
    }
    volume->savePath = volumeRoot.absoluteFilePath(QStringLiteral("bench.VorlXml"));
    const auto timedSave = [volume]() {
        QElapsedTimer timer;
        timer.start();
        volume->Save();
        return timer.nsecsElapsed();
    };
    const qint64 firstSave = timedSave();
    const std::vector<std::pair<QString, qint64>> files = FilesUnder(volumeRoot);
    for (const auto& file : files)
        plainRoot.mkpath(QFileInfo(plainRoot.absoluteFilePath(file.first)).absolutePath());
    qint64 largest = 0;
    for (const auto& file : files)
        largest = std::max(largest, file.second);
    const QByteArray filler(largest, 'x');
    const auto plainWrite = [&]() {
        for (const auto& file : files)
            QFile::remove(plainRoot.absoluteFilePath(file.first));
        QElapsedTimer timer;
        timer.start();
        for (const auto& file : files) {
            const int fd = ::open(QFile::encodeName(plainRoot.absoluteFilePath(file.first)).constData(),
                                  O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
            if (fd < 0 || ::write(fd, filler.constData(), size_t(file.second)) != file.second)
                std::printf("could not write %s\n", qPrintable(file.first));
            ::close(fd);
        }
        const int rootFd = ::open(QFile::encodeName(plainRoot.absolutePath()).constData(), O_RDONLY | O_DIRECTORY);
        ::syncfs(rootFd);
        ::close(rootFd);
        return timer.nsecsElapsed();
    };
    const auto againSave = [&]() {
        for (const auto& file : files)
            QFile::remove(volumeRoot.absoluteFilePath(file.first));
        return timedSave();
    };
    QList<double> ratios;
    for (int sample = 0; sample < samples; ++sample) {
        // In turns: the save first in even samples, the plain writes first in odd ones.
        qint64 save = 0;
        qint64 plain = 0;
        if (sample % 2 == 0) {
            save = sample == 0 ? firstSave : againSave();
            plain = plainWrite();
        } else {
            plain = plainWrite();
            save = againSave();
        }
        ratios.append(double(save) / double(plain));
        std::printf("first save: %.1f ms, write with one sync: %.1f ms\n", save / 1e6, plain / 1e6);
    }
    std::sort(ratios.begin(), ratios.end());
    std::printf("ratio first save/write with one sync: %.2f\n", ratios.at(ratios.size() / 2));
}

} // namespace

int main(int argc, char* argv[])
{
    QApplication application(argc, argv);
    runMode = RUN_SELF_TEST;
    if (argc > 1 && QByteArray(argv[1]).toInt() > 0)
        sectionCount = QByteArray(argv[1]).toInt();
    QTemporaryDir root;
    std::printf("generating %d sections x %d slices...\n", sectionCount, slicesPerSection);
    const QString path = Generate(QDir(root.path()));

    QFile file(path);
    file.open(QIODevice::ReadOnly);
    const QByteArray bytes = file.readAll();

    VorlGui gui;
    Volume* volume = gui.GetVolume();
    QElapsedTimer timer;
    timer.start();
    volume->OpenVolume(path);
    const qint64 open = timer.nsecsElapsed();

    timer.restart();
    QXmlStreamReader reader(bytes);
    int elements = 0;
    while (!reader.atEnd()) {
        if (reader.readNext() == QXmlStreamReader::StartElement)
            ++elements;
    }
    const qint64 parse = timer.nsecsElapsed();

    const int unreadAfterOpen = UnreadNodes(volume);
    volume->sections.at(sectionCount / 2)->RecordRun(AliasType(3, 1), {{QStringLiteral("C01"), {}}});
    timer.restart();
    volume->Save();
    const qint64 save = timer.nsecsElapsed();

    std::printf("nodes: %d, unread after open: %d, unread after save: %d, elements: %d\n",
                sectionCount * (slicesPerSection + 1), unreadAfterOpen, UnreadNodes(volume), elements);
    std::printf("open: %.1f ms, parse: %.1f ms, save: %.1f ms\n", open / 1e6, parse / 1e6, save / 1e6);
    std::printf("ratio open/parse: %.2f\n", double(open) / double(parse));
    std::printf("ratio save/parse: %.2f\n", double(save) / double(parse));
    FirstSaveAgainstPlainWrites(QDir(root.path()), 5);
    return 0;
}
