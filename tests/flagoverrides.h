#pragma once

// Runs a tool on every slice with some of its flags set for that run alone,
// as "-flag value..." words, the way a caller overrides a tool's settings.
#include "tools/flagtable.h"
#include "tools/tool.h"
#include "tools/toolflag.h"

#include <QScopeGuard>
#include <QStringList>

#include <functional>

// Runs `tool` with `flags` over its own and calls `wait` while they hold;
// the flags go again however either ends.
inline void RunWithFlags(Tool* tool, const QStringList& flags, const std::function<void()>& wait)
{
    FlagTable values;
    for (const QString& flag : flags) {
        QStringList words = flag.split(' ');
        const QString text = words.takeFirst();
        values.insert(text, new ToolFlag(text, words));
    }
    tool->overrideArgs = &values;
    const auto forget = qScopeGuard([tool, &values]() {
        tool->overrideArgs = nullptr;
        values.DeleteAll();
    });
    tool->Run(false, true, true);
    wait();
}
