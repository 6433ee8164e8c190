// A write that finds the disk full names the file it could not write: a
// save writes the volume file, the pipeline file and index files, and a bare
// "No space left on device" leaves the user to guess which of them, and
// where.
#include "fulldisk.h"
#include "volumefixture.h"

#include "tools/pipeline.h"
#include "workbench/reportboundary.h"

#include <QApplication>
#include <QLineEdit>
#include <QTest>

#include <cstring>
#include <memory>

class TestFullDiskNames : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void theFileIsNamed_data();
    void theFileIsNamed();

private:
    std::unique_ptr<FullDisk> disk;
    std::unique_ptr<VolumeFixture> fixture;
};

namespace {

enum Change { VOLUME_NAME, PIPELINE, INDEX_FILE, EXPORT };

} // namespace

void TestFullDiskNames::init()
{
    disk = std::make_unique<FullDisk>();
    const QString problem = disk->Mount();
    if (!problem.isEmpty())
        QSKIP(qPrintable(problem));
    fixture = std::make_unique<VolumeFixture>(disk->Path() + QStringLiteral("/volume"));
    fixture->gui->Initialize();
    QVERIFY(fixture->volume->New(fixture->Root().absolutePath()));
    fixture->volume->CreateSection(QStringLiteral("0001"));
    fixture->volume->savePath = fixture->Root().absoluteFilePath(QStringLiteral("v.VorlXml"));
    QVERIFY(fixture->volume->Save());
}

void TestFullDiskNames::cleanup()
{
    fixture.reset();
    if (disk)
        disk->Unmount();
    disk.reset();
}

void TestFullDiskNames::theFileIsNamed_data()
{
    QTest::addColumn<int>("change");
    // The file that cannot be written, in the volume's root.
    QTest::addColumn<QString>("file");
    // How the report starts, "%1" standing for that file.
    QTest::addColumn<QString>("start");
    QTest::newRow("the volume file") << int(VOLUME_NAME) << "v.VorlXml" << "Cannot open file for saving: %1: ";
    QTest::newRow("the pipeline file") << int(PIPELINE) << "VorlPipeline.xml" << "Cannot open file for saving: %1: ";
    QTest::newRow("an index file") << int(INDEX_FILE) << "0001/0001.SectionXml"
                                   << "Cannot open file: %1, the index file of 0001: ";
    QTest::newRow("an exported pipeline") << int(EXPORT) << "exported.xml" << "Cannot open file for saving: %1: ";
}

void TestFullDiskNames::theFileIsNamed()
{
    QFETCH(int, change);
    QFETCH(QString, file);
    QFETCH(QString, start);
    Volume* volume = fixture->volume;
    // Each change writes the one file.
    if (change == VOLUME_NAME) {
        fixture->gui->volumeNameEdit->setText(QStringLiteral("Another name"));
    } else if (change == PIPELINE) {
        Pipeline* pipeline = volume->GetPipeline();
        QVERIFY(!pipeline->aliasList.isEmpty());
        pipeline->RemoveAlias(0);
    } else if (change == INDEX_FILE) {
        // The volume file lists the run, not its outputs: saved with one
        // output, the run's second one changes the index file alone.
        ToolData output;
        output.type = QStringLiteral("mosaic");
        output.name = QStringLiteral("Mosaic");
        output.value = QVariant::fromValue(VorlPath{QStringLiteral("IndexDir:first.mosaic")});
        Section* section = volume->sections[0];
        section->RecordRun(AliasType(3, 1), {{QStringLiteral("C01"), {output}}});
        QVERIFY(volume->Save());
        output.value = QVariant::fromValue(VorlPath{QStringLiteral("IndexDir:second.mosaic")});
        section->RecordRun(AliasType(3, 1), {{QStringLiteral("C01"), {output}}});
    }
    QVERIFY(disk->Fill(0));

    const QString path = fixture->Root().absoluteFilePath(file);
    QString report;
    try {
        if (change == EXPORT)
            volume->ExportPipeline(path);
        else
            volume->Save();
    } catch (const QString& text) {
        report = text;
    }
    QCOMPARE(report, start.arg(path) + QString::fromLocal8Bit(std::strerror(ENOSPC)));
}

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    TestFullDiskNames test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_fulldisknames.moc"
