// Stand-in for the volume assembly program. For a control chain of n + 1
// sections it takes the n transforms of -load (nearest the root first; added
// up unless -preadded says they already are), the n + 1 -image_dirs groups
// ("<number>" followed by a comma-separated list of directories, one group
// per section) and the n + 1 -save names, and writes one image per section:
// the section's mosaic (or image) painted at its place in a frame shared by
// all sections, scaled by 1 / -sh and padded by -pad left/top/right/bottom.
#include "sectioninput.h"
#include "standinerror.h"
#include "standinio.h"
#include "standinmain.h"
#include "standinprogress.h"
#include "stosfile.h"

#include <QPainter>

#include <cmath>

namespace {

// The first directory of each group, "" for a group without directories.
QStringList FirstDirsOfGroups(const QStringList& words)
{
    QList<QStringList> groups;
    for (const QString& word : words) {
        if (word == QString::number(groups.size()))
            groups.append(QStringList());
        else if (groups.isEmpty())
            throw StandinError{EXIT_ARGUMENTS, QString("-image_dirs must start with group 0, not %1").arg(word)};
        else
            groups.last() += word.split(',', Qt::SkipEmptyParts);
    }
    QStringList firstDirs;
    for (const QStringList& group : groups) {
        for (const QString& dir : group)
            StandinIo::RequireDir(dir);
        firstDirs.append(group.value(0));
    }
    return firstDirs;
}

struct PlacedSection
{
    QString input;
    QRectF rect;
};

} // namespace

int main(int argc, char** argv)
{
    const QList<FlagSpec> specs = {
        {"-save", 1, -1, true},  {"-image_dirs", 1, -1, true}, {"-load", 0, -1, true}, {"-extension", 1, 1},
        {"-channel", 1, 1},      {"-clahe", 2, 2},             {"-preadded", 0, 0},    {"-base-mask", 0, 0},
        {"-pad", 4, 4},          {"-remap", 0, 0},             {"-saveas-int16", 0, 0}, {"-saveas-uint16", 0, 0},
        {"-draw-grid", 0, 0},    {"-tilesize", 2, 2},          {"-sh", 1, 1},
    };
    return RunStandin("qv-stom", argc, argv, specs, [](const StandinArgs& args, const StandinProgress& progress) {
        const QStringList saves = args.Values("-save");
        const QStringList loads = args.Values("-load");
        if (loads.isEmpty() || saves.size() != loads.size() + 1)
            throw StandinError{EXIT_ARGUMENTS, QString("%1 -load transforms need %2 -save names, got %3")
                                                   .arg(loads.size()).arg(loads.size() + 1).arg(saves.size())};
        const QStringList imageDirs = FirstDirsOfGroups(args.Values("-image_dirs"));
        if (imageDirs.size() != saves.size())
            throw StandinError{EXIT_ARGUMENTS, QString("%1 -image_dirs groups for %2 sections").arg(imageDirs.size()).arg(saves.size())};
        const double scale = 1 / args.PositiveNumber("-sh", 0, 1);
        double pad[4] = {0, 0, 0, 0};
        for (int i = 0; i < 4; ++i) {
            pad[i] = args.Number("-pad", i, 0);
            if (pad[i] < 0)
                throw StandinError{EXIT_ARGUMENTS, "-pad needs numbers of at least 0"};
        }

        QList<PlacedSection> sections;
        QRectF frame;
        for (int i = 0; i < loads.size(); ++i) {
            const StosFile stos = StosFile::Read(loads[i]);
            if (i == 0) {
                sections.append({stos.controlInput, QRectF(QPointF(0, 0), stos.controlExtent)});
                frame = sections.last().rect;
            }
            const QPointF base = args.Has("-preadded") ? QPointF(0, 0) : sections.last().rect.topLeft();
            sections.append({stos.movingInput, QRectF(base + stos.translation, stos.movingExtent)});
            frame = frame.united(sections.last().rect);
        }

        frame.adjust(-pad[0], -pad[1], pad[2], pad[3]);
        const QSize size(qMax(1, int(std::ceil(frame.width() * scale))), qMax(1, int(std::ceil(frame.height() * scale))));
        for (int i = 0; i < sections.size(); ++i) {
            QImage canvas(size, QImage::Format_RGB32);
            canvas.fill(Qt::black);
            const QImage picture = SectionInput::Render(sections[i].input, imageDirs[i], scale);
            QPainter painter(&canvas);
            painter.drawImage((sections[i].rect.topLeft() - frame.topLeft()) * scale, picture);
            painter.end();
            StandinIo::SaveImage(picture.isGrayscale() ? canvas.convertToFormat(QImage::Format_Grayscale8) : canvas, saves[i]);
            progress.Item(i + 1, sections.size());
        }
    });
}
