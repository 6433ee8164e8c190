#pragma once

#include <QDir>
#include <QString>

// File names that microscope metadata hands to the importer. They must stay
// inside the import directory, since COPY reads and MOVE removes them, and
// the exact names the layouts expect are matched in any letter case, as the
// microscopes' own file systems do.
namespace ImportFileNames
{
// True for a bare file name: not empty, no directory part, no "..", not absolute.
bool IsPlainName(const QString& name);
// Throws a report naming the metadata file unless `name` is plain.
void RequirePlainName(const QString& name, const QString& metadataPath);
// The path of the file in `dir` whose name equals `name` ignoring case
// (the exact-case one first); empty when there is none.
QString FindIgnoringCase(const QDir& dir, const QString& name);
}
