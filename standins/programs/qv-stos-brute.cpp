// Stand-in for the brute-force slice-to-slice registration program. Takes the
// control and the moving section from -load (mosaics or images, control
// first), centres the moving section on the control section (or shifts it by
// -shift) and writes the transform to -save.
#include "sectioninput.h"
#include "standinio.h"
#include "standinmain.h"
#include "standinprogress.h"
#include "stosfile.h"

int main(int argc, char** argv)
{
    const QList<FlagSpec> specs = {
        {"-save", 1, 1, true},   {"-image_dirs", 0, 2, true}, {"-load", 2, 2, true}, {"-sp", 1, 1},
        {"-mask", 0, 2},         {"-clahe", 1, 1},            {"-sh", 1, 1},         {"-cubic", 0, 0},
        {"-regularize", 0, 0},   {"-shift", 2, 2},            {"-rotate", 1, 1},     {"-flip_0", 0, 0},
        {"-flip_1", 0, 0},       {"-std_mask", 0, 0},         {"-refine", 0, 0},     {"-verbose", 0, 0},
    };
    return RunStandin("qv-stos-brute", argc, argv, specs, [](const StandinArgs& args, const StandinProgress& progress) {
        args.OutputScale(); // validates -sp and -sh
        for (const QString& dir : args.Values("-image_dirs"))
            StandinIo::RequireDir(dir);
        for (const QString& mask : args.Values("-mask")) {
            if (!mask.isEmpty())
                StandinIo::RequireFile(mask);
        }
        StosFile stos;
        stos.producedBy = "qv-stos-brute";
        stos.controlInput = args.Values("-load")[0];
        stos.movingInput = args.Values("-load")[1];
        stos.controlExtent = SectionInput::Extent(stos.controlInput);
        progress.Item(1, 2);
        stos.movingExtent = SectionInput::Extent(stos.movingInput);
        progress.Item(2, 2);
        if (args.Has("-shift"))
            stos.translation = QPointF(args.Number("-shift", 0, 0), args.Number("-shift", 1, 0));
        else
            stos.translation = QPointF((stos.controlExtent.width() - stos.movingExtent.width()) / 2,
                                       (stos.controlExtent.height() - stos.movingExtent.height()) / 2);
        stos.Write(args.Value("-save"));
    });
}
