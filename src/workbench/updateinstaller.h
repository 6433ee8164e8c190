#pragma once

#include <QByteArray>
#include <QString>

// Puts a downloaded and verified program file in place of the program.
namespace UpdateInstaller {

// The largest program file an update may be.
constexpr qint64 maxUpdateSize = 512 * 1024 * 1024;

// Moves `executable` aside to "vorl_delete_me" in its directory, writes
// `body` completely under a temporary name beside it and gives that file the
// executable's name, executable for its owner only. Throws the report when
// anything fails, with the executable back under its name byte for byte.
void Install(const QString& executable, const QByteArray& body);

} // namespace UpdateInstaller
