#include "workbench/userdialogs.h"

#include <QDesktopServices>
#include <QFileDialog>
#include <QUrl>

namespace {

UserDialogs::Handler& CurrentHandler()
{
    static UserDialogs::Handler handler;
    return handler;
}

} // namespace

void UserDialogs::SetHandler(const Handler& handler)
{
    CurrentHandler() = handler;
}

QString UserDialogs::GetOpenFileName(QWidget* parent, const QString& caption, const QString& directory,
                                     const QString& filter)
{
    if (const Handler& handler = CurrentHandler())
        return handler({Request::OPEN_FILE, caption, filter, directory}).path;
    return QFileDialog::getOpenFileName(parent, caption, directory, filter);
}

QStringList UserDialogs::GetOpenFileNames(QWidget* parent, const QString& caption, const QString& directory,
                                          const QString& filter)
{
    if (const Handler& handler = CurrentHandler())
        return handler({Request::OPEN_FILES, caption, filter, directory}).paths;
    return QFileDialog::getOpenFileNames(parent, caption, directory, filter);
}

QString UserDialogs::GetSaveFileName(QWidget* parent, const QString& caption, const QString& directory,
                                     const QString& filter)
{
    if (const Handler& handler = CurrentHandler())
        return handler({Request::SAVE_FILE, caption, filter, directory}).path;
    return QFileDialog::getSaveFileName(parent, caption, directory, filter);
}

QString UserDialogs::GetExistingDirectory(QWidget* parent, const QString& caption, const QString& directory)
{
    if (const Handler& handler = CurrentHandler())
        return handler({Request::DIRECTORY, caption, QString(), directory}).path;
    return QFileDialog::getExistingDirectory(parent, caption, directory);
}

QMessageBox::StandardButton UserDialogs::Question(QWidget* parent, const QString& title, const QString& text,
                                                  QMessageBox::StandardButtons buttons,
                                                  QMessageBox::StandardButton defaultButton)
{
    if (const Handler& handler = CurrentHandler())
        return handler({Request::QUESTION, title, text, QString()}).button;
    return QMessageBox::question(parent, title, text, buttons, defaultButton);
}

void UserDialogs::Warning(QWidget* parent, const QString& title, const QString& text)
{
    if (const Handler& handler = CurrentHandler()) {
        handler({Request::WARNING, title, text, QString()});
        return;
    }
    QMessageBox::warning(parent, title, text, QMessageBox::Ok);
}

void UserDialogs::Information(QWidget* parent, const QString& title, const QString& text)
{
    if (const Handler& handler = CurrentHandler()) {
        handler({Request::INFORMATION, title, text, QString()});
        return;
    }
    QMessageBox::information(parent, title, text, QMessageBox::Ok);
}

bool UserDialogs::OpenExternal(const QUrl& url)
{
    if (const Handler& handler = CurrentHandler())
        return handler({Request::OPEN_EXTERNAL, QString(), url.toString(), QString()}).button == QMessageBox::Ok;
    return QDesktopServices::openUrl(url);
}
