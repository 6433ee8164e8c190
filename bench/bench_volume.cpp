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
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QXmlStreamReader>

#include <cstdio>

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
    return 0;
}
