// Stand-in for the blob contrast program: stretches the -load image's
// intensities and writes a grey-scale image to -save.
#include "standinjobs.h"
#include "standinmain.h"

int main(int argc, char** argv)
{
    const QList<FlagSpec> specs = {
        {"-save", 1, 1, true}, {"-load", 1, 1, true}, {"-r", 1, 1},    {"-max", 1, 1},    {"-median", 1, 1},
        {"-std_mask", 0, 0},   {"-mask", 1, 1},       {"-threads", 1, 1}, {"-sh", 1, 1},
    };
    return RunStandin("qv-blob", argc, argv, specs, StandinJobs::EnhanceImage);
}
