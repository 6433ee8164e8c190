/*
 * Checks that a program file was signed with the update key and returns the moment its signature
 * names. The signature holds a timestamp, a line feed and an Ed25519 signature over a fixed tag,
 * that timestamp and the body, so it verifies no other body or moment. Any malformed or failing
 * part gives an invalid QDateTime.
 */
#include "workbench/updatesignature.h"

#include <openssl/evp.h>

#include <memory>

namespace {

struct KeyDeleter
{
    // Frees the OpenSSL objects held by a unique_ptr on every return path of Verify.
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct ContextDeleter
{
    void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};

const int ed25519KeySize = 32;
const int ed25519SignatureSize = 64;
const QString momentFormat = QStringLiteral("yyyy-MM-ddThh:mm:ss");
const int momentSize = 19;

bool Verify(const QByteArray& message, const QByteArray& signature, const QString& publicKeyBase64)
{
    const QByteArray key = QByteArray::fromBase64(publicKeyBase64.trimmed().toLatin1());
    // The sizes are checked before OpenSSL sees the key or the signature.
    if (key.size() != ed25519KeySize || signature.size() != ed25519SignatureSize)
        return false;
    std::unique_ptr<EVP_PKEY, KeyDeleter> publicKey(EVP_PKEY_new_raw_public_key(
        EVP_PKEY_ED25519, nullptr, reinterpret_cast<const unsigned char*>(key.constData()), size_t(key.size())));
    std::unique_ptr<EVP_MD_CTX, ContextDeleter> context(EVP_MD_CTX_new());
    // Ed25519 takes no separate digest, so the digest argument is null and the whole message is
    // verified in one call.
    if (!publicKey || !context || EVP_DigestVerifyInit(context.get(), nullptr, nullptr, nullptr, publicKey.get()) != 1)
        return false;
    return EVP_DigestVerify(context.get(), reinterpret_cast<const unsigned char*>(signature.constData()),
                            size_t(signature.size()), reinterpret_cast<const unsigned char*>(message.constData()),
                            size_t(message.size())) == 1;
}

} // namespace

QDateTime UpdateSignature::SignedMoment(const QByteArray& body, const QByteArray& signature,
                                        const QString& publicKeyBase64)
{
    // The signature must be 19 + 1 + 64 = 84 bytes long, with the line feed at index 19.
    if (signature.size() != momentSize + 1 + ed25519SignatureSize || signature.at(momentSize) != '\n')
        return QDateTime();
    const QByteArray momentText = signature.left(momentSize);
    const QDateTime moment = QDateTime::fromString(QString::fromLatin1(momentText), momentFormat);
    // One spelling per moment, so that the signed text is the one compared.
    if (!moment.isValid() || moment.toString(momentFormat).toLatin1() != momentText)
        return QDateTime();
    const QByteArray message = QByteArrayLiteral("vorl-update\n") + momentText + '\n' + body;
    if (!Verify(message, signature.mid(momentSize + 1), publicKeyBase64))
        return QDateTime();
    return moment;
}
