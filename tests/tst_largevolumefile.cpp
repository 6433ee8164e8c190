// A volume file larger than a later save may read back is refused at the
// open, in words that name the limit, and the volume open before stays open
// and saves as before: opened, every save, rename, delete and tool run would
// have taken it for a file that another window changed.
#include "volumefixture.h"

#include <QTest>

class TestLargeVolumeFile : public QObject
{
    Q_OBJECT

private slots:
    void refusedAtOpen();
};

void TestLargeVolumeFile::refusedAtOpen()
{
    VolumeFixture fixture;
    Volume* volume = fixture.volume;
    volume->CreateSection(QString());
    const QString small = fixture.Root().absoluteFilePath("small.VorlXml");
    volume->savePath = small;
    QVERIFY(volume->Save());

    // The same document with its end padded past the limit, as a hole that
    // takes no room on the disk.
    const QString large = fixture.Root().absoluteFilePath("large.VorlXml");
    QVERIFY(QFile::copy(small, large));
    const qint64 size = FileDoor::defaultReadLimit + 1;
    QVERIFY(QFile::resize(large, size));

    QString report;
    try {
        volume->OpenVolume(large);
    } catch (const QString& text) {
        report = text;
    }
    QCOMPARE(report, QStringLiteral("Cannot open %1: it holds 268435457 bytes, and a volume file may hold at most "
                                    "268435456 bytes (256 MiB).")
                         .arg(large));

    QCOMPARE(volume->savePath, small);
    QCOMPARE(volume->sections.size(), 1);
    volume->CreateSection(QString());
    QVERIFY(volume->Save());
    QVERIFY(FileDoor::ReadAll(small).contains("0002"));
}

QTEST_MAIN(TestLargeVolumeFile)
#include "tst_largevolumefile.moc"
