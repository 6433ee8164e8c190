#pragma once

// Acts on a modal dialog once it is shown, so that tests never wait on one.
#include <QApplication>
#include <QDialog>
#include <QTimer>

#include <functional>
#include <memory>

class ModalDriver
{
public:
    // Calls `act` with the next active modal dialog of type Dialog.
    template <typename Dialog>
    void When(const std::function<void(Dialog*)>& act)
    {
        timer = std::make_unique<QTimer>();
        timer->setInterval(10);
        QTimer* polling = timer.get();
        QObject::connect(polling, &QTimer::timeout, polling, [polling, act]() {
            auto* dialog = qobject_cast<Dialog*>(QApplication::activeModalWidget());
            if (!dialog)
                return;
            polling->stop();
            act(dialog);
        });
        polling->start();
    }

private:
    std::unique_ptr<QTimer> timer;
};

// Closes every modal box as soon as it shows, for as long as it lives: the
// error boxes of the normal run mode would otherwise wait for a user.
class ModalCloser
{
public:
    ModalCloser()
    {
        QObject::connect(&timer, &QTimer::timeout, &timer, []() {
            if (auto* box = qobject_cast<QDialog*>(QApplication::activeModalWidget()))
                box->done(0);
        });
        timer.start(10);
    }

private:
    QTimer timer;
};
