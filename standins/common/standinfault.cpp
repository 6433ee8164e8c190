/*
 * Reads VORL_STANDIN_FAULT, splits it into comma-separated "<program>:<mode>[:<code>]" entries and
 * acts on the first whose program matches exactly. Each matching mode ends the call by throwing,
 * aborting or sleeping forever, so later entries for the same program are never reached.
 */
#include "standinfault.h"

#include "standinerror.h"
#include "standinprogress.h"

#include <QString>
#include <QStringList>
#include <QThread>

#include <cstdlib>

void StandinFault::Apply(const QString& program)
{
    const QStringList entries = qEnvironmentVariable("VORL_STANDIN_FAULT").split(',', Qt::SkipEmptyParts);
    for (const QString& entry : entries) {
        const QStringList parts = entry.trimmed().split(':');
        if (parts.size() < 2 || parts[0] != program)
            continue;
        const QString mode = parts[1];
        if (mode == "fail") {
            bool ok = false;
            // "fail" with no code, or with a code that is not a number, gives EXIT_FAULT.
            const int code = parts.value(2).toInt(&ok);
            throw StandinError{ok ? code : int(EXIT_FAULT), "failing as VORL_STANDIN_FAULT asks"};
        }
        if (mode == "crash")
            std::abort();
        if (mode == "hang") {
            StandinProgress().Tool(0);
            for (;;)
                QThread::sleep(1);
        }
        throw StandinError{EXIT_ARGUMENTS, QString("unknown fault mode \"%1\" in VORL_STANDIN_FAULT").arg(mode)};
    }
}
