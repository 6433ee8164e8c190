#pragma once

#include <QDir>
#include <QString>

namespace Vorl {

// The self-test's data locations come from environment variables. Each call
// throws a text naming the variable when it is unset or unusable.
namespace TestData {

// A writable directory for the suite's own test directories: absolute,
// existing, and neither "/" nor the home directory.
QDir Root();
// The Zeiss tile export (VORL_ZEISS_DATA_DIR) and the confocal export
// (VORL_CONFOCAL_DATA_DIR) that the import cases read: existing directories.
QDir ZeissDir();
QDir ConfocalDir();

} // namespace TestData

} // namespace Vorl
