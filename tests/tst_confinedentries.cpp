#include "door/confinedentries.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <sys/stat.h>

// What the paths of a volume file name below the volume root, whether the
// reader walks them itself or helpers walked them ahead of it: the same
// answers, the same refusals.
class TestConfinedEntries : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void pathsBelowTheRoot_data();
    void pathsBelowTheRoot();
    void walkedAheadAskedInAnyOrder();

private:
    QTemporaryDir outside;
    QTemporaryDir volume;
};

namespace {

// What the reader answers for `relative`: the type and the path relative to
// the root, or "refused".
QString Answer(ConfinedEntries& entries, const QDir& root, const QString& relative)
{
    try {
        ConfinedEntries::Type type = ConfinedEntries::MISSING;
        const QString path = entries.ConfineRelative(relative, &type);
        static const char* names[] = {"missing", "directory", "file", "other"};
        return QString(names[type]) + " " + root.relativeFilePath(path);
    } catch (const QString&) {
        return "refused";
    }
}

void Touch(const QString& path)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
}

} // namespace

void TestConfinedEntries::initTestCase()
{
    const QDir root(volume.path());
    QVERIFY(root.mkpath("0001-0001"));
    Touch(root.absoluteFilePath("0001-0001/0001-0001.SliceXml"));
    Touch(root.absoluteFilePath("plain"));
    QVERIFY(::mkfifo(QFile::encodeName(root.absoluteFilePath("0001-0001/pipe")).constData(), 0600) == 0);
    Touch(QDir(outside.path()).absoluteFilePath("secret.SliceXml"));
    QVERIFY(QFile::link(outside.path(), root.absoluteFilePath("out")));
    QVERIFY(QFile::link(root.absoluteFilePath("0001-0001"), root.absoluteFilePath("in")));
}

void TestConfinedEntries::pathsBelowTheRoot_data()
{
    QTest::addColumn<QString>("relative");
    QTest::addColumn<QString>("answer");
    const QList<QPair<const char*, QPair<QString, QString>>> cases = {
        {"slice index file", {"0001-0001/0001-0001.SliceXml", "file 0001-0001/0001-0001.SliceXml"}},
        {"slice directory", {"0001-0001", "directory 0001-0001"}},
        {"dot parts cleaned", {"./0001-0001/./0001-0001.SliceXml", "file 0001-0001/0001-0001.SliceXml"}},
        {"missing entry", {"0001-0001/none.SliceXml", "missing 0001-0001/none.SliceXml"}},
        {"missing directory", {"none/0001-0001.SliceXml", "missing none/0001-0001.SliceXml"}},
        {"file on the way", {"plain/0001-0001.SliceXml", "missing plain/0001-0001.SliceXml"}},
        {"neither file nor directory", {"0001-0001/pipe", "other 0001-0001/pipe"}},
        {"link inside the root", {"in/0001-0001.SliceXml", "file in/0001-0001.SliceXml"}},
        {"link out of the root", {"out/secret.SliceXml", "refused"}},
        {"climbing out", {"../secret.SliceXml", "refused"}},
        {"absolute", {QDir(outside.path()).absoluteFilePath("secret.SliceXml"), "refused"}},
    };
    for (const bool ahead : {false, true}) {
        for (const auto& row : cases) {
            QTest::addRow("%s, %s", row.first, ahead ? "walked ahead" : "walked by the reader")
                << row.second.first << row.second.second;
        }
    }
}

void TestConfinedEntries::pathsBelowTheRoot()
{
    QFETCH(QString, relative);
    QFETCH(QString, answer);
    const QDir root(volume.path());
    ConfinedEntries entries(root);
    if (QByteArray(QTest::currentDataTag()).endsWith("ahead")) {
        if (QThread::idealThreadCount() < 2)
            QSKIP("Paths are walked ahead only with a second processor.");
        const QString file = QString("<Volume><Section path=\"%1\"><Slice path=\"%1\"/></Section></Volume>")
                                 .arg(relative.toHtmlEscaped());
        entries.Prefetch(file.toUtf8());
        // Long enough for the helpers to have walked the path; should they
        // not have, the reader walks it itself and the answer is the same.
        QThread::msleep(50);
    }
    QCOMPARE(Answer(entries, root, relative), answer);
    // Asked again, as a second slice naming the same path would.
    QCOMPARE(Answer(entries, root, relative), answer);
}

// Many paths of a volume file, walked ahead, and asked for against the
// file's order and more than once: each answer is the one the reader finds
// walking the path itself.
void TestConfinedEntries::walkedAheadAskedInAnyOrder()
{
    if (QThread::idealThreadCount() < 2)
        QSKIP("Paths are walked ahead only with a second processor.");
    const QDir root(volume.path());
    QStringList paths;
    for (int i = 1; i <= 40; ++i) {
        const QString name = QString("%1-0001").arg(i, 4, 10, QChar('0'));
        // Some directories missing, some index files missing.
        if (i % 3)
            QVERIFY(root.mkpath(name));
        if (i % 3 && i % 4)
            Touch(root.absoluteFilePath(name + "/" + name + ".SliceXml"));
        paths << name + "/" + name + ".SliceXml" << name;
    }
    paths << "0001-0001/pipe" << "plain" << "plain/x.SliceXml" << "in/0001-0001.SliceXml" << "out/secret.SliceXml"
          << "in" << "out" << "none";
    QString file = "<Volume>";
    for (const QString& path : std::as_const(paths))
        file += QString("<Slice path=\"%1\"/>").arg(path);
    ConfinedEntries ahead(root);
    ahead.Prefetch((file + "</Volume>").toUtf8());
    QThread::msleep(100);
    ConfinedEntries alone(root);
    for (int round = 0; round < 2; ++round) {
        for (qsizetype i = paths.size() - 1; i >= 0; --i)
            QCOMPARE(Answer(ahead, root, paths.at(i)), Answer(alone, root, paths.at(i)));
    }
}

QTEST_MAIN(TestConfinedEntries)
#include "tst_confinedentries.moc"
