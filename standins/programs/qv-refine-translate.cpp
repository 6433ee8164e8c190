// Stand-in for the translation refinement program: keeps the -load mosaic's
// transforms as they are and writes them to -save.
#include "standinjobs.h"
#include "standinmain.h"

int main(int argc, char** argv)
{
    const QList<FlagSpec> specs = {
        {"-save", 1, 1, true},  {"-image_dir", 1, 1, true}, {"-load", 1, 1, true},   {"-sp", 1, 1},
        {"-black_mask", 2, 2},  {"-max_offset", 2, 2},      {"-threads", 1, 1},      {"-sh", 1, 1},
        {"-prune_tile_size", 1, 1}, {"-tolerance", 1, 1},
    };
    return RunStandin("qv-refine-translate", argc, argv, specs, StandinJobs::RefineMosaic);
}
