#pragma once

#include "internaltools/internaltool.h"

// Writes the empty marker file of a finished pyramid build at the "-save"
// path inside the volume root. Its task carries the build's outputs, so the
// build is recorded when the marker is written.
class PyramidMarker : public InternalTool
{
protected:
    void Work() override;
};
