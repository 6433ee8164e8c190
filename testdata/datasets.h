#pragma once

#include "dataplan.h"

// The data sets, each under its own directory of the output; testdata/README.md
// describes them. Every set is built from fixed numbers and fixed seeds.
namespace DataSets {

// "zeiss" and "confocal": the self-test's two tile exports.
void AddSelfTestSets(DataPlan& plan);
// "autodoc-idoc" and "autodoc-adoc": montage descriptions with their tiles.
void AddAutodocSets(DataPlan& plan);
// "assembled": whole sections, one image each.
void AddAssembledSet(DataPlan& plan);
// "a1r-layout1" and "a1r-layout2": confocal exports with UTF-16 stage files.
void AddNikonA1RSets(DataPlan& plan);
// "zeiss-a", "zeiss-a-version" and "zeiss-b": tiles with Zeiss metadata.
void AddZeissMetadataSets(DataPlan& plan);

} // namespace DataSets
