#pragma once

#include <QObject>
#include <QPointer>
#include <QString>

class QMessageBox;
class QWidget;

// The main window's wait for a volume root's lock (FileDoor::RootLock), which
// another window or program may hold: while it waits the window stays
// painted, and after a short delay, so that quick turns do not flash, a
// modal box says what it waits for and offers Cancel. Cancel ends the wait:
// the operation then writes nothing and the volume keeps what the user has.
// Installed while it lives.
class LockWaiter : public QObject
{
    Q_OBJECT

public:
    explicit LockWaiter(QWidget* window);
    ~LockWaiter() override;
    LockWaiter(const LockWaiter&) = delete;
    LockWaiter& operator=(const LockWaiter&) = delete;

    // How long a wait goes on before the box shows, in milliseconds.
    static constexpr int boxDelay = 400;

    // The box while it shows; null otherwise.
    QMessageBox* Box() const;

    static QString Title();
    static QString Text(const QString& root);

private:
    // One step of a wait: events for about 50 ms; false once the user
    // cancelled.
    bool Wait(const QString& root, qint64 waited);
    void Ended();

    QWidget* window;
    QPointer<QMessageBox> box;
    bool cancelled = false;
    // Set while a step processes events: a write those events start waits
    // no second time inside the first, it gives up at once.
    bool stepping = false;
};
