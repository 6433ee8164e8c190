// A delete killed at random moments: a child process (this test program in
// its child mode) deletes a section whose directories hold many files of the
// user's, and is killed with SIGKILL. The next save, in a window opened
// anew, finishes what the delete began from the user's own record of it:
// the disk is then, by name and content, either as before the delete (the
// volume file still names the section) or as after a delete that ran to
// its end, and no record or work place is left.
#include "volumefixture.h"

#include "diskentries.h"
#include "killmoments.h"
#include "workbench/reportboundary.h"
#include "workbench/userdialogs.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QtTest>

#include <cstdio>

namespace {

const char* const childDir = "VORL_STOPPEDDELETE_DIR";
const QString volumeFileName = QStringLiteral("volume.VorlXml");
// Enough files that the removals, not the writes before them, take most of
// the delete's time.
const int userFiles = 800;

QString VolumeFile(const QString& dir)
{
    return QDir(dir).absoluteFilePath(volumeFileName);
}

// What the disk holds below `dir` by name and content, the volume file,
// which every save writes anew, left out.
QStringList Disk(const QString& dir)
{
    QStringList entries = DiskEntries(dir);
    entries.erase(std::remove_if(entries.begin(), entries.end(),
                                 [](const QString& entry) { return entry.startsWith(volumeFileName + ':'); }),
                  entries.end());
    return entries;
}

bool NamesSection(const QString& dir, const QString& name)
{
    QFile file(VolumeFile(dir));
    return file.open(QIODevice::ReadOnly) && file.readAll().contains("<Section name=\"" + name.toUtf8() + '"');
}

void AnswerEveryBox(QStringList* told)
{
    UserDialogs::SetHandler([told](const UserDialogs::Request& request) {
        if (request.kind != UserDialogs::Request::QUESTION)
            told->append(request.text);
        UserDialogs::Answer answer;
        answer.button = QMessageBox::Yes;
        return answer;
    });
}

// The child: opens the volume in `dir` and deletes section 0002; says
// "ready" before the delete and "done <ms>" after it.
int RunChild(const QString& dir)
{
    VolumeFixture fixture;
    QStringList told;
    AnswerEveryBox(&told);
    Volume* volume = fixture.volume;
    if (!volume->OpenVolume(VolumeFile(dir)) || !volume->FindSection(QStringLiteral("0002")))
        return 2;
    std::printf("ready\n");
    std::fflush(stdout);
    QElapsedTimer timer;
    timer.start();
    try {
        volume->RemoveSection(volume->FindSection(QStringLiteral("0002")), true);
    } catch (const QString& text) {
        std::printf("error: %s\n", qPrintable(text));
        return 3;
    }
    std::printf("done %lld\n", timer.elapsed());
    std::fflush(stdout);
    return told.isEmpty() ? 0 : 4;
}

} // namespace

class TestStoppedDeletes : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void killedDeleteIsFinishedByTheNextSave();

private:
    // A copy of the saved volume.
    QString Fresh(const QString& name);
    // Starts the child on `dir` and waits until it is ready.
    void Start(QProcess& child, const QString& dir);

    QTemporaryDir work;
    QString saved;
    // What boxes and reports said.
    QStringList told;
};

void TestStoppedDeletes::initTestCase()
{
    AnswerEveryBox(&told);
    saved = work.filePath(QStringLiteral("saved"));
    VolumeFixture fixture(saved);
    fixture.gui->Initialize();
    Volume* volume = fixture.volume;
    QVERIFY(volume->New(saved));
    for (const QString& name : {QStringLiteral("0001"), QStringLiteral("0002")}) {
        Section* section = volume->CreateSection(name);
        volume->CreateSlice(section, QString());
        VolumeFixture::WriteFile(QDir(section->mosaicDir).absoluteFilePath(QStringLiteral("results.csv")),
                                 "the results of " + name.toUtf8());
    }
    // The section's raw images and its slice's, files of the user's in
    // directories of the section's own.
    for (const QString& directory : {QStringLiteral("0002"), QStringLiteral("0002-0001")}) {
        for (int i = 0; i < userFiles; ++i) {
            VolumeFixture::WriteFile(QDir(saved).absoluteFilePath(QStringLiteral("%1/raw%2.tif").arg(directory).arg(i)),
                                     QByteArray::number(i));
        }
    }
    volume->savePath = VolumeFile(saved);
    QVERIFY(volume->Save());
    QCOMPARE(told, QStringList());
}

QString TestStoppedDeletes::Fresh(const QString& name)
{
    const QString dir = work.filePath(name);
    VolumeFixture::CopyTree(saved, dir);
    return dir;
}

void TestStoppedDeletes::Start(QProcess& child, const QString& dir)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(childDir, dir);
    child.setProcessEnvironment(environment);
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.start(QCoreApplication::applicationFilePath(), {});
    QVERIFY(child.waitForStarted());
    while (!child.canReadLine())
        QVERIFY2(child.waitForReadyRead(60000), "the child never became ready");
    QCOMPARE(child.readLine().trimmed(), QByteArray("ready"));
}

void TestStoppedDeletes::killedDeleteIsFinishedByTheNextSave()
{
    const QStringList before = Disk(saved);
    QVERIFY(before.contains(QStringLiteral("0002/raw7.tif: 7")));

    // A delete left to its end: the state it leaves, and how long it lasts.
    const QString whole = Fresh(QStringLiteral("whole"));
    QProcess unkilled;
    Start(unkilled, whole);
    QVERIFY(unkilled.waitForFinished(60000));
    const QByteArray output = unkilled.readAll();
    QVERIFY2(output.startsWith("done "), output.constData());
    QCOMPARE(unkilled.exitCode(), 0);
    const QStringList after = Disk(whole);
    QVERIFY(!after.contains(QStringLiteral("0002: directory")));
    QVERIFY(after.contains(QStringLiteral("0001/results.csv: the results of 0001")));
    QCOMPARE(VolumeFixture::HiddenEntries(whole), QStringList());
    KillMoments moments(73u, "done");
    QVERIFY(moments.Measure(output));

    // Until some kills came after the volume file let the section go and
    // before its directories were gone.
    int stoppedMidway = 0;
    for (int round = 0; round < 24 && stoppedMidway < 2; ++round) {
        const QString dir = Fresh(QStringLiteral("round%1").arg(round));
        QProcess child;
        Start(child, dir);
        moments.WaitForMoment();
        child.kill();
        child.waitForFinished(60000);
        moments.Killed(child.readAll());
        const bool named = NamesSection(dir, QStringLiteral("0002"));
        if (!named && QFileInfo::exists(QDir(dir).absoluteFilePath(QStringLiteral("0002"))))
            ++stoppedMidway;

        told.clear();
        {
            VolumeFixture fixture;
            fixture.gui->Initialize();
            ReportBoundary::ClearPending();
            try {
                QVERIFY(fixture.volume->OpenVolume(VolumeFile(dir)));
                QVERIFY(fixture.volume->Save());
                ReportBoundary::RethrowPending();
            } catch (const QString& text) {
                told.append(text);
            }
            QCOMPARE(fixture.volume->FindSection(QStringLiteral("0002")) != nullptr, named);
        }
        const QString where = QStringLiteral("round %1, the section %2 named").arg(round).arg(named ? "still" : "no longer");
        QVERIFY2(told.isEmpty(), qPrintable(where + QStringLiteral(": ") + told.join('\n')));
        const QStringList found = Disk(dir);
        const QStringList& expected = named ? before : after;
        QStringList differences;
        for (const QString& entry : found) {
            if (!expected.contains(entry))
                differences.append(QStringLiteral("found ") + entry);
        }
        for (const QString& entry : expected) {
            if (!found.contains(entry))
                differences.append(QStringLiteral("missing ") + entry);
        }
        QVERIFY2(differences.isEmpty(), qPrintable(where + QStringLiteral(": ") + differences.mid(0, 10).join('\n')));
        QVERIFY2(VolumeFixture::HiddenEntries(dir).isEmpty(), qPrintable(where + QStringLiteral(": ") + VolumeFixture::HiddenEntries(dir).join(' ')));
        QDir(dir).removeRecursively();
    }
    qInfo("%s; %d stopped midway", qPrintable(moments.Summary()), stoppedMidway);
    QVERIFY2(stoppedMidway > 0, qPrintable(moments.Summary()));
}

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    if (qEnvironmentVariableIsSet(childDir))
        return RunChild(qEnvironmentVariable(childDir));
    TestStoppedDeletes test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_stoppeddeletes.moc"
