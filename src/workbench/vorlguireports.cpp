// Error reports of the main window: one merged warning box, or a thrown text
// in the self-test modes.
#include "workbench/runmode.h"
#include "workbench/vorlgui.h"

#include <QMessageBox>
#include <QMutex>
#include <QMutexLocker>
#include <QThread>

namespace {

QMutex& MessageMutex()
{
    static QMutex mutex;
    return mutex;
}

} // namespace

void VorlGui::ShowMessage(QWidget* parent, const QString& title, const QString& text)
{
    if (VorlGui* gui = GetInstance()) {
        gui->DisplayMessage(parent, title, text);
        return;
    }
    // No window to show it in yet: the self-test still fails with the text,
    // the interactive workbench leaves it on standard error.
    if (runMode != RUN_NORMAL)
        throw text;
    qWarning("%s: %s", qPrintable(title), qPrintable(text));
}

void VorlGui::DisplayMessage(QWidget* /*parent*/, const QString& title, const QString& text)
{
    QMutex& mutex = MessageMutex();
    {
        QMutexLocker locker(&mutex);
    }
    if (runMode != RUN_NORMAL)
        throw text;

    // Boxes live on the GUI thread only; a worker waits there for the answer.
    if (QThread::currentThread() != thread()) {
        QMetaObject::invokeMethod(
            this, [this, title, text]() { DisplayMessage(nullptr, title, text); },
            Qt::BlockingQueuedConnection);
        return;
    }

    QMessageBox* box = nullptr;
    {
        QMutexLocker locker(&mutex);
        QString merged = text;
        if (messageBox) {
            const QString old = messageBox->text();
            merged = old.contains(text) ? old + QLatin1Char('.') : old + text;
            // Deleting the open box ends its modal loop; the merged one replaces it.
            delete messageBox;
            messageBox = nullptr;
        }
        box = new QMessageBox(QMessageBox::Warning, title, merged, QMessageBox::NoButton, nullptr,
                              Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint);
        // Reports name what files hold (sections, paths, a lock's holder):
        // never read as markup, whose images Qt would load here.
        box->setTextFormat(Qt::PlainText);
        messageBox = box;
    }

    box->exec();

    QMutexLocker locker(&mutex);
    delete messageBox;
    messageBox = nullptr;
}
