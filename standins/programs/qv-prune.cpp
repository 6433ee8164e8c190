// Stand-in for the pruning program: drops from the -load mosaic every tile
// whose intensity range (0-255 grey levels) is not above -tolerance, and
// writes the rest to -save.
#include "mosaicassembler.h"
#include "mosaicfile.h"
#include "standinerror.h"
#include "standinio.h"
#include "standinmain.h"
#include "standinprogress.h"

int main(int argc, char** argv)
{
    const QList<FlagSpec> specs = {
        {"-load", 1, 1, true},      {"-save", 1, 1, true},      {"-image_dir", 1, 1, true},
        {"-tolerance", 1, 1, true}, {"-prune_tile_size", 1, 1}, {"-sh", 1, 1},
    };
    return RunStandin("qv-prune", argc, argv, specs, [](const StandinArgs& args, const StandinProgress& progress) {
        const double tolerance = args.Number("-tolerance", 0, 0);
        args.OutputScale(); // validates -sh
        StandinIo::RequireDir(args.Value("-image_dir"));
        const MosaicFile input = MosaicFile::Read(args.Value("-load"));
        const MosaicAssembler assembler(input, args.Value("-load"), args.Value("-image_dir"));
        MosaicFile kept;
        for (int i = 0; i < input.entries.size(); ++i) {
            const auto [low, high] = StandinIo::GreyRange(StandinIo::LoadImage(assembler.TilePath(input.entries[i])));
            if (high - low > tolerance)
                kept.entries.append(input.entries[i]);
            progress.Item(i + 1, input.entries.size());
        }
        kept.Write(args.Value("-save"));
    });
}
