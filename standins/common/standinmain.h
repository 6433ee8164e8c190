#pragma once

#include "standinargs.h"

#include <functional>

class StandinProgress;

using StandinBody = std::function<void(const StandinArgs& args, const StandinProgress& progress)>;

// The common frame of every stand-in program: applies the fault variable,
// parses the arguments against `specs`, reports progress 0 and 1 around
// `body`, and turns a thrown StandinError into its message on standard error
// and its exit code. Returns the exit code.
int RunStandin(const char* program, int argc, char** argv, const QList<FlagSpec>& specs, const StandinBody& body);
