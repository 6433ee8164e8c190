#include "workbench/updateinstaller.h"

#include "volume/errorstring.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryFile>

#include <openssl/evp.h>

#include <memory>

namespace {

struct KeyDeleter
{
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct ContextDeleter
{
    void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};

const int ed25519KeySize = 32;
const int ed25519SignatureSize = 64;

QString Tr(const char* text)
{
    return QCoreApplication::translate("VorlGui", text);
}

} // namespace

bool UpdateInstaller::Verify(const QByteArray& body, const QByteArray& signature, const QString& publicKeyBase64)
{
    const QByteArray key = QByteArray::fromBase64(publicKeyBase64.trimmed().toLatin1());
    if (key.size() != ed25519KeySize || signature.size() != ed25519SignatureSize)
        return false;
    std::unique_ptr<EVP_PKEY, KeyDeleter> publicKey(EVP_PKEY_new_raw_public_key(
        EVP_PKEY_ED25519, nullptr, reinterpret_cast<const unsigned char*>(key.constData()), size_t(key.size())));
    std::unique_ptr<EVP_MD_CTX, ContextDeleter> context(EVP_MD_CTX_new());
    if (!publicKey || !context || EVP_DigestVerifyInit(context.get(), nullptr, nullptr, nullptr, publicKey.get()) != 1)
        return false;
    return EVP_DigestVerify(context.get(), reinterpret_cast<const unsigned char*>(signature.constData()),
                            size_t(signature.size()), reinterpret_cast<const unsigned char*>(body.constData()),
                            size_t(body.size())) == 1;
}

void UpdateInstaller::Install(const QString& executable, const QByteArray& body)
{
    QFile current(executable);
    if (!current.exists() || !current.open(QIODevice::ReadOnly))
        throw Tr("Could not determine vorl version.");
    current.close();

    // The new file is complete on disk before the executable moves.
    const QDir dir = QFileInfo(executable).absoluteDir();
    QTemporaryFile replacement(dir.absoluteFilePath(QStringLiteral("vorl_update_XXXXXX")));
    if (!replacement.open() || replacement.write(body) != body.size() || !replacement.flush()
        || !replacement.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner)) {
        throw ErrorString(nullptr, OPEN_WRITE_FAILED).arg(executable);
    }
    replacement.close();

    const QString aside = dir.absoluteFilePath(QStringLiteral("vorl_delete_me"));
    QFile::remove(aside);
    if (!QFile::rename(executable, aside))
        throw ErrorString(nullptr, OPEN_WRITE_FAILED).arg(executable);
    if (!replacement.rename(executable)) {
        QFile::rename(aside, executable);
        throw ErrorString(nullptr, OPEN_WRITE_FAILED).arg(executable);
    }
    replacement.setAutoRemove(false);
}
