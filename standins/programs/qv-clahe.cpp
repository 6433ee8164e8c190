// Stand-in for the adaptive histogram equalisation program: stretches the
// -load image's intensities and writes a grey-scale image to -save.
#include "standinjobs.h"
#include "standinmain.h"

int main(int argc, char** argv)
{
    const QList<FlagSpec> specs = {
        {"-save", 1, 1, true}, {"-load", 1, 1, true}, {"-bins", 1, 1},   {"-window", 2, 2},
        {"-slope", 1, 1},      {"-remap", 2, 2},      {"-smooth", 1, 1}, {"-median", 1, 1},
        {"-std_mask", 0, 0},   {"-mask", 1, 1},       {"-sh", 1, 1},
    };
    return RunStandin("qv-clahe", argc, argv, specs, StandinJobs::EnhanceImage);
}
