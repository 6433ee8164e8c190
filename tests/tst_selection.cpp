/*
 * Checks which volume-tree nodes the workbench reports as selected. Before each case, init builds
 * a fresh fixture holding a new volume of two sections with two slices each. Rows are then
 * selected in the slice tree view through its selection model. The results of
 * VorlGui::GetSelectedIndices and the gui's GetSelectedSlices, GetSelectedImages and
 * GetSelectedSections are compared with what the case expects. cleanup drops the fixture, so the
 * next case starts on a new volume.
 */
#include "volumefixture.h"

#include <QItemSelectionModel>
#include <QTest>

#include <memory>

// What an operation works on: the selected sections, slices and images of the
// volume tree, in the order the rules give them.
class TestSelection : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void sectionGivesItselfThenItsSlices();
    void sliceOfASelectedSectionListedTwice();
    void nothingSelected();
    void selectAllSelectsSections();

private:
    void Select(VolumeIndex* node);

    std::unique_ptr<VolumeFixture> fixture;
    Section* first = nullptr;
    Section* second = nullptr;
};

void TestSelection::init()
{
    // New must succeed before any section is created; the loop below then gives each of the two
    // sections two slices, six nodes in all, the count nothingSelected checks.
    fixture = std::make_unique<VolumeFixture>();
    fixture->gui->Initialize();
    QVERIFY(fixture->volume->New(fixture->Root().absolutePath()));
    first = fixture->volume->CreateSection(QString());
    second = fixture->volume->CreateSection(QString());
    for (Section* section : {first, second}) {
        fixture->volume->CreateSlice(section, QString());
        fixture->volume->CreateSlice(section, QString());
    }
}

void TestSelection::cleanup()
{
    fixture.reset();
}

// Select adds the node's row without clearing earlier rows, so two calls leave both rows selected.
void TestSelection::Select(VolumeIndex* node)
{
    fixture->gui->sliceTreeView->selectionModel()->select(fixture->volume->IndexOfNode(node),
                                                         QItemSelectionModel::Select | QItemSelectionModel::Rows);
}

void TestSelection::sectionGivesItselfThenItsSlices()
{
    // With the first flag false, a selected section comes back followed by its slices in order;
    // with it true, only the section comes back.
    Select(second);
    QCOMPARE(VorlGui::GetSelectedIndices(false, false),
             (QList<VolumeIndex*>{second, second->slices[0], second->slices[1]}));
    QCOMPARE(VorlGui::GetSelectedIndices(true, false), QList<VolumeIndex*>{second});
}

void TestSelection::sliceOfASelectedSectionListedTwice()
{
    // The slice is reached once through its selected section and once on its own, and both entries
    // stay in the list.
    Select(first);
    Select(first->slices[1]);
    QCOMPARE(fixture->gui->GetSelectedSlices(false),
             (QList<Slice*>{first->slices[0], first->slices[1], first->slices[1]}));
}

void TestSelection::nothingSelected()
{
    QVERIFY(VorlGui::GetSelectedIndices(false, false).isEmpty());
    QVERIFY(fixture->gui->GetSelectedImages(false).isEmpty());
    // With nothing selected and the second flag true, the whole tree comes back: only the two
    // sections when the first flag is also true, all six nodes when it is false.
    QCOMPARE(VorlGui::GetSelectedIndices(true, true), (QList<VolumeIndex*>{first, second}));
    QCOMPARE(VorlGui::GetSelectedIndices(false, true).size(), 6);
}

void TestSelection::selectAllSelectsSections()
{
    fixture->gui->SelectAll();
    QCOMPARE(fixture->gui->GetSelectedSections(false), (QList<Section*>{first, second}));
    // Once the volume is marked closed, SelectAll throws a QString instead of selecting.
    fixture->volume->volumeOpen = false;
    QVERIFY_THROWS_EXCEPTION(QString, fixture->gui->SelectAll());
}

QTEST_MAIN(TestSelection)
#include "tst_selection.moc"
