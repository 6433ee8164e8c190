/*
 * Routes every file dialog and message box through one process-wide handler. When a handler is
 * installed, each call builds a Request and returns the matching field of its Answer without
 * opening a window; otherwise it opens the Qt dialog. SetHandler replaces the handler that
 * CurrentHandler holds, so a handler answers only the dialogs requested after it was installed.
 * Message boxes share ShowBox, while the file dialogs call QFileDialog themselves.
 */
#include "workbench/userdialogs.h"

#include <QFileDialog>

namespace {

// A function-local static is built on first use, so SetHandler and every dialog share one handler
// whatever order the program's static objects are initialised in.
UserDialogs::Handler& CurrentHandler()
{
    static UserDialogs::Handler handler;
    return handler;
}

// Shows the box that `request` describes, or hands it to the handler.
QMessageBox::StandardButton ShowBox(QWidget* parent, const UserDialogs::Request& request)
{
    // An empty std::function tests false, so after SetHandler with an empty handler the real box
    // is shown again.
    if (const UserDialogs::Handler& handler = CurrentHandler())
        return handler(request).button;
    QMessageBox box(request.icon, request.title, request.text, request.buttons, parent);
    // Texts carry names and paths read from files; Qt's automatic format
    // would take one that looks like markup for rich text and load its images.
    box.setTextFormat(Qt::PlainText);
    box.setDefaultButton(request.defaultButton);
    // A result of -1 is answered as Cancel rather than looked up among the buttons.
    if (box.exec() == -1)
        return QMessageBox::Cancel;
    // The clicked button is mapped back to the StandardButton it was created for, so the caller
    // compares against the same values it passed in.
    return box.standardButton(box.clickedButton());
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
                                                  QMessageBox::StandardButton defaultButton, QMessageBox::Icon icon)
{
    // The caller's own buttons, default button and icon go into the request, and the handler's
    // button is returned unchanged.
    return ShowBox(parent, {Request::QUESTION, title, text, QString(), buttons, defaultButton, icon});
}

void UserDialogs::Warning(QWidget* parent, const QString& title, const QString& text)
{
    // Only Ok is offered, and the button pressed is discarded.
    ShowBox(parent, {Request::WARNING, title, text, QString(), QMessageBox::Ok, QMessageBox::Ok, QMessageBox::Warning});
}

void UserDialogs::Information(QWidget* parent, const QString& title, const QString& text)
{
    ShowBox(parent,
            {Request::INFORMATION, title, text, QString(), QMessageBox::Ok, QMessageBox::Ok, QMessageBox::Information});
}
