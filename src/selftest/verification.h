#pragma once

// The verification convention of the self-test: every failure names the
// source "VorlTests", and a case fails with the first report the workbench
// throws or leaves pending.
#include "workbench/reportboundary.h"
#include "workbench/userdialogs.h"
#include "workbench/vorlgui.h"

#include <QDeadlineTimer>
#include <QTest>

// A check of the suite: on failure the runner prints `text` and the source
// "VorlTests", and the function holding the check returns.
#define VORL_VERIFY(condition, text)                                                    \
    do {                                                                                \
        if (!QTest::qVerify(static_cast<bool>(condition), text, "", "VorlTests", __LINE__)) \
            return;                                                                     \
    } while (false)

#define VORL_VERIFY_OR(condition, text, result)                                         \
    do {                                                                                \
        if (!QTest::qVerify(static_cast<bool>(condition), text, "", "VorlTests", __LINE__)) \
            return result;                                                              \
    } while (false)

// Fails the test case with `text`, naming the source "VorlTests".
#define VORL_FAIL(text)                                        \
    do {                                                       \
        QTest::qFail(text, "VorlTests", __LINE__);             \
        return;                                                \
    } while (false)

namespace Vorl {

// The longest the suite waits for one batch of tools.
constexpr int toolTimeoutSeconds = 600;

// Processes events until no task holds processor budget, also after a
// report, so that no task of one case runs on into the next. Reports that
// arrive meanwhile stay pending. False when the tools did not finish within
// toolTimeoutSeconds.
inline bool WaitForTools(const VorlGui* gui)
{
    QDeadlineTimer deadline(toolTimeoutSeconds * 1000);
    while (gui && gui->CoresInUse() > 0) {
        if (deadline.hasExpired())
            return false;
        QTest::qWait(1);
    }
    return true;
}

inline QString ToolTimeoutText()
{
    return QStringLiteral("The tools did not finish within %1 seconds.").arg(toolTimeoutSeconds);
}

// For as long as it lives, a dialog that the workbench brings up fails the
// case with what the dialog says. No case of the suite expects one, and a
// real dialog would wait for an answer that no one gives.
class DialogsRefused
{
public:
    DialogsRefused()
    {
        UserDialogs::SetHandler([](const UserDialogs::Request& request) -> UserDialogs::Answer {
            throw QStringLiteral("The self-test answers no dialog, and this case brought one up: \"%1\": %2")
                .arg(request.title, request.text);
        });
    }
    ~DialogsRefused() { UserDialogs::SetHandler({}); }
    DialogsRefused(const DialogsRefused&) = delete;
    DialogsRefused& operator=(const DialogsRefused&) = delete;
};

// Runs a test case's steps; a report thrown by the workbench (run mode 1)
// fails the test case with its text instead of leaving the runner. The case
// starts without reports of an earlier one and fails with its first report;
// the rest are dropped with it. No step waits on a dialog.
template <typename Steps>
void Guarded(const VorlGui* gui, Steps steps)
{
    const DialogsRefused refused;
    ReportBoundary::ClearPending();
    QString report;
    try {
        steps();
        if (!WaitForTools(gui))
            throw ToolTimeoutText();
        ReportBoundary::RethrowPending();
    } catch (const QString& text) {
        report = text;
    }
    WaitForTools(gui);
    ReportBoundary::ClearPending();
    if (!report.isNull() && !QTest::currentTestFailed())
        VORL_FAIL(qPrintable(report));
}

} // namespace Vorl
