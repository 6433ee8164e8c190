// The pipeline file that every window on a volume saves: a save writes this
// window's pipeline only where the window changed it, and never over the
// pipeline another window saved since this one read the file; the rest of
// the save goes on without it, which stays unsaved and says so.
#include "volumefixture.h"

#include "door/volumelock.h"
#include "tools/pipeline.h"
#include "workbench/reportboundary.h"
#include "workbench/userdialogs.h"

#include <QApplication>
#include <QProcess>
#include <QTest>
#include <QXmlStreamReader>

#include <cstdio>
#include <memory>

namespace {

// The steps of the built-in pipeline, as "type:id".
const QStringList builtIn{"1:1", "2:1", "3:1", "5:1", "6:1", "7:1", "9:1"};
// Those the other window keeps: it takes out the first two.
const QStringList othersSteps{"3:1", "5:1", "6:1", "7:1", "9:1"};

QStringList Steps(const Pipeline* pipeline)
{
    QStringList steps;
    for (const ToolAlias* step : pipeline->aliasList)
        steps.append(QStringLiteral("%1:%2").arg(step->aliasType.Type()).arg(step->aliasType.Id()));
    return steps;
}

// The steps a pipeline file holds, in its order.
QStringList StepsInFile(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {QStringLiteral("no file")};
    QStringList steps;
    QXmlStreamReader reader(&file);
    while (reader.readNextStartElement()) {
        if (reader.name() == QLatin1String("Tool")) {
            steps.append(reader.attributes().value(QLatin1String("type")).toString() + QLatin1Char(':')
                         + reader.attributes().value(QLatin1String("id")).toString());
            reader.skipCurrentElement();
        }
    }
    return steps;
}

// The other window, a workbench of its own on the same volume file: it takes
// the first two steps out of its pipeline, with `addSection` adds a section,
// and saves.
int OtherWindow(const QString& path, bool addSection)
{
    VolumeFixture fixture;
    fixture.gui->Initialize();
    Volume* volume = fixture.volume;
    if (!volume->OpenVolume(path))
        return 1;
    Pipeline* pipeline = volume->GetPipeline();
    pipeline->RemoveAlias(0);
    pipeline->RemoveAlias(0);
    if (addSection)
        volume->CreateSection(QString());
    return volume->Save() ? 0 : 2;
}

} // namespace

class TestSharedPipelineFile : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void saveKeepsTheOtherWindowsPipeline_data();
    void saveKeepsTheOtherWindowsPipeline();

private:
    QString File() const { return fixture->Root().absoluteFilePath(QStringLiteral("volume.VorlXml")); }
    QString PipelineFile() const { return fixture->Root().absoluteFilePath(QStringLiteral("VorlPipeline.xml")); }
    QString Refusal() const;

    std::unique_ptr<VolumeFixture> fixture;
    Volume* volume = nullptr;
    QString savePath;
};

void TestSharedPipelineFile::init()
{
    fixture = std::make_unique<VolumeFixture>(QStringLiteral("volume"));
    fixture->gui->Initialize();
    volume = fixture->volume;
    savePath = File();
    UserDialogs::SetHandler([this](const UserDialogs::Request&) {
        UserDialogs::Answer reply;
        reply.path = savePath;
        return reply;
    });
    ReportBoundary::ClearPending();
}

void TestSharedPipelineFile::cleanup()
{
    UserDialogs::SetHandler({});
    fixture.reset();
}

QString TestSharedPipelineFile::Refusal() const
{
    return QStringLiteral("The pipeline file %1 was changed on disk since this window read or wrote it, perhaps by "
                          "another window on the same volume.  Nothing was written to it, and this window keeps its "
                          "pipeline as it is: export the pipeline to keep it in a file of its own, or import %1 to "
                          "take the pipeline the file holds now (this window's pipeline is then replaced).")
        .arg(QDir::toNativeSeparators(PipelineFile()));
}

void TestSharedPipelineFile::saveKeepsTheOtherWindowsPipeline_data()
{
    // With a section added, the other window's save changes the volume file
    // too: this window is stale and saves under another name.
    QTest::addColumn<bool>("stale");
    QTest::newRow("the volume file as this window read it") << false;
    QTest::newRow("a stale window's Save As") << true;
}

// Window B takes two steps out of the pipeline and saves; this window, opened
// before, saves a change of its own: B's pipeline stays. A pipeline this
// window changed too is not written over B's: the rest is saved, the
// pipeline stays unsaved and the volume changed, and the window says so.
void TestSharedPipelineFile::saveKeepsTheOtherWindowsPipeline()
{
    QFETCH(bool, stale);
    QVERIFY(volume->New(fixture->Root().absolutePath()));
    Section* section = volume->CreateSection(QString());
    QVERIFY(volume->Save());
    QCOMPARE(StepsInFile(PipelineFile()), builtIn);

    QProcess other;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("VORL_PIPELINE_WINDOW"), File());
    if (stale)
        environment.insert(QStringLiteral("VORL_PIPELINE_WINDOW_SECTION"), QStringLiteral("1"));
    other.setProcessEnvironment(environment);
    other.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    other.start(QCoreApplication::applicationFilePath(), {});
    QVERIFY(other.waitForFinished(60000));
    QCOMPARE(other.exitCode(), 0);
    QCOMPARE(StepsInFile(PipelineFile()), othersSteps);

    // A change of the volume alone: the pipeline, unchanged here, is not
    // written back. The stale window saves under other names.
    if (stale)
        savePath = fixture->Root().absoluteFilePath(QStringLiteral("mine.VorlXml"));
    VolumeFixture::AddRun(section, AliasType(3, 1));
    QVERIFY(stale ? volume->SaveAs() : volume->Save());
    QCOMPARE(StepsInFile(PipelineFile()), othersSteps);
    QVERIFY(!volume->dirty);

    // A pipeline changed here too: the rest is saved, the pipeline is not.
    Pipeline* pipeline = volume->GetPipeline();
    pipeline->RemoveAlias(int(pipeline->aliasList.size()) - 1);
    const QStringList changedHere = builtIn.mid(0, builtIn.size() - 1);
    VolumeFixture::AddRun(section, AliasType(5, 1));
    if (stale)
        savePath = fixture->Root().absoluteFilePath(QStringLiteral("mine2.VorlXml"));
    try {
        stale ? volume->SaveAs() : volume->Save();
        QFAIL("wrote over the other window's pipeline");
    } catch (const QString& text) {
        QCOMPARE(text, QStringLiteral("The volume was saved without its pipeline, which stays unsaved here.  ")
                           + Refusal());
    }
    QCOMPARE(StepsInFile(PipelineFile()), othersSteps);
    QCOMPARE(Steps(volume->GetPipeline()), changedHere);
    QVERIFY(volume->dirty);
    // The file written is the volume's now.
    QCOMPARE(volume->savePath, savePath);
    QFile saved(volume->savePath);
    QVERIFY(saved.open(QIODevice::ReadOnly));
    QVERIFY(saved.readAll().contains("<Tool id=\"1\" type=\"5\" channels=\"C01\"/>"));

    // Importing another file there, or exporting onto it, is refused too;
    // importing the file itself takes what it holds, and a change made from
    // there is saved.
    const QString exported = fixture->Root().absoluteFilePath(QStringLiteral("exported.xml"));
    QVERIFY(volume->ExportPipeline(exported));
    try {
        volume->ImportPipeline(exported);
        QFAIL("imported over the other window's pipeline");
    } catch (const QString& text) {
        QCOMPARE(text, Refusal());
    }
    try {
        volume->ExportPipeline(PipelineFile());
        QFAIL("exported over the other window's pipeline");
    } catch (const QString& text) {
        QCOMPARE(text, Refusal());
    }
    QCOMPARE(StepsInFile(PipelineFile()), othersSteps);
    QVERIFY(volume->ImportPipeline(PipelineFile()));
    QCOMPARE(Steps(volume->GetPipeline()), othersSteps);
    volume->GetPipeline()->RemoveAlias(0);
    QVERIFY(volume->Save());
    QCOMPARE(StepsInFile(PipelineFile()), othersSteps.mid(1));
    QVERIFY(!volume->dirty);
}

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    // The other window stands for a writer that takes no lock (another host,
    // another program): only the checks each write makes keep it off what
    // this window saved, and those are what these tests try.
    FileDoor::VolumeLock::SetTakenHere(false);
    if (qEnvironmentVariableIsSet("VORL_PIPELINE_WINDOW")) {
        return OtherWindow(qEnvironmentVariable("VORL_PIPELINE_WINDOW"),
                           qEnvironmentVariableIsSet("VORL_PIPELINE_WINDOW_SECTION"));
    }
    TestSharedPipelineFile test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}
#include "tst_sharedpipelinefile.moc"
