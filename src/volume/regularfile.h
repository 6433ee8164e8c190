#pragma once

#include <QFile>
#include <QString>

// Opens `file` for reading only when its name leads to a regular file. A FIFO
// or a device named where a file belongs would otherwise block the open, and
// the reader with whatever lock it holds. Returns the reason it was not
// opened, or an empty text.
QString OpenRegularFile(QFile& file, QIODevice::OpenMode mode);
