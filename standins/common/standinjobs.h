#pragma once

class StandinArgs;
class StandinProgress;

// Work shared by stand-ins that differ only in the flags they accept.
class StandinJobs
{
public:
    // -load mosaic, -image_dir, -save mosaic: checks that every tile image
    // exists and writes the transforms unchanged.
    static void RefineMosaic(const StandinArgs& args, const StandinProgress& progress);
    // -load image, -save image, optional -mask and -sh: writes a grey-scale
    // copy with its intensities stretched to the full range, shrunk by -sh.
    static void EnhanceImage(const StandinArgs& args, const StandinProgress& progress);
};
