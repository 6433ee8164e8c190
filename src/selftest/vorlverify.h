#pragma once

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
