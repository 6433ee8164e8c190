#pragma once

#include <QString>

// Exit codes shared by every stand-in program.
enum StandinExit {
    EXIT_SUCCESS_CODE = 0,
    EXIT_ARGUMENTS = 1, // the arguments are not understood
    EXIT_INPUT = 2,     // an input file or directory is missing or unreadable
    EXIT_OUTPUT = 3,    // an output cannot be written
    EXIT_FAULT = 4      // failure asked for through the fault variable
};

// Thrown by the stand-ins' helpers; the program prints `text` on standard
// error and exits with `code`.
struct StandinError
{
    int code;
    QString text;
};
