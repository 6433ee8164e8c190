// Stand-in for the grid slice-to-slice registration program: checks its
// directories and writes the -load transform unchanged to -save.
#include "standinio.h"
#include "standinmain.h"
#include "standinprogress.h"
#include "stosfile.h"

int main(int argc, char** argv)
{
    const QList<FlagSpec> specs = {
        {"-save", 1, 1, true},   {"-image_dirs", 0, 2, true}, {"-slice_dirs", 0, 2, true},
        {"-load", 1, 1, true},   {"-it", 1, 1, true},         {"-clahe", 1, 1},
        {"-grid", 2, 2},         {"-displacement_threshold", 1, 1}, {"-threads", 1, 1},
        {"-fft", 2, 2},          {"-no-fft", 0, 0},           {"-grid_spacing", 1, 1},
        {"-neighborhood", 1, 1}, {"-verbose", 0, 0},
    };
    return RunStandin("qv-stos-grid", argc, argv, specs, [](const StandinArgs& args, const StandinProgress& progress) {
        args.PositiveNumber("-it", 0, 1); // validates the iteration count
        for (const QString& dir : args.Values("-image_dirs") + args.Values("-slice_dirs"))
            StandinIo::RequireDir(dir);
        StosFile stos = StosFile::Read(args.Value("-load"));
        progress.Item(1, 1);
        stos.producedBy = "qv-stos-grid";
        stos.Write(args.Value("-save"));
    });
}
