/*
 * Qt Test cases for the structure of a volume: creating, naming, moving and removing sections and
 * slices, the directories they own, the run copies a section keeps for its slices, and
 * Volume::RemoveDirectory. Each case gets a fresh VolumeFixture and a QAbstractItemModelTester
 * attached to the volume, so the model signals raised during the case are checked and failures
 * reported through QtTest. Cleanup restores the working directory, drops the tester before the
 * fixture whose volume it watches, and clears the reports pending in ReportBoundary.
 * HostileFixture plants entries of chosen shapes for the cases that require nothing outside the
 * root to change, and UndeletableFile makes one deletion fail on purpose.
 */
#include "hostilefixture.h"
#include "volumefixture.h"

#include "door/filedoor.h"
#include "volume/errorstring.h"
#include "workbench/reportboundary.h"

#include <QAbstractItemModelTester>
#include <QTest>

#include <cerrno>
#include <cstring>
#include <memory>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

// Adding, naming, moving and removing sections and slices, with their
// directories, the runs a section carries for its slices, and the deletion
// of directory trees.
class TestVolumeStructure : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void addRemoveVolumeIndices();
    void nextSectionNumber_data();
    void nextSectionNumber();
    void automaticNamesStayUnique();
    void takenNamesFollowEveryChange();
    void newSectionAfterChange_data();
    void newSectionAfterChange();
    void newNodeDirectoryNeverALink_data();
    void newNodeDirectoryNeverALink();
    void createExistingChangesNothing();
    void controlOfNewSections();
    void sortedPlaceInAnyOrder_data();
    void sortedPlaceInAnyOrder();
    void moveSection_data();
    void moveSection();
    void removedSectionRegistersNothing();
    void moveSlice_data();
    void moveSlice();
    void runPropagation();
    void removeAfterOpening_data();
    void removeAfterOpening();
    void sharedSectionDirectoryStays();
    void reportLeavesVolumeConsistent();
    void clearMarksChangedOnlyWithSections();
    void removeDirectoryTree();
    void removeDirectoryRefuses_data();
    void removeDirectoryRefuses();
    void removeDirectoryReportsFailure();
    void removeDirectoryNeverFollows_data();
    void removeDirectoryNeverFollows();

private:
    // Section names in row order, for comparing with expected lists.
    QStringList SectionNames() const;
    static QStringList SliceNames(const Section* section);

    std::unique_ptr<VolumeFixture> fixture;
    // Watches the volume as an item model for the whole case, and is reset early where a view
    // reading index files would disturb a case.
    std::unique_ptr<QAbstractItemModelTester> tester;
    QString workingDir;
};

void TestVolumeStructure::init()
{
    fixture = std::make_unique<VolumeFixture>();
    tester = std::make_unique<QAbstractItemModelTester>(fixture->volume,
                                                        QAbstractItemModelTester::FailureReportingMode::QtTest);
    workingDir = QDir::currentPath();
}

void TestVolumeStructure::cleanup()
{
    QDir::setCurrent(workingDir);
    // The tester holds a pointer to the volume, so it goes before the fixture that owns the
    // volume.
    tester.reset();
    fixture.reset();
    // Reports queued by a case, such as the notice checked in removeAfterOpening, must not reach
    // the next case.
    ReportBoundary::ClearPending();
}

QStringList TestVolumeStructure::SectionNames() const
{
    QStringList names;
    for (const Section* section : fixture->volume->sections)
        names.append(section->name);
    return names;
}

QStringList TestVolumeStructure::SliceNames(const Section* section)
{
    QStringList names;
    for (const Slice* slice : section->slices)
        names.append(slice->name);
    return names;
}

void TestVolumeStructure::addRemoveVolumeIndices()
{
    Volume* volume = fixture->volume;
    const QDir root = fixture->Root();

    // An empty name asks for the next automatic four-digit number. The first section must be 0001,
    // with one run entry, a save path ending 0001.SectionXml and a directory of that name under
    // the root.
    Section* first = volume->CreateSection(QString());
    QCOMPARE(volume->sections.size(), 1);
    QCOMPARE(first->name, QString("0001"));
    QCOMPARE(first->toolsRun.size(), 1);
    QVERIFY(first->savePath.endsWith("0001.SectionXml"));
    QVERIFY(first->slices.isEmpty());
    QVERIFY(first->valid);
    QCOMPARE(first->MosaicDir(), QDir(root.absoluteFilePath("0001")));
    QVERIFY(root.exists("0001"));

    // Automatic slice names are the section name, a dash and a four-digit count, while an explicit
    // name is used as given. Every slice directory sits directly under the root, not inside its
    // section's directory.
    volume->CreateSlice(first, QString());
    volume->CreateSlice(first, QString());
    volume->CreateSlice(first, "TestSliceName");
    QCOMPARE(SliceNames(first), (QStringList{"0001-0001", "0001-0002", "TestSliceName"}));
    for (const Slice* slice : first->slices) {
        QCOMPARE(slice->mosaicDir, root.absoluteFilePath(slice->name));
        QCOMPARE(slice->rootDir, root.absolutePath());
        QVERIFY(slice->valid);
    }

    Section* second = volume->CreateSection(QString());
    QCOMPARE(volume->sections.size(), 2);
    QCOMPARE(volume->sections[1]->name, QString("0002"));
    volume->CreateSection(QString());
    QCOMPARE(volume->sections.size(), 3);
    QCOMPARE(volume->sections[2]->name, QString("0003"));

    // Removing with true must also delete the directory and drop the name from sectionsByName, and
    // the remaining sections are not renumbered.
    volume->RemoveSection(second, true);
    QCOMPARE(SectionNames(), (QStringList{"0001", "0003"}));
    QVERIFY(!root.exists("0002"));
    QVERIFY(!volume->sectionsByName.contains("0002"));

    volume->CreateSection("TestName");
    QCOMPARE(SectionNames(), (QStringList{"0001", "0003", "TestName"}));
    // Only 0001 has slices, three of them, so AllSlices counts three.
    QCOMPARE(volume->AllSlices().size(), 3);
}

void TestVolumeStructure::nextSectionNumber_data()
{
    QTest::addColumn<QStringList>("names");
    QTest::addColumn<unsigned>("expected");
    // The next number is one above the highest numeric name. Text names count for nothing and gaps
    // are not filled, so {0001, 0003, TestName} gives 4.
    QTest::newRow("no sections") << QStringList{} << 1u;
    QTest::newRow("only text") << QStringList{"TestName"} << 1u;
    QTest::newRow("gap and text") << QStringList{"0001", "0003", "TestName"} << 4u;
    QTest::newRow("one") << QStringList{"0001"} << 2u;
}

void TestVolumeStructure::nextSectionNumber()
{
    QFETCH(QStringList, names);
    QFETCH(unsigned, expected);
    for (const QString& name : names)
        fixture->volume->CreateSection(name);
    QCOMPARE(fixture->volume->NextSectionNumber(), expected);
}

void TestVolumeStructure::automaticNamesStayUnique()
{
    Volume* volume = fixture->volume;
    Section* first = volume->CreateSection(QString());
    volume->CreateSlice(first, QString());
    Slice* moved = volume->CreateSlice(first, QString());
    Section* second = volume->CreateSection(QString());
    // Slice row 1, 0001-0002, moves to the end of the second section, which must change its parent
    // but not its directory.
    volume->MoveSlice(first, 1, second, -1);
    QCOMPARE(moved->parent, second);
    QCOMPARE(moved->mosaicDir, fixture->Root().absoluteFilePath("0001-0002"));

    // The moved slice keeps its directory, so its name is not given again.
    Slice* fresh = volume->CreateSlice(first, QString());
    QCOMPARE(fresh->name, QString("0001-0003"));

    // A section moved to the front still leaves the next number free.
    volume->CreateSection(QString());
    volume->MoveSection(2, 0);
    QCOMPARE(SectionNames(), (QStringList{"0003", "0001", "0002"}));
    QCOMPARE(volume->CreateSection(QString())->name, QString("0004"));

    // An entry of the root that no node owns is not taken over.
    fixture->Root().mkdir("0005");
    // The root already holds 0005, so the next automatic section must skip to 0006.
    QCOMPARE(volume->CreateSection(QString())->name, QString("0006"));
}

void TestVolumeStructure::takenNamesFollowEveryChange()
{
    // A real open volume at the root lets the case save and reopen the volume file further down.
    fixture->gui->Initialize();
    Volume* volume = fixture->volume;
    const QDir root = fixture->Root();
    QVERIFY(volume->New(root.absolutePath()));
    const QStringList names{"0001", "0002", "0003", "0001-0001", "0001-0002", "S"};
    // Returns the candidate names that NodeNameTaken reports as held, in the order of names, so
    // each comparison shows exactly which subset is held.
    auto taken = [volume, &names]() {
        QStringList held;
        for (const QString& name : names) {
            if (volume->NodeNameTaken(name))
                held.append(name);
        }
        return held;
    };

    Section* first = volume->CreateSection(QString());
    Section* second = volume->CreateSection(QString());
    Slice* kept = volume->CreateSlice(first, QString());
    Slice* renamed = volume->CreateSlice(first, QString());
    // S and 0003 are not held yet: no node carries those names.
    QCOMPARE(taken(), (QStringList{"0001", "0002", "0001-0001", "0001-0002"}));

    // A slice whose directory went still holds its name: the next section
    // number passes over it.
    Slice* homeless = volume->CreateSlice(second, "0003");
    QVERIFY(root.rmdir("0003"));
    QCOMPARE(volume->CreateSection(QString())->name, QString("0004"));
    // The section made only for this check goes, so it does not hold 0004 in the later lists.
    volume->RemoveSection(volume->FindSection("0004"), true);

    // Removed: the name is free and given again.
    volume->RemoveSlice(homeless, true);
    QCOMPARE(taken(), (QStringList{"0001", "0002", "0001-0001", "0001-0002"}));
    QCOMPARE(volume->CreateSection(QString())->name, QString("0003"));
    volume->RemoveSection(volume->FindSection("0003"), true);

    // Moved: still held. Renamed: the old name is free, the new one held.
    volume->MoveSlice(first, 1, second, -1);
    QCOMPARE(taken(), (QStringList{"0001", "0002", "0001-0001", "0001-0002"}));
    // setData on the slice's model index renames it to S.
    QVERIFY(volume->setData(volume->IndexOfNode(renamed), "S"));
    QCOMPARE(taken(), (QStringList{"0001", "0002", "0001-0001", "S"}));
    // The rename freed 0001-0002, so the next automatic slice of the first section must take that
    // name again; it is then removed to keep the later lists unchanged.
    QCOMPARE(volume->CreateSlice(first, QString())->name, QString("0001-0002"));
    volume->RemoveSlice(first->slices.last(), true);

    // A section taken out takes its slices' names along and brings them back.
    volume->RemoveSection(second, false);
    QCOMPARE(taken(), (QStringList{"0001", "0001-0001"}));
    // -1 asks for the sorted place. The section object survived RemoveSection with false and
    // returns with its slice S.
    volume->AddSection(second, QString(), -1);
    QCOMPARE(taken(), (QStringList{"0001", "0002", "0001-0001", "S"}));

    // Opened: the file's nodes hold their names; cleared: none is held.
    volume->savePath = root.absoluteFilePath("names.VorlXml");
    QVERIFY(volume->Save());
    QVERIFY(volume->OpenVolume(volume->savePath));
    QCOMPARE(taken(), (QStringList{"0001", "0002", "0001-0001", "S"}));
    volume->Clear();
    QCOMPARE(taken(), QStringList());
    QCOMPARE(volume->AllSlices().size(), 0);
    // kept is named only to show which slice stays in the first section.
    Q_UNUSED(kept);
}

void TestVolumeStructure::newSectionAfterChange_data()
{
    QTest::addColumn<QString>("change");
    QTest::addColumn<QStringList>("expected");
    QTest::newRow("none") << "" << QStringList{"0001", "0002", "0003", "0004"};
    // Removing or taking out 0003 frees its number, so the new section is 0003 again.
    QTest::newRow("highest removed") << "remove" << QStringList{"0001", "0002", "0003"};
    QTest::newRow("highest taken out") << "take" << QStringList{"0001", "0002", "0003"};
    // A text name no longer counts, so 0003 is free, and the new section stands before Zeta in
    // name order.
    QTest::newRow("highest renamed to text") << "rename Zeta" << QStringList{"0001", "0002", "0003", "Zeta"};
    // After the rename, 0000 is moved to the front, so the highest number held is 0002 and the new
    // 0003 goes at the end.
    QTest::newRow("highest renamed lower") << "rename 0000" << QStringList{"0000", "0001", "0002", "0003"};
    // 0009 becomes the highest number, so the next is 0010.
    QTest::newRow("highest renumbered higher") << "rename 0009" << QStringList{"0001", "0002", "0009", "0010"};
    // The new 0004 sorts after every name present, so it lands at the end even though 0003 stands
    // first.
    QTest::newRow("moved to the front") << "move" << QStringList{"0003", "0001", "0002", "0004"};
    QTest::newRow("reopened") << "reopen" << QStringList{"0001", "0002", "0003", "0004"};
    // Clearing plus deleting the directories frees every name, so the numbering restarts at 0001.
    QTest::newRow("cleared") << "clear" << QStringList{"0001"};
}

// The next automatic section takes the number after the highest one held,
// at its row in name order, whatever happened to the sections before it.
void TestVolumeStructure::newSectionAfterChange()
{
    QFETCH(QString, change);
    QFETCH(QStringList, expected);
    fixture->gui->Initialize();
    Volume* volume = fixture->volume;
    const QDir root = fixture->Root();
    QVERIFY(volume->New(root.absolutePath()));
    for (int i = 0; i < 3; ++i)
        volume->CreateSection(QString());
    Section* highest = volume->FindSection("0003");
    // Owns the section taken out of the volume, so it is deleted when the case ends.
    std::unique_ptr<Section> takenOut;

    const QStringList words = change.split(' ');
    if (change == "remove") {
        volume->RemoveSection(highest, true);
    } else if (change == "take") {
        volume->RemoveSection(highest, false);
        takenOut.reset(highest);
        // Its directory stays: moved aside, the name is free again.
        QVERIFY(QDir(root).rename("0003", "taken"));
    } else if (words.first() == "rename") {
        QVERIFY(volume->setData(volume->IndexOfNode(highest), words.at(1)));
        // Moving the renamed section to row 0 makes the rows follow name order, which the expected
        // list assumes.
        if (words.at(1) == "0000")
            volume->MoveSection(2, 0);
    } else if (change == "move") {
        volume->MoveSection(2, 0);
    } else if (change == "reopen") {
        volume->savePath = root.absoluteFilePath("order.VorlXml");
        QVERIFY(volume->Save());
        QVERIFY(volume->OpenVolume(volume->savePath));
    } else if (change == "clear") {
        // The directories stay: without them the names are free again.
        volume->Clear();
        for (const QString name : {"0001", "0002", "0003"})
            QVERIFY(QDir(root.absoluteFilePath(name)).removeRecursively());
    }
    Section* created = volume->CreateSection(QString());
    QCOMPARE(SectionNames(), expected);
    const int row = int(volume->sections.indexOf(created));
    // The new section's control must be the section in the row before it, or none at row 0.
    QCOMPARE(created->GetControl(), row > 0 ? volume->sections.at(row - 1) : nullptr);
}

void TestVolumeStructure::newNodeDirectoryNeverALink_data()
{
    QTest::addColumn<int>("shape");
    HostileFixture::AddDirectoryShapeRows();
}

// Everything a node writes goes below its directory: one that is a link is
// refused before the node exists.
void TestVolumeStructure::newNodeDirectoryNeverALink()
{
    QFETCH(int, shape);
    Volume* volume = fixture->volume;
    const QDir root = fixture->Root();
    HostileFixture hostile;
    Section* section = volume->CreateSection("0001");
    // A section name and a slice name are tried in turn, each with an entry of the row's shape
    // planted where its directory would go.
    for (const QString& name : {QString("0002"), QString("0001-0001")}) {
        hostile.Plant(root.absolutePath(), name, shape);
        const QString path = root.absoluteFilePath(name);
        QString report;
        try {
            if (name.contains('-'))
                volume->CreateSlice(section, name);
            else
                volume->CreateSection(name);
        } catch (const QString& text) {
            report = text;
        }
        // The report is the CREATE_DIR_FAILED text for the path, then a line naming the path as a
        // symbolic link.
        const QString refused = ErrorString(volume, CREATE_DIR_FAILED).arg(path) + "\nThe path " + path
                                + " is a symbolic link; nothing is written through it.";
        QCOMPARE(report, refused);
        // The planted link must stay, and nothing reached through it may have changed.
        QVERIFY(QFileInfo(path).isSymLink());
        QVERIFY(hostile.OutsideUnchanged());
    }
    // Neither node was added: only 0001 remains, and it has no slices.
    QCOMPARE(SectionNames(), QStringList{"0001"});
    QVERIFY(section->slices.isEmpty());
}

void TestVolumeStructure::createExistingChangesNothing()
{
    Volume* volume = fixture->volume;
    Section* section = volume->CreateSection("0001");
    Slice* slice = volume->CreateSlice(section, "0001-0001");
    QVERIFY(volume->dirty);
    volume->dirty = false;
    // Creating a name that already exists must return the existing node without marking the volume
    // dirty.
    QCOMPARE(volume->CreateSection("0001"), section);
    QCOMPARE(volume->CreateSlice(section, "0001-0001"), slice);
    QVERIFY(!volume->dirty);
    QCOMPARE(volume->sections.size(), 1);
    // Names that climb out of the root, or hold a slash, must be refused with a thrown QString and
    // create nothing.
    QVERIFY_THROWS_EXCEPTION(QString, volume->CreateSection("../outside"));
    QVERIFY_THROWS_EXCEPTION(QString, volume->CreateSlice(section, "a/b"));
    QVERIFY(!fixture->Root().exists("../outside"));
    // A name an XML file cannot hold is refused at once, named, and makes
    // nothing: the volume could not be saved with it.
    const QStringList before = fixture->Root().entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
    const QString refusal = QStringLiteral("The name \"%1\" holds a character that an XML file cannot hold, shown "
                                           "here by its code after \\u.  Choose a name without it.");
    try {
        volume->CreateSection("0002" + QString(QChar(0x1b)));
        QFAIL("the section was made");
    } catch (const QString& report) {
        QCOMPARE(report, refusal.arg("0002\\u001B"));
    }
    try {
        volume->CreateSlice(section, "0001-" + QString(QChar(0xd800)));
        QFAIL("the slice was made");
    } catch (const QString& report) {
        QCOMPARE(report, refusal.arg("0001-\\uD800"));
    }
    // No entry was created on disk, the counts are unchanged and the volume is still not dirty.
    QCOMPARE(fixture->Root().entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), before);
    QCOMPARE(volume->sections.size(), 1);
    QCOMPARE(section->slices.size(), 1);
    QVERIFY(!volume->dirty);
}

void TestVolumeStructure::controlOfNewSections()
{
    Volume* volume = fixture->volume;
    Section* first = volume->CreateSection(QString());
    volume->CreateSection("TestName");
    // The third automatic section is 0002 and lands between 0001 and TestName. Its control is the
    // section in the row before it, and the first section has none.
    Section* between = volume->CreateSection(QString());
    QCOMPARE(SectionNames(), (QStringList{"0001", "0002", "TestName"}));
    QCOMPARE(between->GetControl(), first);
    QCOMPARE(between->ControlName(), QString("0001"));
    QVERIFY(!first->GetControl());

    auto* none = new Section("0005");
    // A section added with the control name None must get no control, and ControlName must report
    // that name.
    volume->AddSection(none, "None", -1);
    QVERIFY(!none->GetControl());
    QCOMPARE(none->ControlName(), QString("None"));
}

void TestVolumeStructure::sortedPlaceInAnyOrder_data()
{
    QTest::addColumn<QStringList>("steps");
    QTest::addColumn<QString>("added");
    QTest::addColumn<QStringList>("expected");
    // As strings, 00015 sorts between 0001 and 0002.
    QTest::newRow("in order") << QStringList() << "00015" << QStringList{"0001", "00015", "0002", "0003"};
    // With 0003 moved to the front, the first name that sorts after 00015 is 0003, so 00015 goes
    // to row 0.
    QTest::newRow("moved out of order") << QStringList{"move 2 0"} << "00015"
                                        << QStringList{"00015", "0003", "0001", "0002"};
    // 0001 renamed to 0009 stays at row 0, and 0005 sorts before it, so 0005 goes in front.
    QTest::newRow("renamed out of order") << QStringList{"rename 0001 0009"} << "0005"
                                          << QStringList{"0005", "0009", "0002", "0003"};
    // Moving row 0 to 3 gives 0002, 0003, 0001, and removing 0003 leaves 0002, 0001, so 00015 goes
    // before 0002.
    QTest::newRow("out of order after a removal") << QStringList{"move 0 3", "remove 0003"} << "00015"
                                                  << QStringList{"00015", "0002", "0001"};
    // A second 0002 goes after the existing one and before 0003.
    QTest::newRow("a name held twice") << QStringList() << "0002" << QStringList{"0001", "0002", "0002", "0003"};
}

// A section added without a row goes before the first section whose name
// sorts after its own, also when moves or renames left the rows out of name
// order; each section's model row is the one it stands at.
void TestVolumeStructure::sortedPlaceInAnyOrder()
{
    QFETCH(QStringList, steps);
    QFETCH(QString, added);
    QFETCH(QStringList, expected);
    Volume* volume = fixture->volume;
    for (int i = 0; i < 3; ++i)
        volume->CreateSection(QString());
    // A step is either "move from to", "rename old new", or otherwise "remove name".
    for (const QString& step : std::as_const(steps)) {
        const QStringList words = step.split(' ');
        if (words.first() == "move")
            volume->MoveSection(words.at(1).toInt(), words.at(2).toInt());
        else if (words.first() == "rename")
            QVERIFY(volume->setData(volume->IndexOfNode(volume->FindSection(words.at(1))), words.at(2)));
        else
            volume->RemoveSection(volume->FindSection(words.at(1)), true);
    }
    auto* section = new Section(added);
    volume->AddSection(section, QString(), -1);
    QCOMPARE(SectionNames(), expected);
    // After a section of the same name, not before it.
    QCOMPARE(volume->sections.indexOf(section), expected.lastIndexOf(added));
    // Each section's model index row must equal its position in the list.
    for (int row = 0; row < volume->sections.size(); ++row)
        QCOMPARE(volume->IndexOfNode(volume->sections.at(row)).row(), row);
}

void TestVolumeStructure::moveSection_data()
{
    QTest::addColumn<int>("from");
    QTest::addColumn<int>("to");
    QTest::addColumn<QStringList>("expected");
    // The target row counts positions from before the move, so 0 to 2 ends at row 1. Row 3 is past
    // the end, and -1 asks for the sorted place, which for 0001 is row 0.
    QTest::newRow("0 to 2 stands at 1") << 0 << 2 << QStringList{"0002", "0001", "0003"};
    QTest::newRow("0 to 0") << 0 << 0 << QStringList{"0001", "0002", "0003"};
    QTest::newRow("2 to 0") << 2 << 0 << QStringList{"0003", "0001", "0002"};
    QTest::newRow("0 to the end") << 0 << 3 << QStringList{"0002", "0003", "0001"};
    QTest::newRow("sorted place") << 0 << -1 << QStringList{"0001", "0002", "0003"};
}

void TestVolumeStructure::moveSection()
{
    QFETCH(int, from);
    QFETCH(int, to);
    QFETCH(QStringList, expected);
    Volume* volume = fixture->volume;
    for (int i = 0; i < 3; ++i)
        volume->CreateSection(QString());
    Section* first = volume->FindSection("0001");
    Section* second = volume->FindSection("0002");
    volume->MoveSection(from, to);
    QCOMPARE(SectionNames(), expected);
    // Registrations survive the move, in both directions.
    QCOMPARE(second->GetControl(), first);
    QVERIFY(!first->GetControl());
    QCOMPARE(volume->sectionsByName.value("0001"), first);
}

void TestVolumeStructure::removedSectionRegistersNothing()
{
    Volume* volume = fixture->volume;
    Section* first = volume->CreateSection(QString());
    Section* second = volume->CreateSection(QString());
    QCOMPARE(second->GetControl(), first);
    volume->RemoveSection(first, true);
    QVERIFY(!second->GetControl());
    // With its control removed, the second section has none and is shown as None.
    QCOMPARE(second->ControlName(), QString("None"));
}

void TestVolumeStructure::moveSlice_data()
{
    QTest::addColumn<bool>("otherSection");
    QTest::addColumn<int>("row");
    QTest::addColumn<int>("toRow");
    // The slice names of the target section afterwards.
    QTest::addColumn<QStringList>("expected");
    QTest::newRow("0 to 2 stands at 1") << false << 0 << 2 << QStringList{"0001-0002", "0001-0001", "0001-0003"};
    QTest::newRow("same row") << false << 1 << 1 << QStringList{"0001-0001", "0001-0002", "0001-0003"};
    // Row 2 of the first section, 0001-0003, moves into the second section at its sorted place,
    // before 0002-0001.
    QTest::newRow("other section, sorted") << true << 2 << -1 << QStringList{"0001-0003", "0002-0001", "0002-0002"};
}

void TestVolumeStructure::moveSlice()
{
    QFETCH(bool, otherSection);
    QFETCH(int, row);
    QFETCH(int, toRow);
    QFETCH(QStringList, expected);
    Volume* volume = fixture->volume;
    Section* from = volume->CreateSection(QString());
    for (int i = 0; i < 3; ++i)
        volume->CreateSlice(from, QString());
    Section* to = from;
    if (otherSection) {
        to = volume->CreateSection(QString());
        volume->CreateSlice(to, "0002-0001");
        volume->CreateSlice(to, "0002-0002");
    }
    Slice* slice = from->GetSlice(row);
    const QString directory = slice->mosaicDir;
    volume->MoveSlice(from, row, to, toRow);
    QCOMPARE(SliceNames(to), expected);
    if (otherSection)
        QCOMPARE(SliceNames(from), (QStringList{"0001-0001", "0001-0002"}));
    QCOMPARE(slice->parent, to);
    // The slice must keep its directory path, and the directory must still exist after the move.
    QCOMPARE(slice->mosaicDir, directory);
    QVERIFY(QFileInfo(directory).isDir());
}

void TestVolumeStructure::runPropagation()
{
    Volume* volume = fixture->volume;
    // Registers tool 2 and asks it for alias 0, which the alias type (2, 0) below names.
    fixture->AddTool(2, "Tool 2")->GetAlias(0);
    const AliasType alias(2, 0);
    ToolData output;
    output.type = "mosaic";
    output.name = "Mosaic";
    // One channel, C01, with a single mosaic output.
    const ChannelOutputs outputs{{"C01", {output}}};

    Section* section = volume->CreateSection(QString());
    Slice* first = volume->CreateSlice(section, QString());
    Slice* second = volume->CreateSlice(section, QString());
    // The section holds a copy of a run only while every slice has recorded it: absent (-1) after
    // the first of two slices, present after the second.
    first->RecordRun(alias, outputs);
    QCOMPARE(section->IndexOf(alias), -1);
    second->RecordRun(alias, outputs);
    QVERIFY(section->IndexOf(alias) > 0);
    // The copy must not be flagged as a run of the section itself.
    QVERIFY(!section->toolsRun.at(section->IndexOf(alias)).sectionRun);

    // A slice without the run takes the copy away; when it leaves, the copy
    // comes back from the slices that have it.
    Slice* third = volume->CreateSlice(section, QString());
    QCOMPARE(section->IndexOf(alias), -1);
    volume->RemoveSlice(third, true);
    QVERIFY(section->IndexOf(alias) > 0);

    // The same holds when the slice moves to another section and back.
    Section* other = volume->CreateSection(QString());
    Slice* moved = volume->CreateSlice(other, QString());
    volume->MoveSlice(other, 0, section, -1);
    QCOMPARE(section->IndexOf(alias), -1);
    volume->MoveSlice(section, section->IndexOfSlice(moved), other, -1);
    QVERIFY(section->IndexOf(alias) > 0);

    // Removing a slice that has the run drops the section's copy; the last
    // slice leaves a copy behind.
    volume->RemoveSlice(first, true);
    QVERIFY(section->IndexOf(alias) > 0);
    // The first run entry, alias type (0, 0), is the one the section held from creation, and the
    // copy stands after it.
    QCOMPARE(section->toolsRun.first().aliasType, AliasType(0, 0));
    volume->RemoveSlice(second, true);
    // Removing the last slice must leave the copy in place on the now empty section.
    QVERIFY(section->IndexOf(alias) > 0);
    QVERIFY(section->slices.isEmpty());
}

void TestVolumeStructure::removeAfterOpening_data()
{
    QTest::addColumn<int>("indexType");
    QTest::addColumn<QString>("indexDir");
    // indexDir is written into the node's index file, and in the first two rows it names the
    // node's own directory.
    QTest::newRow("section") << int(VolumeIndex::SECTION) << "0001";
    QTest::newRow("slice") << int(VolumeIndex::SLICE) << "0001-0001";
    // "(outside)": a directory beside the root.
    QTest::newRow("index file pointing outside") << int(VolumeIndex::SECTION) << "(outside)";
}

// A node read from the volume file has not read its index file yet; its
// directory is the one that file lies in, whatever the file names.
void TestVolumeStructure::removeAfterOpening()
{
    QFETCH(int, indexType);
    QFETCH(QString, indexDir);
    QTemporaryDir outside;
    VolumeFixture::WriteFile(QDir(outside.path()).absoluteFilePath("kept"), "kept");
    // Given relative to the root, so the index file names the temporary directory beside it.
    if (indexDir == "(outside)")
        indexDir = fixture->Root().relativeFilePath(outside.path());
    // A view showing the slice's images would read its index file.
    tester.reset();
    Volume* volume = fixture->volume;
    const QDir root = fixture->Root();
    const bool section = indexType == VolumeIndex::SECTION;
    const QString name = section ? "0001" : "0001-0001";
    root.mkpath(name);
    // The index file lies in the node's directory and is named after the node with its type's
    // suffix.
    const QString indexFile = root.absoluteFilePath(name + "/" + name + (section ? ".SectionXml" : ".SliceXml"));
    VolumeFixture::WriteFile(indexFile, QString("<?xml version=\"1.0\"?>\n<Section><IndexDir>%1</IndexDir>"
                                                "<VolumeDir></VolumeDir></Section>\n")
                                            .arg(indexDir)
                                            .toUtf8());

    // A section is built by hand with only its save path set. A slice goes into a newly created
    // section 0002, with its directory taken from the index file's location.
    Section* holder = section ? new Section(name) : volume->CreateSection("0002");
    VolumeIndex* node = holder;
    if (section) {
        holder->savePath = indexFile;
        volume->AddSection(holder, QString(), -1);
    } else {
        auto* slice = new Slice(name);
        slice->SetDirectory(QFileInfo(indexFile));
        volume->AddSlice(holder, slice, -1);
        node = slice;
    }
    // Nothing has been read from the index file yet: there is no mosaic directory and the node is
    // not loaded.
    QVERIFY(node->mosaicDir.isEmpty());
    QVERIFY(!node->loaded);

    if (section)
        volume->RemoveSection(holder, true);
    else
        volume->RemoveSlice(static_cast<Slice*>(node), true);
    // Removal must delete the directory the index file lies in and nothing else: the root and the
    // file in the outside directory stay.
    QVERIFY(!root.exists(name));
    QVERIFY(root.exists("."));
    QVERIFY(QFile::exists(QDir(outside.path()).absoluteFilePath("kept")));
    // The directory named outside is told once the events ran.
    QCoreApplication::processEvents();
    // A report must be pending exactly when the index file named a directory other than the node's
    // own.
    QCOMPARE(ReportBoundary::HasPending(), indexDir != name);
}

void TestVolumeStructure::sharedSectionDirectoryStays()
{
    Volume* volume = fixture->volume;
    Section* section = volume->CreateSection("0001");
    auto* slice = new Slice("0001");
    // The slice takes the section's own directory and is marked loaded.
    slice->SetDirectory(QFileInfo(section->mosaicDir));
    slice->loaded = true;
    volume->AddSlice(section, slice, -1);
    volume->RemoveSlice(slice, true);
    QVERIFY(section->slices.isEmpty());
    // Removing the slice with deletion must leave the directory it shares with its section.
    QVERIFY(QFileInfo(section->mosaicDir).isDir());
}

// A report thrown in the middle of a removal leaves the mutex free, the
// model consistent (the tester watches) and the root in place.
void TestVolumeStructure::reportLeavesVolumeConsistent()
{
    Volume* volume = fixture->volume;
    Section* keep = volume->CreateSection(QString());
    volume->CreateSlice(keep, QString());
    // A directory that holds the working directory is refused with a report.
    Section* hostile = volume->CreateSection(QString());
    const QString previous = QDir::currentPath();
    // Moving the working directory inside the section's directory makes the removal refuse with a
    // report.
    QVERIFY(QDir::setCurrent(hostile->mosaicDir));
    try {
        volume->RemoveSection(hostile, true);
        QDir::setCurrent(previous);
        QFAIL("no report");
    } catch (const QString&) {
        // The working directory is restored on both paths before any check can fail.
        QDir::setCurrent(previous);
    }
    // The refused section has left the list, but its directory and the other section's slice
    // directory remain.
    QCOMPARE(SectionNames(), QStringList{"0001"});
    QVERIFY(fixture->Root().exists("0001-0001"));
    QVERIFY(fixture->Root().exists("0002"));
    // tryLock can succeed only if the throw released the volume's mutex.
    QVERIFY(volume->mutex.tryLock());
    volume->mutex.unlock();

    // With no volume open, CreateSection must throw the NO_VOLUME text, leave the mutex free and
    // add no section.
    volume->volumeOpen = false;
    try {
        volume->CreateSection(QString());
        QFAIL("no report");
    } catch (const QString& text) {
        QCOMPARE(text, ErrorString(nullptr, NO_VOLUME));
    }
    QVERIFY(volume->mutex.tryLock());
    volume->mutex.unlock();
    QCOMPARE(volume->sections.size(), 1);
}

void TestVolumeStructure::clearMarksChangedOnlyWithSections()
{
    Volume* volume = fixture->volume;
    // Clearing an empty volume must not mark it dirty, while clearing one with sections must, and
    // must empty both the list and the name map.
    volume->Clear();
    QVERIFY(!volume->dirty);
    volume->CreateSlice(volume->CreateSection(QString()), QString());
    volume->dirty = false;
    volume->Clear();
    QVERIFY(volume->dirty);
    QVERIFY(volume->sections.isEmpty());
    QVERIFY(volume->sectionsByName.isEmpty());
}

void TestVolumeStructure::removeDirectoryTree()
{
    const QDir root = fixture->Root();
    QTemporaryDir outside;
    VolumeFixture::WriteFile(outside.filePath("keep.txt"), "keep");
    // The tree holds hidden files, a link to a directory outside the root and a link whose target
    // does not exist.
    root.mkpath("tree/sub/deeper");
    VolumeFixture::WriteFile(root.absoluteFilePath("tree/a.txt"), "a");
    VolumeFixture::WriteFile(root.absoluteFilePath("tree/.hidden"), "h");
    VolumeFixture::WriteFile(root.absoluteFilePath("tree/sub/deeper/.also"), "h");
    QVERIFY(QFile::link(outside.path(), root.absoluteFilePath("tree/sub/out")));
    QVERIFY(QFile::link(root.absoluteFilePath("gone"), root.absoluteFilePath("tree/dangling")));

    // A path that does not exist must give false, not an exception.
    QVERIFY(!Volume::RemoveDirectory(root.absoluteFilePath("missing"), root));
    // The whole tree must go, hidden files and links included, while the file the outside link led
    // to stays.
    QVERIFY(Volume::RemoveDirectory(root.absoluteFilePath("tree"), root));
    QVERIFY(!root.exists("tree"));
    QVERIFY(QFile::exists(outside.filePath("keep.txt")));

    // A link named as the path itself goes, its target stays.
    QVERIFY(QFile::link(outside.path(), root.absoluteFilePath("link")));
    // A link named directly must be removed as a link, leaving its target's contents in place.
    QVERIFY(Volume::RemoveDirectory(root.absoluteFilePath("link"), root));
    QVERIFY(!QFileInfo(root.absoluteFilePath("link")).isSymLink());
    QVERIFY(QFile::exists(outside.filePath("keep.txt")));
}

void TestVolumeStructure::removeDirectoryRefuses_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("workingDir");
    // The rows are the root itself, its parent, a file reached through a link, and a directory
    // holding the working directory.
    QTest::newRow("the root") << "." << QString();
    QTest::newRow("the root's parent") << ".." << QString();
    QTest::newRow("through a link") << "link/keep.txt" << QString();
    QTest::newRow("holding the working directory") << "work" << "work/inner";
}

void TestVolumeStructure::removeDirectoryRefuses()
{
    QFETCH(QString, path);
    QFETCH(QString, workingDir);
    const QDir root = fixture->Root();
    QTemporaryDir outside;
    VolumeFixture::WriteFile(outside.filePath("keep.txt"), "keep");
    QVERIFY(QFile::link(outside.path(), root.absoluteFilePath("link")));
    root.mkpath("work/inner");
    if (!workingDir.isEmpty())
        QVERIFY(QDir::setCurrent(root.absoluteFilePath(workingDir)));

    // cleanPath turns the .. row into the root's real parent before the call.
    const QString target = QDir::cleanPath(root.absoluteFilePath(path));
    // Each target must be refused with a thrown QString and must still exist afterwards, as must
    // the file outside.
    QVERIFY_THROWS_EXCEPTION(QString, Volume::RemoveDirectory(target, root));
    QVERIFY(QFileInfo::exists(target));
    QVERIFY(QFile::exists(outside.filePath("keep.txt")));
}

// Deleting an entry fails when its directory may not be written.
namespace {

// Makes a file undeletable for every user, the super-user included, while it
// lives. Immutability needs the right to set it (the super-user has it) and a
// file system that keeps the flag; without either, an ordinary user is kept
// from deleting by the permissions of the directory instead.
class UndeletableFile
{
public:
    // Tries the immutable flag first. If that fails and the process is not the super-user, it
    // saves the parent directory's permissions and leaves the owner only read and search rights
    // there, so no entry can be removed from it.
    explicit UndeletableFile(const QString& path)
        : path(path)
    {
        immutable = SetImmutable(true);
        if (!immutable && geteuid() != 0) {
            directoryPermissions = QFile::permissions(Directory());
            QFile::setPermissions(Directory(), QFile::ReadOwner | QFile::ExeOwner);
            locked = true;
        }
    }

    // Undoes whichever lock the constructor set, so the tree can be deleted again once the object
    // goes.
    ~UndeletableFile()
    {
        if (immutable)
            SetImmutable(false);
        if (locked)
            QFile::setPermissions(Directory(), directoryPermissions);
    }

    // False only when neither lock took hold, as for the super-user on a file system without the
    // flag.
    bool Holds() const { return immutable || locked; }

private:
    QString Directory() const { return QFileInfo(path).absolutePath(); }

    // Reads the inode flags with FS_IOC_GETFLAGS, sets or clears FS_IMMUTABLE_FL, and writes them
    // back with FS_IOC_SETFLAGS. It returns false if the open or either ioctl fails.
    bool SetImmutable(bool on) const
    {
        const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0)
            return false;
        int flags = 0;
        bool done = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
        if (done) {
            flags = on ? flags | FS_IMMUTABLE_FL : flags & ~FS_IMMUTABLE_FL;
            done = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
        }
        ::close(fd);
        return done;
    }

    QString path;
    bool immutable = false;
    bool locked = false;
    // Meaningful only when locked is set; the destructor restores it then.
    QFile::Permissions directoryPermissions;
};

} // namespace

void TestVolumeStructure::removeDirectoryReportsFailure()
{
    const QDir root = fixture->Root();
    root.mkpath("tree/locked");
    const QString file = root.absoluteFilePath("tree/locked/a.txt");
    VolumeFixture::WriteFile(file, "a");
    QString report;
    {
        const UndeletableFile undeletable(file);
        if (!undeletable.Holds())
            QSKIP("This file system keeps no immutable flag, and permissions do not bind the super-user.");
        try {
            Volume::RemoveDirectory(root.absoluteFilePath("tree"), root);
        } catch (const QString& text) {
            report = text;
        }
    }
    // The text first, the reason after it.
    QCOMPARE(report.section('\n', 0, 0), "Attempt at deleting, " + QDir::toNativeSeparators(file) + " failed.");
    QVERIFY2(report.section('\n', 1).endsWith(": " + QString::fromLocal8Bit(strerror(EPERM)))
                 || report.section('\n', 1).endsWith(": " + QString::fromLocal8Bit(strerror(EACCES))),
             qPrintable(report));
    // The failed deletion leaves the file in place.
    QVERIFY(QFile::exists(file));
}

void TestVolumeStructure::removeDirectoryNeverFollows_data()
{
    QTest::addColumn<int>("shape");
    HostileFixture::AddShapeRows();
    // -1 is the extra row in which a directory is swapped for a link while the deletion runs.
    QTest::newRow("directory swapped for a link") << -1;
}

// Deleting a slice's directory removes every shape in it as itself, also a
// directory swapped for a link while the deletion runs: the files the link
// leads to stay.
void TestVolumeStructure::removeDirectoryNeverFollows()
{
    QFETCH(int, shape);
    const QDir root = fixture->Root();
    HostileFixture hostile;
    const QString busy = root.absoluteFilePath("0001-0001/C01/001");
    // The swap row fills the busy directory with 3000 names, and the other rows with 10.
    const QStringList names = hostile.FillForSwap(busy, shape < 0 ? 3000 : 10);
    QVERIFY(!names.isEmpty());
    // In the shape rows, an entry of the row's shape takes the name 0003.png.
    if (shape >= 0)
        hostile.Plant(root.absolutePath(), "0001-0001/C01/001/0003.png", shape);
    std::unique_ptr<HostileFixture::SwapOnRemoval> swap;
    if (shape < 0)
        swap = std::make_unique<HostileFixture::SwapOnRemoval>(hostile, busy, names);
    QString report;
    try {
        Volume::RemoveDirectory(root.absoluteFilePath("0001-0001"), root);
    } catch (const QString& text) {
        report = text;
    }
    // In the swap row the swap must have happened, shown by the names it moved aside. In the other
    // rows the slice directory must be gone. In every row nothing outside may have changed, and
    // the report is printed if a check fails.
    if (swap)
        QVERIFY(!swap->Aside().isEmpty());
    else
        QVERIFY2(!FileDoor::EntryExists(root.absoluteFilePath("0001-0001")), qPrintable(report));
    QVERIFY2(hostile.OutsideUnchanged(), qPrintable(report));
}

QTEST_MAIN(TestVolumeStructure)
#include "tst_volumestructure.moc"
