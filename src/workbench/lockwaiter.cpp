#include "workbench/lockwaiter.h"

#include "door/rootlock.h"

#include <QDir>
#include <QEventLoop>
#include <QMessageBox>
#include <QScopedValueRollback>
#include <QTimer>

namespace {

// The step of a wait: the lock is tried again after it.
constexpr int stepMilliseconds = 50;

} // namespace

LockWaiter::LockWaiter(QWidget* window) : window(window)
{
    FileDoor::RootLock::SetWaiter([this](const QString& root, qint64 waited) { return Wait(root, waited); },
                                  [this]() { Ended(); });
}

LockWaiter::~LockWaiter()
{
    FileDoor::RootLock::SetWaiter({});
    delete box;
}

QMessageBox* LockWaiter::Box() const
{
    return box;
}

QString LockWaiter::Title()
{
    return tr("Waiting for the volume's lock");
}

QString LockWaiter::Text(const QString& root)
{
    return tr("Another window or program holds the lock of the volume %1.  Every window on a volume takes that "
              "lock while it writes the volume's files, and any program that may write that directory can hold "
              "it.\n\nThis window waits until the lock is free and then goes on.  Cancel stops waiting: then "
              "nothing is written, and the volume keeps all your unsaved changes.")
        .arg(QDir::toNativeSeparators(root));
}

bool LockWaiter::Wait(const QString& root, qint64 waited)
{
    if (stepping)
        return false;
    const QScopedValueRollback<bool> step(stepping, true);
    if (!box && !cancelled && waited >= boxDelay) {
        box = new QMessageBox(QMessageBox::Information, Title(), Text(root), QMessageBox::Cancel, window);
        box->setTextFormat(Qt::PlainText);
        box->setWindowModality(Qt::ApplicationModal);
        // Cancel, Escape and the box's close button all end the wait.
        connect(box, &QMessageBox::finished, this, [this]() { cancelled = true; });
        box->show();
    }
    if (cancelled)
        return false;
    // Before the box shows, the user's input waits: the window only paints,
    // and nothing the user does starts inside the operation that waits.
    QEventLoop loop;
    QTimer::singleShot(stepMilliseconds, &loop, &QEventLoop::quit);
    loop.exec(box ? QEventLoop::AllEvents : QEventLoop::ExcludeUserInputEvents);
    return !cancelled;
}

void LockWaiter::Ended()
{
    // A wait started by the events of a step gave up at once; the step's own
    // wait goes on.
    if (stepping)
        return;
    cancelled = false;
    if (!box)
        return;
    box->disconnect(this);
    box->hide();
    box->deleteLater();
    box = nullptr;
}
