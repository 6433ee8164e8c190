#pragma once

// The process-wide run mode. Self-test modes turn every report into a thrown
// QString so the test case that caused it fails with the report's text.
enum RunMode {
    RUN_NORMAL = 0,        // the interactive workbench
    RUN_SELF_TEST = 1,     // reports thrown, no settings, internal tools waited for
    RUN_TEST_SETTINGS = 2  // reports thrown, settings under "VorlTest"
};

extern int runMode;
