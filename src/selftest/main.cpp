/*
 * Runs the Vorl self-test suite under a QApplication and returns its result.
 */
#include "selftest/vorltests.h"

#include <QApplication>
#include <QTest>

int main(int argc, char* argv[])
{
    QApplication application(argc, argv);
    Vorl::VorlTests tests;
    return QTest::qExec(&tests, argc, argv);
}
