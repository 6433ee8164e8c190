#pragma once

// When to kill a child that carries out an operation, for the kill tests.
// A moment is drawn uniformly over the length of an unkilled run of the same
// operation, measured in the same test run: an assumed length lets every
// kill come after the end on a fast machine, or all of them before the
// interesting part on a loaded one. Every run that ends measures the length
// again, so that a machine whose load changes during the test is followed.
// The child says "<word> <ms>" when its operation has ended, timed from
// where it said it begins.
#include "door/volumelock.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRandomGenerator>
#include <QString>
#include <QTest>
#include <QThread>
#include <QXmlStreamReader>

#include <algorithm>

#include <unistd.h>

// Starts the test program again as the child that `environment` describes
// and waits until it says "ready", where its operation begins; a box or an
// error it tells before that fails the test.
inline void StartUntilReady(QProcess& child, const QProcessEnvironment& environment)
{
    child.setProcessEnvironment(environment);
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.start(QCoreApplication::applicationFilePath(), {});
    QVERIFY(child.waitForStarted());
    QByteArray said;
    while (said != "ready") {
        while (!child.canReadLine())
            QVERIFY2(child.waitForReadyRead(60000), "the child never became ready");
        said = child.readLine().trimmed();
        QVERIFY2(!said.startsWith("box: ") && !said.startsWith("error: "), said.constData());
    }
}

// Waits until the volume lock of the root `root` is free; false when it
// stays held. A task the killed child was starting holds a copy of the
// child's lock from its fork to its program's start, and dies of its
// parent's death a moment after the child: a window opened before that
// opens read-only.
inline bool WaitUntilUnlocked(const QString& root)
{
    QElapsedTimer waited;
    waited.start();
    do {
        const int file = FileDoor::VolumeLock::OpenFile(root, nullptr);
        if (file < 0)
            return false;
        const int error = FileDoor::VolumeLock::TryLock(file, FileDoor::VolumeLock::holderByte);
        ::close(file);
        if (error == 0)
            return true;
        QThread::msleep(5);
    } while (waited.elapsed() < 30000);
    return false;
}

// The XML files below `dir` that do not read to their end: every file the
// door wrote must be whole, old or new, whenever its writer was killed.
inline QStringList TornFiles(const QString& dir)
{
    QStringList torn;
    QDirIterator files(dir, {"*.VorlXml", "*.SectionXml", "*.SliceXml", "*.VolumeXml", "*.xml"}, QDir::Files,
                       QDirIterator::Subdirectories);
    while (files.hasNext()) {
        QFile file(files.next());
        file.open(QIODevice::ReadOnly);
        QXmlStreamReader reader(&file);
        while (!reader.atEnd())
            reader.readNext();
        if (reader.hasError())
            torn.append(QStringLiteral("torn: ") + file.fileName());
    }
    return torn;
}

// How many kill rounds one test function makes. A round's length grows with
// the machine's load, so a fixed number of rounds outlasted the time the
// suite gives a test program on a busy machine. The rounds go on while the
// next one, as long as the longest so far, still fits into the function's
// share of the time: the program's time ($VORL_TEST_SECONDS, which the suite
// sets from the test's timeout; 300 s by hand) halved for what else runs and
// split among its `shares` kill functions or rows, and never more than half
// of what Qt Test's watchdog gives one function ($QTEST_FUNCTION_TIMEOUT, 300
// s by default). `least` rounds always run, since fewer would check nothing;
// `most` bounds them on a fast machine. A busy machine makes fewer rounds
// and a slower test, never a red one.
class KillRounds
{
public:
    KillRounds(int least, int most, int shares) : least(least), most(most)
    {
        const qint64 program = qEnvironmentVariableIsSet("VORL_TEST_SECONDS")
                                   ? qEnvironmentVariableIntValue("VORL_TEST_SECONDS") * qint64(1000)
                                   : 300000;
        const qint64 function = qEnvironmentVariableIsSet("QTEST_FUNCTION_TIMEOUT")
                                    ? qEnvironmentVariableIntValue("QTEST_FUNCTION_TIMEOUT")
                                    : 300000;
        share = std::min(program / 2 / std::max(shares, 1), function / 2);
        timer.start();
    }

    // Whether the round `round` (0 for the first) is to run; while the
    // rounds so far are not `enough` (no kill came mid-operation yet), they
    // go on past the share, up to `most`.
    bool Another(int round, bool enough = true)
    {
        const qint64 now = timer.elapsed();
        if (round > 0)
            longest = std::max(longest, now - started);
        started = now;
        return round < least || (round < most && (!enough || now + longest <= share));
    }

    QString Summary(int rounds) const
    {
        return QStringLiteral("%1 rounds in %2 ms of %3 ms, the longest %4 ms")
            .arg(rounds)
            .arg(timer.elapsed())
            .arg(share)
            .arg(longest);
    }

private:
    int least;
    int most;
    qint64 share = 0;
    QElapsedTimer timer;
    qint64 started = 0;
    qint64 longest = 0;
};

class KillMoments
{
public:
    // `ended` is the word with which the child says its operation ended.
    KillMoments(quint32 seed, const QByteArray& ended) : random(seed), ended(ended + ' ') {}

    // What a child that ran to its end said: later moments are drawn over
    // the length it gives; false when it gives none.
    bool Measure(const QByteArray& said)
    {
        const qint64 milliseconds = LengthIn(said);
        if (milliseconds < 0)
            return false;
        length = qMax<qint64>(milliseconds, 1) * 1000;
        ++measured;
        return true;
    }

    // Sleeps from now, just after the child said its operation begins,
    // until a moment drawn within the measured length.
    void WaitForMoment() { QThread::usleep(static_cast<unsigned long>(random.bounded(length))); }

    // A kill sent, and what the child said before it: a child that said
    // its operation ended was not cut short, and measures the length again.
    void Killed(const QByteArray& said)
    {
        ++kills;
        midways += Measure(said) ? 0 : 1;
    }

    // Whether any kill cut the operation short: otherwise the test checked
    // nothing but finished operations.
    bool AnyMidway() const { return midways > 0; }

    QString Summary() const
    {
        return QStringLiteral("%1 kills, %2 of them mid-operation; %3 unkilled runs measured, the last %4 ms long")
            .arg(kills)
            .arg(midways)
            .arg(measured)
            .arg(length / 1000);
    }

private:
    // The length in milliseconds that the child's output `said` gives for
    // its operation; -1 when it never said the operation ended.
    qint64 LengthIn(const QByteArray& said) const
    {
        for (const QByteArray& line : said.split('\n')) {
            if (line.startsWith(ended))
                return line.mid(ended.size()).trimmed().toLongLong();
        }
        return -1;
    }

    QRandomGenerator random;
    QByteArray ended;
    qint64 length = 1000;
    int measured = 0;
    int kills = 0;
    int midways = 0;
};
