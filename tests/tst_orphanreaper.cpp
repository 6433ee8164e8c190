#include "workbench/orphanreaper.h"
#include "workbench/processgroup.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <functional>

#include <csignal>
#include <unistd.h>

namespace {

const int waitBound = 20000;

// The state letter and the parent of a process, "" when there is none.
QString StateOf(pid_t pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return QString();
    const QByteArray line = stat.readAll();
    const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
    return fields.size() > 1 ? QString::fromLatin1(fields.at(0) + ' ' + fields.at(1)) : QString();
}

// Waits without running the event loop, so that no QProcess reaps its child
// meanwhile.
bool WaitFor(const std::function<bool()>& done)
{
    const QDeadlineTimer deadline(waitBound);
    while (!done()) {
        if (deadline.hasExpired())
            return false;
        QTest::qSleep(10);
    }
    return true;
}

} // namespace

// The workbench adopts the orphans of what it starts and reaps them once
// ended; a child that a QProcess started stays that QProcess's to reap.
class TestOrphanReaper : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void reapsOrphansAndLeavesQProcessChildren();
};

void TestOrphanReaper::initTestCase()
{
    ProcessGroup::AdoptOrphans();
}

void TestOrphanReaper::reapsOrphansAndLeavesQProcessChildren()
{
    // The child leaves an orphan behind and ends with a code of its own. Its
    // output goes to a file: reading a pipe would let the QProcess see the
    // end.
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString output = dir.filePath(QStringLiteral("output.txt"));
    QProcess child;
    child.setStandardOutputFile(output);
    child.start(QStringLiteral(VORL_PROCESSTESTAPP), {"--orphan", "20000", "--exit", "3"});
    QVERIFY(child.waitForStarted());
    const pid_t leader = pid_t(child.processId());
    const QString self = QString::number(::getpid());
    QVERIFY(WaitFor([&]() { return StateOf(leader) == QStringLiteral("Z ") + self; }));
    QFile printed(output);
    QVERIFY(printed.open(QIODevice::ReadOnly));
    const QRegularExpressionMatch line =
        QRegularExpression(QStringLiteral("Orphan pid: (\\d+)")).match(QString::fromLatin1(printed.readAll()));
    QVERIFY(line.hasMatch());
    const pid_t orphan = pid_t(line.captured(1).toLong());
    // Adopted once its parent has gone; then ended here. It stays this
    // process's child until reaped, so its id names no other process.
    QVERIFY(WaitFor([&]() { return StateOf(orphan).endsWith(QLatin1Char(' ') + self); }));
    QCOMPARE(::kill(orphan, SIGKILL), 0);
    QVERIFY(WaitFor([&]() { return StateOf(orphan) == QStringLiteral("Z ") + self; }));

    // A process shows as a zombie once its main thread has ended, and can be
    // reaped only once all its threads have: the workbench sweeps again, and
    // so does the test (under ThreadSanitizer the orphan runs a thread of the
    // sanitizer's).
    QList<pid_t> reaped;
    QVERIFY(WaitFor([&]() {
        reaped += OrphanReaper::ReapEnded();
        return reaped.contains(orphan);
    }));
    QVERIFY(!reaped.contains(leader));
    QCOMPARE(StateOf(orphan), QString());
    QCOMPARE(StateOf(leader), QStringLiteral("Z ") + self);

    QVERIFY(child.waitForFinished());
    QCOMPARE(child.exitStatus(), QProcess::NormalExit);
    QCOMPARE(child.exitCode(), 3);
}

QTEST_GUILESS_MAIN(TestOrphanReaper)
#include "tst_orphanreaper.moc"
