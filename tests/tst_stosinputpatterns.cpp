#include "volumefixture.h"

#include "tools/toolflag.h"
#include "tools/toolflagelement.h"
#include "workbench/settingsvalues.h"

#include <QComboBox>
#include <QTest>

#include <memory>

// Volume-level stos files are offered as inputs by the pattern of the
// section they belong to, named after it and its control section. A file of
// one section read as another's pattern would name files of no section;
// Section > Assemble Volume into Images starts its input box on an entry
// that names files that exist.
class TestStosInputPatterns : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void sectionWithoutControl_data();
    void sectionWithoutControl();
    void assembleVolumeStartsOnExistingFiles();

private:
    std::unique_ptr<VolumeFixture> fixture;
    QList<Section*> sections;
};

void TestStosInputPatterns::init()
{
    fixture = std::make_unique<VolumeFixture>();
    searchDiskForInput = true;
    // 0001 has no control section, 0002 and 0003 the one before.
    for (const char* name : {"0001", "0002", "0003"}) {
        Section* section = fixture->AddSection(name);
        if (!sections.isEmpty())
            section->SetControl(sections.last());
        sections.append(section);
    }
}

void TestStosInputPatterns::cleanup()
{
    sections.clear();
    fixture.reset();
    searchDiskForInput = true;
}

void TestStosInputPatterns::sectionWithoutControl_data()
{
    QTest::addColumn<int>("section");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("pattern");  // empty: no pattern of that section
    QTest::newRow("its own, control second") << 1 << "VolumeDir:0002_0001_brute.stos" << "VolumeDir:[0]_[-1]_brute.stos";
    QTest::newRow("named as another's control") << 0 << "VolumeDir:0002_0001_grid.stos" << "";
    QTest::newRow("named as another's control, longer word") << 0 << "VolumeDir:0002_0001_brute.stos" << "";
    QTest::newRow("no second section") << 0 << "VolumeDir:0001_brute.stos" << "";
    QTest::newRow("second is no section") << 0 << "VolumeDir:0001_9999_brute.stos" << "";
    QTest::newRow("second is itself") << 0 << "VolumeDir:0001_0001_brute.stos" << "";
    QTest::newRow("mark of no control") << 0 << "VolumeDir:0001_XXXX_override.stos" << "VolumeDir:[0]_XXXX_override.stos";
}

void TestStosInputPatterns::sectionWithoutControl()
{
    QFETCH(int, section);
    QFETCH(QString, name);
    QFETCH(QString, pattern);
    // As a section whose control was taken away: no control node.
    QString text = name;
    const bool made = VolumeIndex::ToPattern(text, sections.at(section), nullptr);
    QCOMPARE(made ? text : QString(), pattern);
}

void TestStosInputPatterns::assembleVolumeStartsOnExistingFiles()
{
    fixture->gui->Initialize();
    // Two sections: the first has no control section.
    Section* last = sections.takeLast();
    fixture->volume->RemoveSection(last, true);
    for (const char* file : {"0002_0001_brute.stos", "0002_0001_grid.stos"})
        VolumeFixture::WriteFile(fixture->Root().absoluteFilePath(file), "stos");

    Tool* tool = Tool::GetTool(9);
    QVERIFY(tool);
    QCOMPARE(tool->ShortDescription(), QString("Assemble Volume into Images"));
    ToolAlias* own = tool->GetAlias(0);
    QVERIFY(tool->ExecuteSettingsFor(own, VolumeIndex::ToIndexList(sections), false, false));
    const auto* box = qobject_cast<QComboBox*>(own->CustomArgs().value("-load")->elements.first()->Widget());
    QVERIFY(box);
    QStringList entries;
    for (int i = 0; i < box->count(); ++i)
        entries << box->itemData(i).toString();
    QCOMPARE(entries, (QStringList{"VolumeDir:[0]_[-1]_brute.stos", "VolumeDir:[0]_[-1]_grid.stos"}));
    QCOMPARE(box->currentIndex(), 1);

    // The entry names, for the section with a control section, its file.
    QString started = box->itemData(box->currentIndex()).toString().remove("VolumeDir:");
    QVERIFY(VolumeIndex::SubstitutePlaceholders(started, "C01", sections.at(1), QString()));
    QVERIFY2(fixture->Root().exists(started), qPrintable(started));
}

QTEST_MAIN(TestStosInputPatterns)
#include "tst_stosinputpatterns.moc"
