#pragma once

// The verification convention of the self-test: every failure names the
// source "VorlTests", and a case fails with the first report the workbench
// throws or leaves pending.
#include "workbench/reportboundary.h"
#include "workbench/vorlgui.h"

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

// Processes events until no task holds processor budget, also after a
// report, so that no task of one case runs on into the next. Reports that
// arrive meanwhile stay pending.
inline void WaitForTools(const VorlGui* gui)
{
    while (gui && gui->CoresInUse() > 0)
        QTest::qWait(1);
}

// Runs a test case's steps; a report thrown by the workbench (run mode 1)
// fails the test case with its text instead of leaving the runner. The case
// starts without reports of an earlier one and fails with its first report;
// the rest are dropped with it.
template <typename Steps>
void Guarded(const VorlGui* gui, Steps steps)
{
    ReportBoundary::ClearPending();
    QString report;
    try {
        steps();
        WaitForTools(gui);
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
