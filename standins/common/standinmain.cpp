/*
 * Applies the fault before parsing, so a fault acts even when the arguments are bad; progress 0
 * follows a successful parse, progress 1 follows only a body that returns, and any StandinError is
 * printed with the program name in front.
 */
#include "standinmain.h"

#include "standinerror.h"
#include "standinfault.h"
#include "standinprogress.h"

#include <QCoreApplication>

#include <cstdio>

int RunStandin(const char* program, int argc, char** argv, const QList<FlagSpec>& specs, const StandinBody& body)
{
    QCoreApplication app(argc, argv);
    const StandinProgress progress;
    try {
        StandinFault::Apply(program);
        StandinArgs args(specs);
        // mid(1) drops the program's own path.
        args.Parse(app.arguments().mid(1));
        progress.Tool(0);
        body(args, progress);
        progress.Tool(1);
        return EXIT_SUCCESS_CODE;
    } catch (const StandinError& error) {
        std::fprintf(stderr, "%s: %s\n", program, error.text.toLocal8Bit().constData());
        return error.code;
    }
}
