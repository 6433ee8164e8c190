#pragma once

#include <QString>

// Why a program that keeps none of the tools' exit codes failed, where the
// workbench can tell. The internal tools queue ImageMagick's convert, which
// exits with 1 on every error, an image it cannot read as well as a disk
// with no room for what it writes; its own words are in the output window.
namespace ProgramFailure
{
// That the disk is full, when the file system of `directory`, the open
// directory the program wrote `target` in, has no room left; else empty.
QString Reason(int directory, const QString& target);
}
