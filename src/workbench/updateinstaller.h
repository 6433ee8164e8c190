#pragma once

#include <QByteArray>
#include <QString>

// Puts a downloaded program file in place of the program, but only a file
// signed with the update key: an update is code that will run, so nothing
// unverified is ever written over the executable.
namespace UpdateInstaller {

// The largest program file an update may be.
constexpr qint64 maxUpdateSize = 512 * 1024 * 1024;

// Whether `signature` is an Ed25519 signature of `body` by the key whose 32
// bytes `publicKeyBase64` holds.
bool Verify(const QByteArray& body, const QByteArray& signature, const QString& publicKeyBase64);

// Writes `body` completely beside `executable`, moves the executable aside to
// "vorl_delete_me" in its directory and puts the new file under its name,
// executable for its owner only. Throws the report when anything fails, with
// the executable back in place byte for byte.
void Install(const QString& executable, const QByteArray& body);

} // namespace UpdateInstaller
