// Stand-in for the grid refinement program: keeps the -load mosaic's
// transforms as they are and writes them to -save.
#include "standinjobs.h"
#include "standinmain.h"

int main(int argc, char** argv)
{
    const QList<FlagSpec> specs = {
        {"-save", 1, 1, true}, {"-image_dir", 1, 1, true}, {"-load", 1, 1, true},
        {"-sp", 1, 1},         {"-mesh", 2, 2},            {"-it", 1, 1},
        {"-displacement_threshold", 1, 1}, {"-cell", 1, 1}, {"-threads", 1, 1},
        {"-sh", 1, 1},         {"-verbose", 0, 0},
    };
    return RunStandin("qv-refine-grid", argc, argv, specs, StandinJobs::RefineMosaic);
}
