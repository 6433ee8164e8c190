// The self-test's cases in the orders its command line allows, repeated ones
// among them: each case starts on what it sets up itself, so every order
// passes, and none waits on a dialog that no one answers. What it clears of
// its data root spares a volume that another window holds there.
#include "door/volumelock.h"

#include <QCoreApplication>
#include <QDirIterator>
#include <QMap>
#include <QProcess>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

#include <cstdio>

#include <csignal>
#include <sys/types.h>

namespace {

// Set, the program holds the volume at this root, as a window does, until
// its input ends.
const char* const holdVariable = "VORL_HOLD_VOLUME";

QProcessEnvironment SelfTestEnvironment(const QString& dataRoot)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("QT_QPA_PLATFORM", "offscreen");
    environment.insert("VORL_TEST_DATA_ROOT", dataRoot);
    environment.insert("VORL_ZEISS_DATA_DIR", VORL_TESTDATA_DIR "/zeiss");
    environment.insert("VORL_CONFOCAL_DATA_DIR", VORL_TESTDATA_DIR "/confocal");
    environment.remove("VORL_STANDIN_FAULT");
    return environment;
}

// Every entry below `dir` by its path there, with a file's content ("(dir)"
// for a directory).
QMap<QString, QByteArray> Entries(const QString& dir)
{
    QMap<QString, QByteArray> entries;
    QDirIterator it(dir, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        QFile file(path);
        entries.insert(QDir(dir).relativeFilePath(path),
                       it.fileInfo().isDir() ? QByteArray("(dir)") : (file.open(QIODevice::ReadOnly) ? file.readAll()
                                                                                                    : "(unreadable)"));
    }
    return entries;
}

} // namespace

class TestSelfTestOrders : public QObject
{
    Q_OBJECT

private slots:
    void everyOrderPasses_data();
    void everyOrderPasses();
    void volumeHeldUnderTheDataRootStays_data();
    void volumeHeldUnderTheDataRootStays();
};

void TestSelfTestOrders::everyOrderPasses_data()
{
    QTest::addColumn<QStringList>("cases");
    QTest::newRow("index cases before the pipeline case")
        << QStringList{"AddRemoveVolumeIndices", "VolumeIndexUnitTests", "PipelineUnitTests"};
    QTest::newRow("the default order") << QStringList{"AddRemoveVolumeIndices", "PipelineUnitTests",
                                                      "VolumeIndexUnitTests"};
    QTest::newRow("a case twice") << QStringList{"AddRemoveVolumeIndices", "AddRemoveVolumeIndices"};
    QTest::newRow("one directory, three cases")
        << QStringList{"VolumeIndexUnitTests", "PipelineUnitTests", "VolumeIndexUnitTests"};
    QTest::newRow("an import twice") << QStringList{"ConfocalImport", "AddRemoveVolumeIndices", "ConfocalImport"};
}

void TestSelfTestOrders::everyOrderPasses()
{
    QFETCH(QStringList, cases);
    QTemporaryDir dataRoot;
    QProcess vorl;
    vorl.setProcessEnvironment(SelfTestEnvironment(dataRoot.path()));
    vorl.setProcessChannelMode(QProcess::MergedChannels);
    vorl.start(VORL_EXECUTABLE, cases);
    // Far longer than these cases take; the self-test's own watchdog would
    // wait five minutes on a dialog before it ends the run.
    if (!vorl.waitForFinished(150000)) {
        vorl.kill();
        vorl.waitForFinished();
        QFAIL(qPrintable("The self-test hung: " + QString::fromLocal8Bit(vorl.readAll())));
    }
    const QString output = QString::fromLocal8Bit(vorl.readAll());
    for (const QString& testCase : cases)
        QVERIFY2(output.contains("PASS   : Vorl::VorlTests::" + testCase + "()"), qPrintable(output));
    QVERIFY2(output.contains(QStringLiteral("Totals: %1 passed, 0 failed").arg(cases.size() + 2)), qPrintable(output));
    QCOMPARE(vorl.exitStatus(), QProcess::NormalExit);
    QCOMPARE(vorl.exitCode(), 0);
}

void TestSelfTestOrders::volumeHeldUnderTheDataRootStays_data()
{
    QTest::addColumn<QString>("directory");
    QTest::addColumn<QString>("refusingCase");
    // Before the cases, the directories are cleared and made afresh; after
    // them, all but "UnitTests" go.
    QTest::newRow("held before the run") << "Confocal" << "initTestCase";
    QTest::newRow("held while a case runs") << "Zeiss" << "cleanupTestCase";
}

// A workbench of another process holds a volume inside a directory that the
// self-test clears: the self-test refuses in words, naming the volume and its
// holder, and every entry of that directory stays by name and content. The
// other directories it clears at its end still go.
void TestSelfTestOrders::volumeHeldUnderTheDataRootStays()
{
    QFETCH(QString, directory);
    QFETCH(QString, refusingCase);
    QTemporaryDir dataRoot;
    const QDir root(dataRoot.path());
    const QString cleared = root.absoluteFilePath(directory);
    const QString heldRoot = cleared + "/held";
    const auto makeVolume = [&]() {
        QVERIFY(root.mkpath(directory + "/held/0001"));
        for (const auto& [name, content] : QList<QPair<QString, QByteArray>>{
                 {"held/held.VorlXml", "<Volume><Name>held</Name></Volume>\n"},
                 {"held/0001/0001.SectionXml", "<Section/>\n"},
                 {"notes.txt", "beside the volume\n"}}) {
            QFile file(cleared + "/" + name);
            QVERIFY(file.open(QIODevice::WriteOnly));
            QCOMPARE(file.write(content), qint64(content.size()));
        }
    };
    QProcess holder;
    const auto hold = [&]() {
        QProcessEnvironment holding = QProcessEnvironment::systemEnvironment();
        holding.insert(QString::fromLatin1(holdVariable), heldRoot);
        holder.setProcessEnvironment(holding);
        holder.start(QCoreApplication::applicationFilePath(), {});
        QByteArray said;
        while (!said.endsWith('\n')) {
            QVERIFY2(holder.waitForReadyRead(60000), said.constData());
            said += holder.readAllStandardOutput();
        }
        QCOMPARE(said, QByteArray("held\n"));
    };
    const auto release = qScopeGuard([&holder]() {
        holder.closeWriteChannel();
        if (holder.state() != QProcess::NotRunning && !holder.waitForFinished(60000))
            holder.kill();
    });

    QProcess vorl;
    vorl.setProcessEnvironment(SelfTestEnvironment(dataRoot.path()));
    vorl.setProcessChannelMode(QProcess::MergedChannels);
    QByteArray output;
    if (refusingCase == "initTestCase") {
        makeVolume();
        hold();
        vorl.start(VORL_EXECUTABLE, {"AddRemoveVolumeIndices"});
    } else {
        // The import case runs on its own directory. Once it has begun, the
        // self-test stands still while another window takes a volume in a
        // directory it made empty at its start.
        vorl.start(VORL_EXECUTABLE, {"ConfocalImport"});
        const QByteArray begun = "Test being run on volume located at:";
        while (!output.contains(begun)) {
            QVERIFY2(vorl.waitForReadyRead(150000), output.constData());
            output += vorl.readAll();
        }
        QCOMPARE(::kill(pid_t(vorl.processId()), SIGSTOP), 0);
        const auto resume = qScopeGuard([&vorl]() { ::kill(pid_t(vorl.processId()), SIGCONT); });
        QVERIFY(root.exists(directory));
        makeVolume();
        hold();
    }
    if (QTest::currentTestFailed())
        return;

    // The holder's record, as the refusal tells it.
    QMap<QString, QString> record;
    QFile lockFile(heldRoot + "/" + FileDoor::VolumeLock::FileName());
    QVERIFY(lockFile.open(QIODevice::ReadOnly));
    for (const QString& line : QString::fromUtf8(lockFile.readAll()).split('\n', Qt::SkipEmptyParts))
        record.insert(line.section('=', 0, 0), line.section('=', 1));
    lockFile.close();
    QCOMPARE(record.value("process"), QString::number(holder.processId()));
    const QMap<QString, QByteArray> before = Entries(cleared);

    if (!vorl.waitForFinished(150000)) {
        vorl.kill();
        vorl.waitForFinished();
        QFAIL(qPrintable("The self-test hung: " + QString::fromLocal8Bit(output + vorl.readAll())));
    }
    QCOMPARE(Entries(cleared), before);
    const QString said = QString::fromLocal8Bit(output + vorl.readAll());
    const QString refusal =
        QStringLiteral("The self-test removes nothing of %1: the volume %2 is open in another window (user %3 on host "
                       "%4, process %5, since %6).  Close that window, or give the self-test a data root of its own "
                       "(VORL_TEST_DATA_ROOT).")
            .arg(cleared, heldRoot, record.value("user"), record.value("host"), record.value("process"),
                 record.value("since"));
    QVERIFY2(said.contains("FAIL!  : Vorl::VorlTests::" + refusingCase + "() " + refusal), qPrintable(said));
    QCOMPARE(vorl.exitStatus(), QProcess::NormalExit);
    QVERIFY(vorl.exitCode() != 0);
    if (refusingCase == "cleanupTestCase") {
        QVERIFY2(said.contains("PASS   : Vorl::VorlTests::ConfocalImport()"), qPrintable(said));
        QCOMPARE(root.entryList(QDir::AllEntries | QDir::NoDotAndDotDot), (QStringList{"UnitTests", "Zeiss"}));
    }
}

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (qEnvironmentVariableIsSet(holdVariable)) {
        const FileDoor::VolumeLock lock{QDir(qEnvironmentVariable(holdVariable))};
        std::printf("%s\n", lock.Held() ? "held" : qPrintable(lock.WhyNot()));
        std::fflush(stdout);
        char line[64];
        while (std::fgets(line, sizeof line, stdin)) {
        }
        return 0;
    }
    TestSelfTestOrders test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_selftestorders.moc"
