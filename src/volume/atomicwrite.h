#pragma once

#include <QString>

#include <functional>

class QXmlStreamWriter;

// Writes an XML file the user relies on: the file at `path` is replaced only
// once the whole new content has been written, so a failure never leaves a
// truncated file in place of the last good one. A failure throws `failure`
// followed by the file's error text; a report thrown by `write` passes on and
// leaves the old file as it was.
void WriteXmlAtomically(const QString& path, const QString& failure,
                        const std::function<void(QXmlStreamWriter&)>& write);
