#include "workbench/updateinstaller.h"

#include "volume/errorstring.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>
#include <QTemporaryFile>

void UpdateInstaller::Install(const QString& executable, const QByteArray& body)
{
    QFile current(executable);
    if (!current.exists() || !current.open(QIODevice::ReadOnly))
        throw QCoreApplication::translate("VorlGui", "Could not determine vorl version.");
    current.close();

    const QDir dir = QFileInfo(executable).absoluteDir();
    const QString aside = dir.absoluteFilePath(QStringLiteral("vorl_delete_me"));
    QFile::remove(aside);
    if (!QFile::rename(executable, aside))
        throw ErrorString(nullptr, OPEN_WRITE_FAILED).arg(executable);
    // Until the new file is complete under the executable's name, a failure
    // puts the executable back: the program is never left without one.
    auto moveBack = qScopeGuard([&]() { QFile::rename(aside, executable); });

    // Written under a temporary name, so that the executable's name never
    // holds a partial file.
    QTemporaryFile replacement(dir.absoluteFilePath(QStringLiteral("vorl_update_XXXXXX")));
    if (!replacement.open() || replacement.write(body) != body.size() || !replacement.flush()
        || !replacement.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner)) {
        throw ErrorString(nullptr, OPEN_WRITE_FAILED).arg(executable);
    }
    replacement.close();
    if (!replacement.rename(executable))
        throw ErrorString(nullptr, OPEN_WRITE_FAILED).arg(executable);
    replacement.setAutoRemove(false);
    moveBack.dismiss();
}
