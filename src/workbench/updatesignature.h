#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>

// The detached signature of an update, "<updateAddress>.sig": the build
// moment of the signed program file as "yyyy-MM-ddThh:mm:ss" (the build's own
// clock, as its About box shows it), a line feed, and the 64-byte Ed25519
// signature of "vorl-update\n", that moment, "\n" and the program file. The
// moment is signed with the file so that an older genuine build cannot be
// passed off as newer by its "Last-Modified" date.
namespace UpdateSignature {

// A ".sig" reply is never longer; a longer one is no signature.
constexpr qint64 maxSize = 256;

// The build moment (local time) that `signature` vouches for `body` with
// under the Ed25519 key whose 32 bytes `publicKeyBase64` holds; invalid when
// the signature is malformed or does not verify.
QDateTime SignedMoment(const QByteArray& body, const QByteArray& signature, const QString& publicKeyBase64);

} // namespace UpdateSignature
