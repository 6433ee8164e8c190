/*
 * Resolves the self-test's data directories from environment variables, throwing a text that names
 * the variable when it is unset or does not name a directory.
 */
#include "selftest/testdata.h"

#include <QFileInfo>

namespace Vorl {

namespace {

QString Setting(const char* variable)
{
    const QString value = qEnvironmentVariable(variable);
    if (value.isEmpty())
        throw QStringLiteral("The test data location %1 is not set.").arg(QLatin1String(variable));
    return value;
}

QDir ExistingDir(const char* variable)
{
    const QString value = Setting(variable);
    const QFileInfo info(value);
    if (!info.isDir())
        throw QStringLiteral("%1 names %2, which is not an existing directory.").arg(QLatin1String(variable), value);
    // Returns the absolute path, so a relative value is resolved against the current directory.
    return QDir(info.absoluteFilePath());
}

} // namespace

QDir TestData::ZeissDir()
{
    return ExistingDir("VORL_ZEISS_DATA_DIR");
}

QDir TestData::ConfocalDir()
{
    return ExistingDir("VORL_CONFOCAL_DATA_DIR");
}

QDir TestData::Root()
{
    const QString value = Setting("VORL_TEST_DATA_ROOT");
    const QFileInfo info(value);
    if (!info.isAbsolute() || !info.isDir())
        throw QStringLiteral("VORL_TEST_DATA_ROOT must name an existing absolute directory, not %1.").arg(value);
    // Compares canonical paths, so a symlink to "/" or to the home directory, or a path with "..",
    // is refused as well, and the returned directory is the resolved one.
    const QString canonical = info.canonicalFilePath();
    if (canonical == QLatin1String("/") || canonical == QFileInfo(QDir::homePath()).canonicalFilePath())
        throw QStringLiteral("VORL_TEST_DATA_ROOT may not be %1.").arg(canonical);
    return QDir(canonical);
}

} // namespace Vorl
