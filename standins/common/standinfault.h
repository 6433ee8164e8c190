#pragma once

class QString;

// Lets a test make one stand-in misbehave. The environment variable
// VORL_STANDIN_FAULT holds comma-separated entries "<program>:<mode>" with the
// modes "fail" (exit code 4, or "fail:<code>"), "crash" (abort) and "hang"
// (sleep until killed). Entries naming other programs are ignored.
class StandinFault
{
public:
    // Acts on the entry for `program`, if any: throws a StandinError for
    // "fail", never returns for "crash" and "hang".
    static void Apply(const QString& program);
};
