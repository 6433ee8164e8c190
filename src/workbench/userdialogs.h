#pragma once

#include <QMessageBox>
#include <QString>
#include <QStringList>

#include <functional>

class QWidget;

// Every file and question dialog of the workbench goes through here, so that
// the self-test and the unit tests can answer them without a modal loop. By
// default each call shows the real Qt dialog.
namespace UserDialogs {

struct Request
{
    enum Kind { OPEN_FILE, OPEN_FILES, SAVE_FILE, DIRECTORY, QUESTION, WARNING, INFORMATION };
    Kind kind;
    QString title;
    QString text;       // the question, warning or information; the file filter for file dialogs
    QString directory;  // where a file dialog starts
    // What a message box offers: its buttons, the one that Enter presses and
    // its icon.
    QMessageBox::StandardButtons buttons = QMessageBox::NoButton;
    QMessageBox::StandardButton defaultButton = QMessageBox::NoButton;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
};

// An answer: a path for file dialogs (empty: cancelled), the paths of a
// multiple choice (none: cancelled), or a button.
struct Answer
{
    QString path;
    QStringList paths;
    QMessageBox::StandardButton button = QMessageBox::NoButton;
};

using Handler = std::function<Answer(const Request&)>;

// Installs a handler that answers every dialog instead of showing it; an
// empty handler restores the real dialogs.
void SetHandler(const Handler& handler);

QString GetOpenFileName(QWidget* parent, const QString& caption, const QString& directory, const QString& filter);
// Several existing files at once, in the order the dialog lists them.
QStringList GetOpenFileNames(QWidget* parent, const QString& caption, const QString& directory,
                             const QString& filter);
QString GetSaveFileName(QWidget* parent, const QString& caption, const QString& directory, const QString& filter);
QString GetExistingDirectory(QWidget* parent, const QString& caption, const QString& directory);
// A question box; returns the button pressed.
QMessageBox::StandardButton Question(QWidget* parent, const QString& title, const QString& text,
                                     QMessageBox::StandardButtons buttons,
                                     QMessageBox::StandardButton defaultButton,
                                     QMessageBox::Icon icon = QMessageBox::Question);
// Boxes with a single Ok button.
void Warning(QWidget* parent, const QString& title, const QString& text);
void Information(QWidget* parent, const QString& title, const QString& text);

} // namespace UserDialogs
