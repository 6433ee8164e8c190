#include "importrun.h"

#include "tools/outputinformation.h"
#include "tools/pipeline.h"

#include <QElapsedTimer>
#include <QImage>

#include <memory>

namespace {

QString Sample(const QString& layout)
{
    return QStringLiteral(VORL_TESTDATA_DIR "/") + layout;
}

// The value of one "key: value" line of a stand-in's transform file.
QString StosValue(const QString& path, const QString& key)
{
    const QStringList lines = ReadText(path).split('\n');
    for (const QString& line : lines) {
        if (line.startsWith(key + ':'))
            return line.mid(key.size() + 1).trimmed();
    }
    return QString();
}

} // namespace

// The default pipeline, started as a user starts it, on every layout of the
// test data as the importer lays it out, with the stand-in programs of the
// tools directory: every step runs to its end, and each records the files it
// wrote, by their names, on every slice or section it ran for.
class TestLayoutPipelines : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void everyLayout_data();
    void everyLayout();

private:
    // Processes events until nothing runs, waits or steps; rethrows reports.
    void WaitForBatch();
    // The files, relative to the root, that `step` wrote for `node`.
    QStringList Expected(const ToolAlias* step, VolumeIndex* node, const QString& channel) const;
    // What `node` records of `step`, relative to the root.
    QStringList Recorded(const ToolAlias* step, VolumeIndex* node, const QString& channel) const;
    QString Relative(const QString& path) const;

    std::unique_ptr<VolumeFixture> fixture;
    QTemporaryDir logDir;
};

void TestLayoutPipelines::init()
{
    fixture = std::make_unique<VolumeFixture>();
    fixture->gui->Initialize();
    OutputInformation::Instance()->SetLogFile(logDir.filePath("log.txt"));
    ReportBoundary::ClearPending();
}

void TestLayoutPipelines::cleanup()
{
    fixture.reset();
    ReportBoundary::ClearPending();
}

void TestLayoutPipelines::WaitForBatch()
{
    QElapsedTimer timer;
    timer.start();
    VorlGui* gui = fixture->gui;
    while (gui->HasRunningTasks() || gui->QueuedTaskCount() > 0 || fixture->volume->GetPipeline()->IsRunning()) {
        if (timer.hasExpired(240000))
            throw QStringLiteral("the pipeline did not end in time");
        ReportBoundary::ProcessEvents(20);
    }
    ReportBoundary::ProcessEvents(0);
}

QString TestLayoutPipelines::Relative(const QString& path) const
{
    return fixture->Root().relativeFilePath(path);
}

QStringList TestLayoutPipelines::Expected(const ToolAlias* step, VolumeIndex* node, const QString& channel) const
{
    const QString dir = Relative(node->mosaicDir) + '/';
    const QString control = node->GetControl() ? node->GetControl()->name : QString();
    switch (step->aliasType.Type()) {
    case Tool::QV_FFT:
        return {dir + "base_id_1.mosaic"};
    case Tool::QV_REFINE_TRANSLATE:
        return {dir + "translate_id_1.mosaic"};
    case Tool::QV_REFINE_GRID:
        return {dir + "grid_id_1.mosaic"};
    // Without "-mask" no mask is written.
    case Tool::QV_ASSEMBLE:
        return {dir + channel + "_assembled_id_1.png"};
    case Tool::QV_STOS_BRUTE:
        return {node->name + '_' + control + "_brute_id_1.stos"};
    case Tool::QV_STOS_GRID:
        return {node->name + '_' + control + "_grid_id_1.stos"};
    // One task for the whole chain writes an image of each section.
    case Tool::QV_STOM:
        return {"stom_" + channel + '_' + node->name + "_id_1"};
    default:
        return {};
    }
}

QStringList TestLayoutPipelines::Recorded(const ToolAlias* step, VolumeIndex* node, const QString& channel) const
{
    QStringList paths;
    for (const QString& path : node->GetOutputPaths(step->aliasType, channel, true, false))
        paths << Relative(path);
    paths.sort();
    return paths;
}

void TestLayoutPipelines::everyLayout_data()
{
    QTest::addColumn<QStringList>("importArguments");

    // Twice where an import makes one section, so that sections register to
    // one another.
    const QString confocal = Sample("confocal");
    const QString zeiss = Sample("zeiss");
    QTest::newRow("zeiss self-test set") << QStringList{"-importDirs", zeiss, zeiss, "-importType", "Parse Filenames",
                                                        "-filenameFormat", "p{I}", "z{Z}", "c{C}"};
    QTest::newRow("confocal self-test set")
        << QStringList{"-importDirs", confocal, confocal, "-importType", "Parse Filenames"};
    for (const char* layout : {"autodoc-idoc", "autodoc-adoc/montage.adoc"}) {
        QTest::newRow(layout) << QStringList{"-importDirs", Sample(layout), Sample(layout), "-importType",
                                             "Autodoc Format"};
    }
    QTest::newRow("assembled") << QStringList{"-importDirs", Sample("assembled"), "-importType", "Assembled Images"};
    for (const char* layout : {"a1r-layout1", "a1r-layout2/export"}) {
        QTest::newRow(layout) << QStringList{"-importDirs", Sample(layout), Sample(layout), "-importType",
                                             "Nikon A1R Format (Not maintained)"};
    }
    for (const char* layout : {"zeiss-a", "zeiss-a-version", "zeiss-b"}) {
        QTest::newRow(layout) << QStringList{"-importDirs", Sample(layout), Sample(layout), "-importType",
                                             "Zeiss Format (Not maintained)"};
    }
}

void TestLayoutPipelines::everyLayout()
{
    QFETCH(QStringList, importArguments);
    Volume* volume = fixture->volume;
    QVERIFY(volume->New(fixture->Root().absolutePath()));
    const ImportRun import = RunImport(*fixture, this, importArguments);
    QVERIFY2(import.finished && import.status == QProcess::NormalExit, qPrintable(import.output));
    QVERIFY(volume->sections.size() >= 2);

    try {
        fixture->gui->actionRunPipeline->trigger();
        WaitForBatch();
    } catch (const QString& text) {
        qWarning("%s", ReadText(logDir.filePath("log.txt")).right(3000).toLocal8Bit().constData());
        QFAIL(qPrintable(text));
    }

    const QString channel = fixture->gui->GetSelectedChannels(false).value(0);
    QVERIFY(!channel.isEmpty());
    // The last section with the sections it is registered to, and those
    // theirs: where a tool that works over the whole chain runs.
    QList<VolumeIndex*> chain;
    for (VolumeIndex* section = volume->sections.last(); section; section = section->GetControl())
        chain.prepend(section);
    for (const ToolAlias* step : std::as_const(volume->GetPipeline()->aliasList)) {
        const Tool* tool = step->BaseTool();
        QList<VolumeIndex*> nodes = tool->controlCount < 0 ? chain : QList<VolumeIndex*>();
        for (Section* section : std::as_const(volume->sections)) {
            if (!tool->runOnSection)
                nodes += VolumeIndex::ToIndexList(section->slices);
            else if (section->GetControl() && tool->controlCount > 0)
                nodes << section;
        }
        for (VolumeIndex* node : std::as_const(nodes)) {
            const QString where = tool->name + " on " + node->name + ": ";
            const QStringList expected = Expected(step, node, channel);
            const QStringList recorded = Recorded(step, node, channel);
            QVERIFY2(recorded == expected,
                     qPrintable(where + recorded.join(' ') + " instead of " + expected.join(' ')));
            for (const QString& path : expected)
                QVERIFY2(QFileInfo(fixture->Root().absoluteFilePath(path)).size() > 0, qPrintable(where + path));
        }
    }

    // Each section registers its first slice to the last slice of the
    // section it is registered to, whose images the same command names.
    const QDir root = fixture->Root();
    for (Section* section : std::as_const(volume->sections)) {
        const Section* control = static_cast<Section*>(section->GetControl());
        if (!control)
            continue;
        const QString stos = root.absoluteFilePath(section->name + '_' + control->name + "_brute_id_1.stos");
        QCOMPARE(StosValue(stos, "control_input"),
                 Relative(control->slices.last()->mosaicDir) + "/translate_id_1.mosaic");
        QCOMPARE(StosValue(stos, "moving_input"),
                 Relative(section->slices.first()->mosaicDir) + "/translate_id_1.mosaic");
    }
    // The chain's images share one frame.
    QSize frame;
    for (const VolumeIndex* section : std::as_const(chain)) {
        const QImage image(root.absoluteFilePath("stom_" + channel + '_' + section->name + "_id_1"));
        QVERIFY(!image.isNull());
        if (frame.isEmpty())
            frame = image.size();
        QCOMPARE(image.size(), frame);
    }
}

QTEST_MAIN(TestLayoutPipelines)
#include "tst_layoutpipelines.moc"
