/*
 * Covers how volume nodes (sections and slices) save to their own index files, and how the volume
 * file summarises them. A node can be known from the summary alone, its tool runs and valid
 * directories, and stays unread until EnsureLoaded or a call that needs the index file reads it,
 * keeping what was recorded in memory in the meantime. Reading throws on files that break the
 * format or point outside the volume, keeps a file it cannot parse as it is, and reports that
 * later through ReportBoundary. Runs that the open volume file does not list are set aside and
 * written back on save. PendingReport runs the event loop and rethrows what ReportBoundary queued,
 * which is how these tests see reports delivered after an operation.
 */
#include "volumefixture.h"

#include "volume/errorstring.h"
#include "volume/xmltext.h"
#include "workbench/reportboundary.h"

#include <QTest>
#include <QXmlStreamReader>

#include <memory>

// Index files of volume nodes, their lazy reading, and the per-node summary
// that the volume file carries.
class TestIndexFiles : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void emptySection();
    void summaryThenIndexFile();
    void rereadReplacesOutputs();
    void firstReadKeepsOutputsRecordedBefore();
    void noAliasIdRoundTrip();
    void validDirectoriesReplaced();
    void badIndexFiles_data();
    void badIndexFiles();
    void strayDirectoriesAreNotFollowed_data();
    void strayDirectoriesAreNotFollowed();
    void saveRecreatesSectionDirectoryOnly();
    void malformedIndexFileKeptAsItIs();
    void unlistedRunsKeptAsideAndWrittenBack();

private:
    // Writes the node's summary into a document and reads it into `target`.
    static void CopySummary(VolumeIndex* source, VolumeIndex* target);
    static QString ReadAll(const QString& path);
    // The report delivered after the operations so far, once events ran.
    static QString PendingReport();

    std::unique_ptr<VolumeFixture> fixture;
};

void TestIndexFiles::init()
{
    fixture = std::make_unique<VolumeFixture>();
    // Tool 3 is registered for every test because the runs here use AliasType(3, ...), and its
    // alias 1 is what outputs are tied to.
    fixture->AddTool(3, "Grid Refinement");
}

void TestIndexFiles::cleanup()
{
    fixture.reset();
}

QString TestIndexFiles::ReadAll(const QString& path)
{
    QFile file(path);
    // The open result is not checked; a file that cannot be opened reads back as an empty string.
    file.open(QIODevice::ReadOnly);
    return QString::fromUtf8(file.readAll());
}

QString TestIndexFiles::PendingReport()
{
    // Reports are delivered after the event loop runs, so events are processed before the pending
    // one is rethrown and turned into text; an empty result means nothing was pending.
    QCoreApplication::processEvents();
    try {
        ReportBoundary::RethrowPending();
    } catch (const QString& text) {
        return text;
    }
    return QString();
}

void TestIndexFiles::CopySummary(VolumeIndex* source, VolumeIndex* target)
{
    XmlText writer;
    writer.StartElement("Summary");
    // The summary is written the way the volume file carries it and then parsed back, so the
    // target learns only what the summary holds and nothing from the index file.
    StoredVolumeFile::WriteSummary(writer, source->validDirectories, source->SummaryRuns());
    QXmlStreamReader reader(writer.Document(QString()));
    // Tool and ValidDirectories elements go to the target's readers; continue steps into the
    // Summary wrapper so its children are visited, and any other element is skipped.
    while (reader.readNextStartElement()) {
        const QString name = reader.name().toString().toLower();
        if (name == "tool")
            target->ReadToolSummary(reader);
        else if (name == "validdirectories")
            target->ReadValidDirectories(reader);
        else if (name == "summary")
            continue;
        reader.skipCurrentElement();
    }
}

void TestIndexFiles::emptySection()
{
    Section* section = fixture->AddSection("0001");
    XmlText writer;
    section->WriteXml(writer);
    // The volume-side entry holds only the default run, tool 0 of type 0, with an empty channels
    // attribute.
    QCOMPARE(writer.Document(QString()),
             QByteArray("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                        "<Section name=\"0001\" path=\"0001/0001.SectionXml\" control=\"None\">\n"
                        "    <Tool id=\"0\" type=\"0\" channels=\"\"/>\n"
                        "</Section>\n"));
    // The index file records the same run without channels and with no Channel elements, names the
    // section's own directory as IndexDir, and leaves VolumeDir empty.
    const QString file = ReadAll(section->savePath);
    QVERIFY(file.contains("<Tool id=\"0\" type=\"0\"/>"));
    QVERIFY(!file.contains("<Channel"));
    QVERIFY(file.contains("<IndexDir>0001</IndexDir>"));
    QVERIFY2(file.contains("<VolumeDir></VolumeDir>"), qPrintable(file));
}

void TestIndexFiles::summaryThenIndexFile()
{
    Section* section = fixture->AddSection("0001");
    ToolData output;
    output.type = "mosaic";
    output.name = "Mosaic";
    output.value = QVariant::fromValue(VorlPath{"IndexDir:grid.mosaic"});
    output.SetAlias(Tool::GetTool(3)->GetAlias(1));
    // Run (3, 1) gets one output on C01 and none on C02; toolsRun already holds the default run at
    // index 0, so this run sits at index 1.
    section->RecordRun(AliasType(3, 1), {{"C01", {output}}, {"C02", {}}});
    section->AddValidDirectories("C01", {"001"});
    section->Save();

    Section reread("0001");
    reread.savePath = section->savePath;
    // From the summary alone the copy knows both channels and the valid directory, but no output
    // values yet, and it is still unread.
    CopySummary(section, &reread);
    QCOMPARE(reread.toolsRun.size(), 2);
    QVERIFY(reread.toolsRun.at(1).outputValues.value("C01").isEmpty());
    QVERIFY(reread.toolsRun.at(1).outputValues.contains("C02"));
    QVERIFY(reread.HasValidDirectory("C01", "001"));
    QVERIFY(!reread.loaded);

    // GetOutputs is what triggers the read of the index file.
    const QList<ToolData> outputs = reread.GetOutputs(AliasType(3, 1), "C01", false);
    QVERIFY(reread.loaded);
    QCOMPARE(outputs.size(), 1);
    // The output recorded as grid.mosaic comes back from the index file as grid_id_1.mosaic.
    QCOMPARE(VorlPath::Of(outputs.first().value), QString("IndexDir:grid_id_1.mosaic"));
    QCOMPARE(reread.mosaicDir, section->mosaicDir);
    // Reading also sets mosaicDir to the original's and rootDir to the volume root.
    QCOMPARE(reread.rootDir, fixture->Root().absolutePath());
}

void TestIndexFiles::rereadReplacesOutputs()
{
    Section* section = fixture->AddSection("0001");
    ToolData output;
    output.type = "mosaic";
    output.name = "Mosaic";
    output.value = QString("x");
    section->RecordRun(AliasType(3, 0), {{"C01", {output}}});
    section->Save();
    // Reading twice must replace the run's outputs rather than append to them: C01 still has a
    // single output afterwards.
    for (int read = 0; read < 2; ++read) {
        section->loaded = false;
        section->EnsureLoaded();
    }
    QCOMPARE(section->toolsRun.at(1).outputValues.value("C01").size(), 1);
}

void TestIndexFiles::firstReadKeepsOutputsRecordedBefore()
{
    Section* section = fixture->AddSection("0001");
    ToolAlias* alias = Tool::GetTool(3)->GetAlias(1);
    ToolData output;
    output.type = "mosaic";
    output.name = "Mosaic";
    output.value = QVariant::fromValue(VorlPath{"IndexDir:grid.mosaic"});
    output.SetAlias(alias);
    section->RecordRun(alias->aliasType, {{"C01", {output}}});
    section->Save();

    // The same run recorded again while the file is unread, plus a new output.
    Section reread("0001");
    reread.savePath = section->savePath;
    ToolData extra = output;
    extra.name = "Extra";
    reread.RecordRun(alias->aliasType, {{"C01", {output, extra}}});
    // The run recorded before the first read survives it: C01 ends with the two outputs given in
    // memory, not the file's one and not three.
    reread.EnsureLoaded();
    const QList<ToolData> outputs = reread.toolsRun.at(1).outputValues.value("C01");
    QCOMPARE(outputs.size(), 2);
    QCOMPARE(outputs.at(1).name, QString("Extra"));
}

void TestIndexFiles::noAliasIdRoundTrip()
{
    Section* section = fixture->AddSection("0001");
    // Alias id -1 is written as id="-1" and, after a summary round trip, is found again at index
    // 1.
    section->RecordRun(AliasType(3, -1), {{"C01", {}}});
    section->Save();
    QVERIFY(ReadAll(section->savePath).contains("<Tool id=\"-1\" type=\"3\"/>"));
    Section reread("0001");
    CopySummary(section, &reread);
    QCOMPARE(reread.IndexOf(AliasType(3, -1)), 1);
}

void TestIndexFiles::validDirectoriesReplaced()
{
    Section section("0001");
    section.validDirectories.insert("C01", {"9"});
    // Downsamples are separated by ';', and reading a channel's entry replaces its earlier list
    // {9} rather than adding to it.
    QXmlStreamReader reader(QString("<ValidDirectories channel=\"C01\" downsamples=\"1;2\"/>"));
    reader.readNextStartElement();
    section.ReadValidDirectories(reader);
    QCOMPARE(section.validDirectories.value("C01"), (QStringList{"1", "2"}));
}

void TestIndexFiles::badIndexFiles_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QString>("error");
    // Each row pairs a broken index file with text its error must contain: a Channel outside a
    // Tool, a Path outside a Channel, an image directory outside the root, and an IndexDir path
    // that climbs with "..".
    QTest::newRow("channel outside any run")
        << QByteArray("<Section><Channel name=\"C01\"/></Section>") << "Invalid xml slice format.";
    QTest::newRow("output before any channel")
        << QByteArray("<Section><Tool id=\"0\" type=\"0\"><Path type=\"a\" name=\"b\">x</Path></Tool></Section>")
        << "Invalid xml slice format.";
    QTest::newRow("image dir outside the root")
        << QByteArray("<Section><ImageDirs><Channel name=\"C01\"><Downsample name=\"1\">/etc</Downsample>"
                      "</Channel></ImageDirs></Section>")
        << "lies outside the volume";
    QTest::newRow("output path climbing out")
        << QByteArray("<Section><Tool id=\"0\" type=\"0\"><Channel name=\"\"><Path type=\"a\" name=\"b\">"
                      "IndexDir:../../x</Path></Channel></Tool></Section>")
        << "leaves the volume";
}

void TestIndexFiles::badIndexFiles()
{
    QFETCH(QByteArray, content);
    QFETCH(QString, error);
    Section* section = fixture->AddSection("0001");
    section->loaded = false;
    VolumeFixture::WriteFile(section->savePath, content);
    try {
        section->EnsureLoaded();
        QFAIL("no error");
    } catch (const QString& text) {
        QVERIFY2(text.contains(error), qPrintable(text));
    }
    // A failed read leaves the node unread and the file exactly as it was written.
    QVERIFY(!section->loaded);
    QCOMPARE(ReadAll(section->savePath).toUtf8(), content);
}

void TestIndexFiles::strayDirectoriesAreNotFollowed_data()
{
    QTest::addColumn<QByteArray>("indexDir");
    QTest::addColumn<QByteArray>("volumeDir");
    // What the report says the file names (%1: the root), empty for none.
    QTest::addColumn<QString>("named");
    // In named, %2 is replaced by the outside directory before %1 becomes the root.
    QTest::newRow("another slice's directory")
        << QByteArray("0001-0001") << QByteArray()
        << "%1/0001-0001 as the directory of 0002-0001, which is %1/0002-0001";
    // "(outside)": a directory beside the root.
    QTest::newRow("a directory outside the root")
        << QByteArray("(outside)") << QByteArray()
        << "%2 as the directory of 0002-0001, which is %1/0002-0001";
    QTest::newRow("another volume root")
        << QByteArray("0002-0001") << QByteArray("0001-0001")
        << "%1/0001-0001 as the volume root, which is %1";
    // A section renamed with the slice in its directory moved the index
    // file before it could say so.
    QTest::newRow("a directory gone since") << QByteArray("0009") << QByteArray() << QString();
}

// The directory a slice's files live in is the one its index file lies in,
// and its root the volume's, whatever the file names: another's is not
// followed, and is told once with the node; the next save writes the
// node's own into the file.
void TestIndexFiles::strayDirectoriesAreNotFollowed()
{
    QFETCH(QByteArray, indexDir);
    QFETCH(QByteArray, volumeDir);
    QFETCH(QString, named);
    // What an earlier row left for the event loop is not this row's.
    QCoreApplication::processEvents();
    ReportBoundary::ClearPending();
    QTemporaryDir outside;
    if (indexDir == "(outside)")
        indexDir = fixture->Root().relativeFilePath(outside.path()).toUtf8();
    Section* section = fixture->AddSection("0002");
    Slice* other = fixture->AddSlice(section, "0001-0001");
    Slice* slice = fixture->AddSlice(section, "0002-0001");
    const QString own = slice->mosaicDir;
    const QString root = fixture->Root().absolutePath();
    VolumeFixture::WriteFile(slice->savePath, "<Slice><IndexDir>" + indexDir + "</IndexDir><VolumeDir>" + volumeDir
                                                  + "</VolumeDir></Slice>");
    // Clearing the cached directories and marking the slice unread makes MosaicDir and VolumeDir
    // read the planted file.
    slice->loaded = false;
    slice->mosaicDir.clear();
    slice->rootDir.clear();

    // Whatever the file names, the slice keeps its own directory and the volume root.
    QCOMPARE(slice->MosaicDir().absolutePath(), own);
    QCOMPARE(slice->VolumeDir().absolutePath(), root);
    QVERIFY(slice->loaded);
    // An IndexDir: path resolves inside the slice's own directory and is given relative to the
    // root.
    QCOMPARE(slice->ResolvePath("IndexDir:grid.mosaic", "C01", true), QString("0002-0001/grid.mosaic"));
    const QString told =
        named.isEmpty() ? QString()
                        : "The index file " + slice->savePath + " names " + QString(named).replace("%2", outside.path()).arg(root)
                              + ".  A node's files are read, written and removed only in the directory the volume "
                                "gives it: 0002-0001 is run, cleaned and restored there, and the next save writes "
                                "that into its index file.";
    // Each stray path is reported once, together with the node; the row whose named directory is
    // gone reports nothing.
    QCOMPARE(PendingReport(), told);
    // Read again, it is not told again.
    slice->MarkUnread();
    slice->EnsureLoaded();
    QCOMPARE(PendingReport(), QString());
    // The node is marked modified so that the save below rewrites the file with its own directory
    // and an empty VolumeDir.
    QVERIFY(slice->modified);
    slice->Save();
    QVERIFY2(ReadAll(slice->savePath).contains("<IndexDir>0002-0001</IndexDir>"), qPrintable(ReadAll(slice->savePath)));
    QVERIFY(ReadAll(slice->savePath).contains("<VolumeDir></VolumeDir>"));
    // The other slice, whose directory the file named, keeps its own.
    QCOMPARE(other->mosaicDir, fixture->Root().absoluteFilePath("0001-0001"));
}

void TestIndexFiles::saveRecreatesSectionDirectoryOnly()
{
    Section* section = fixture->AddSection("0001");
    Slice* slice = fixture->AddSlice(section, "0001-0001");
    // A section whose directory was removed gets it back when it saves.
    QVERIFY(QDir(section->mosaicDir).removeRecursively());
    section->Save();
    QVERIFY(QFile::exists(section->savePath));

    // A slice's save does not recreate its directory, so opening the index file fails.
    QVERIFY(QDir(slice->mosaicDir).removeRecursively());
    try {
        slice->Save();
        QFAIL("no error");
    } catch (const QString& text) {
        QVERIFY2(text.startsWith("Cannot open file: "), qPrintable(text));
    }

    // A slice that never joined a volume, even when marked loaded, throws on save.
    Slice homeless("0001-0002");
    homeless.loaded = true;
    QVERIFY_THROWS_EXCEPTION(QString, homeless.Save());
}

void TestIndexFiles::malformedIndexFileKeptAsItIs()
{
    ReportBoundary::ClearPending();
    Section* damaged = fixture->AddSection("0001");
    Section* sound = fixture->AddSection("0002");
    const QByteArray content = "<Section>\n<IndexDir>0001</Section>\n";
    VolumeFixture::WriteFile(damaged->savePath, content);
    damaged->loaded = false;
    // A second section with a run shows that the volume save still writes the other nodes.
    sound->RecordRun(AliasType(3, 1), {{"C01", {}}});

    // No throw: the node stays unread, and the problem is reported once,
    // after the operation that met it.
    QCOMPARE(damaged->MosaicDir().absolutePath(), fixture->Root().absoluteFilePath("0001"));
    damaged->EnsureLoaded();
    QVERIFY(!damaged->loaded);
    // Nothing is pending until events run; PendingReport then gives the report once, naming the
    // file and the position.
    QVERIFY(!ReportBoundary::HasPending());
    const QString report = PendingReport();
    QVERIFY2(report.contains(damaged->savePath) && report.contains("line 2, column 24"), qPrintable(report));
    QVERIFY(!ReportBoundary::HasPending());

    // A save writes everything else and leaves the damaged file byte for byte.
    damaged->ChannelDir("C01", "001");
    QVERIFY(damaged->modified);
    // The volume needs a save path of its own before Save can write.
    fixture->volume->savePath = fixture->Root().absoluteFilePath("volume.VorlXml");
    fixture->volume->Save();
    const QString volumeText = ReadAll(fixture->volume->savePath);
    QCOMPARE(ReadAll(damaged->savePath).toUtf8(), content);
    QVERIFY(ReadAll(sound->savePath).contains("type=\"3\""));
    QVERIFY(volumeText.contains("name=\"0001\""));
    // The save tells what it kept, once.
    QCOMPARE(PendingReport(), "These index files could not be read and were kept as they are:\nCould not read "
                                  + damaged->savePath + ": Opening and ending tag mismatch. (line 2, column 24).");
    QVERIFY(!ReportBoundary::HasPending());

    // The damaged node can go.
    fixture->volume->RemoveSection(damaged, true);
    QVERIFY(!fixture->Root().exists("0001"));
    QCOMPARE(fixture->volume->GetSections(), QList<Section*>{sound});
}

// Two volume files may share index files (the old and the new file of a Save
// As): runs one of them recorded are not lost to the other.
void TestIndexFiles::unlistedRunsKeptAsideAndWrittenBack()
{
    ReportBoundary::ClearPending();
    // Resets, through a static call, the memory that the unlisted-run report was already given, so
    // earlier tests do not silence this one.
    VolumeIndex::TellUnlistedRunsAgain();
    // Sections that list run (3, 1) and whose index files hold run (3, 2) too.
    const auto sharedSection = [this](const QString& name) {
        Section* section = fixture->AddSection(name);
        section->RecordRun(AliasType(3, 1), {{"C01", {}}});
        // Marking the section unread and never loaded makes the next read its first, the one that
        // meets run (3, 2) that the summary does not list.
        section->loaded = false;
        section->everLoaded = false;
        VolumeFixture::WriteFile(section->savePath,
                                 "<Section><Tool id=\"1\" type=\"3\"><Channel name=\"C01\">"
                                 "<Path type=\"mosaic\" name=\"Mosaic\">IndexDir:listed.mosaic</Path></Channel></Tool>"
                                 "<Tool id=\"2\" type=\"3\"><Channel name=\"*\">"
                                 "<Path type=\"mosaic\" name=\"Mosaic\">IndexDir:other.mosaic</Path></Channel></Tool>"
                                 "</Section>");
        return section;
    };
    Section* section = sharedSection("0001");

    section->EnsureLoaded();
    QVERIFY(section->loaded);
    // The listed run (3, 1) is read as usual, while run (3, 2) is not taken into toolsRun.
    QCOMPARE(section->GetOutputs(AliasType(3, 1), "C01", false).size(), 1);
    QCOMPARE(section->IndexOf(AliasType(3, 2)), -1);
    QCOMPARE(section->SummaryRuns().size(), 2);

    // Told once, after the read, naming the file.
    QVERIFY(!ReportBoundary::HasPending());
    const QString report = PendingReport();
    QVERIFY2(report.startsWith("These index files hold runs that the open volume file does not list")
                 && report.contains(QDir::toNativeSeparators(section->savePath)),
             qPrintable(report));
    // Not again for the same volume; again for a volume opened anew.
    sharedSection("0002")->EnsureLoaded();
    QCOMPARE(PendingReport(), QString());
    VolumeIndex::TellUnlistedRunsAgain();
    Section* third = sharedSection("0003");
    third->EnsureLoaded();
    QVERIFY2(PendingReport().endsWith(QDir::toNativeSeparators(third->savePath)), "not told again");

    // A save of the node's own change keeps the other file's run. A run of
    // the same tool that the node records itself would take that run's
    // place, what it names left named by nothing: nothing is written, and
    // the save says so.
    section->RecordRun(AliasType(3, 4), {{"C01", {}}});
    section->Save();
    const QString written = ReadAll(section->savePath);
    // The written file keeps the other volume's IndexDir:other.mosaic beside the listed output and
    // the new run (3, 4).
    QVERIFY2(written.contains("IndexDir:other.mosaic") && written.contains("IndexDir:listed.mosaic")
                 && written.contains("<Tool id=\"4\" type=\"3\"/>"),
             qPrintable(written));
    // Recording (3, 2) here collides with the set-aside run of the same tool and alias, so Save
    // throws and the file stays byte for byte as before.
    section->RecordRun(AliasType(3, 2), {{"C02", {}}});
    try {
        section->Save();
        QFAIL("wrote the node's run in the place of the other file's");
    } catch (const QString& text) {
        QCOMPARE(text, QStringLiteral("Nothing was written: the index file %1 holds a run of the tool 3 (alias 2) on "
                                      "0001, saved there through another volume file of this volume (perhaps in "
                                      "another window), and this window's own run of the tool 3 (alias 2) there, "
                                      "not saved, would take its place.  Open the volume again to see what it holds "
                                      "now (this window's unsaved changes are then dropped).")
                           .arg(QDir::toNativeSeparators(section->savePath)));
    }
    QCOMPARE(ReadAll(section->savePath), written);

    // A restore takes such runs as the node's own.
    VolumeFixture::WriteFile(section->savePath,
                             "<Section><Tool id=\"5\" type=\"3\"><Channel name=\"C01\">"
                             "<Path type=\"mosaic\" name=\"Mosaic\">IndexDir:five.mosaic</Path></Channel></Tool>"
                             "</Section>");
    section->MarkUnread();
    // ADOPT_UNLISTED makes the read take run (3, 5), which no summary lists, as the node's own:
    // its output is found, nothing stays set aside, and no report is queued.
    section->EnsureLoaded(VolumeIndex::ADOPT_UNLISTED);
    QCOMPARE(section->GetOutputs(AliasType(3, 5), "C01", false).size(), 1);
    QVERIFY(section->unlistedRuns.isEmpty());
    QCoreApplication::processEvents();
    QVERIFY(!ReportBoundary::HasPending());
}

QTEST_MAIN(TestIndexFiles)
#include "tst_indexfiles.moc"
