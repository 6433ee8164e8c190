#pragma once

#include <QString>

// Replaces `destination` by a copy of `source` atomically: the old file stays
// in place until the whole copy has been written, and a link in the
// destination's place is replaced, never written through. Copying a file onto
// itself leaves it as it is. False when the source cannot be read or the copy
// cannot be written.
bool ReplaceFileAtomically(const QString& source, const QString& destination);
