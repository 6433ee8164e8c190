#include "batchreports.h"
#include "volumefixture.h"

#include "volume/combodelegate.h"
#include "workbench/reportboundary.h"
#include "workbench/settingsvalues.h"

#include <QAbstractItemModelTester>
#include <QBrush>
#include <QComboBox>
#include <QSignalSpy>
#include <QStyleOptionViewItem>
#include <QTest>
#include <QTreeView>

#include <memory>

// The volume as a four-column tree: rows, cells, headers, flags, control
// sections, renaming in place and the control-section editor.
class TestVolumeModel : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void testerFollowsEveryChange();
    void rowsAndFlatVolume();
    void headers();
    void cellsOfNewNodes();
    void highestTool_data();
    void highestTool();
    void textColour();
    void flags();
    void editControl();
    void controlNames();
    void controlChanged();
    void comboBoxDelegate();
    void renameSlice();
    void renameSection();
    void renameImage();
    void renameInSharedSectionDirectory();
    void renameRefused_data();
    void renameRefused();

private:
    QModelIndex Cell(VolumeIndex* node, int column) const;

    std::unique_ptr<VolumeFixture> fixture;
    std::unique_ptr<QAbstractItemModelTester> tester;
    Volume* volume = nullptr;
};

void TestVolumeModel::init()
{
    fixture = std::make_unique<VolumeFixture>();
    volume = fixture->volume;
    tester = std::make_unique<QAbstractItemModelTester>(volume, QAbstractItemModelTester::FailureReportingMode::QtTest);
    ReportBoundary::ClearPending();
}

void TestVolumeModel::cleanup()
{
    flatVolume = false;
    tester.reset();
    fixture.reset();
    ReportBoundary::ClearPending();
}

QModelIndex TestVolumeModel::Cell(VolumeIndex* node, int column) const
{
    return volume->IndexOfNode(node, column);
}

// The tester and a tree view follow sections, slices and images while they
// are added, moved and removed.
void TestVolumeModel::testerFollowsEveryChange()
{
    QTreeView view;
    view.setModel(volume);
    Section* first = volume->CreateSection(QString());
    Slice* a = volume->CreateSlice(first, QString());
    Slice* b = volume->CreateSlice(first, QString());
    VolumeFixture::WriteImages(a, {"0001.png", "0002.png"});
    VolumeFixture::WriteImages(b, {"0001.png"});
    volume->RefreshImages();
    view.expandAll();
    QCOMPARE(a->images.size(), 2);

    Section* second = volume->CreateSection(QString());
    volume->CreateSection("TestName");
    volume->MoveSection(0, 2);
    volume->MoveSlice(first, 1, second, -1);
    volume->MoveImage(a, 0, b);
    QCOMPARE(b->images.size(), 2);
    const QDir dir = a->ImageDir(QString(), QString());
    VolumeFixture::WriteImage(dir.absoluteFilePath("0005.png"));
    volume->AddImage(a, new Image(a, "0005.png", false), -1);
    volume->RemoveImage(a->images.first(), true);
    view.expandAll();
    volume->DownsampleChanged("002");
    view.expandAll();
    volume->DownsampleChanged("001");
    view.expandAll();
    volume->RemoveSlice(b, true);
    volume->RemoveSection(first, true);
    QCOMPARE(volume->rowCount(), 2);
    volume->Clear();
    QCOMPARE(volume->rowCount(), 0);
}

void TestVolumeModel::rowsAndFlatVolume()
{
    for (const QString& name : {QString("0001"), QString("0002")})
        volume->CreateSlice(volume->CreateSection(name), QString());
    QCOMPARE(volume->rowCount(), 2);
    for (int row = 0; row < 2; ++row) {
        const QModelIndex section = volume->index(row, 0);
        QCOMPARE(volume->rowCount(section), 1);
        QCOMPARE(volume->parent(volume->index(0, 0, section)), section);
    }
    QVERIFY(!volume->index(0, 4).isValid());
    QVERIFY(!volume->index(2, 0).isValid());
    flatVolume = true;
    QCOMPARE(volume->rowCount(volume->index(0, 0)), 0);
    QVERIFY(!volume->index(0, 0, volume->index(0, 0)).isValid());
}

void TestVolumeModel::headers()
{
    const QStringList expected{"Slice ID/Image Name", "Highest Tool", "Register To...", ""};
    QCOMPARE(volume->columnCount(), 4);
    for (int column = 0; column < 4; ++column)
        QCOMPARE(volume->headerData(column, Qt::Horizontal).toString(), expected.at(column));
    QVERIFY(volume->headerData(3, Qt::Horizontal).isValid());
    QVERIFY(!volume->headerData(4, Qt::Horizontal).isValid());
    QVERIFY(!volume->headerData(0, Qt::Horizontal, Qt::ToolTipRole).isValid());
}

void TestVolumeModel::cellsOfNewNodes()
{
    Section* section = volume->CreateSection(QString());
    Slice* slice = volume->CreateSlice(section, QString());
    VolumeFixture::WriteImages(slice, {"0001.png"});
    volume->RefreshImages();
    Image* image = slice->GetImage(0);

    QCOMPARE(Cell(section, 0).data().toString(), QString("0001"));
    QCOMPARE(Cell(section, 1).data().toString(), QString("None"));
    QCOMPARE(Cell(section, 2).data().toString(), QString("None"));
    QVERIFY(!Cell(section, 3).data().isValid());
    QCOMPARE(Cell(section, 0).data(Qt::DecorationRole).value<QIcon>().cacheKey(), Volume::ToolIcon(0).cacheKey());
    QVERIFY(!Cell(section, 1).data(Qt::DecorationRole).isValid());
    QVERIFY(!Cell(slice, 2).data().isValid());
    QCOMPARE(Cell(image, 0).data().toString(), QString("0001.png"));
    QVERIFY(!Cell(image, 1).data().isValid());
    QVERIFY(!Cell(image, 0).data(Qt::DecorationRole).isValid());
    for (VolumeIndex* node : QList<VolumeIndex*>{section, slice, image}) {
        for (int column = 0; column < 4; ++column)
            QCOMPARE(Cell(node, column).data(Qt::TextAlignmentRole).toInt(), int(Qt::AlignCenter));
    }
    QCOMPARE(volume->ModelIndexOf(section), Cell(section, 0));
    QCOMPARE(volume->ModelIndexOf(slice), Cell(slice, 0));
    QVERIFY(!volume->ModelIndexOf(image).isValid());
}

void TestVolumeModel::highestTool_data()
{
    QTest::addColumn<int>("toolType");
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("icon");
    QTest::newRow("catalog tool") << 2 << "Tool 2" << true;
    QTest::newRow("tool no longer in the catalog") << 77 << "Unknown tool 77" << false;
}

void TestVolumeModel::highestTool()
{
    QFETCH(int, toolType);
    QFETCH(QString, text);
    QFETCH(bool, icon);
    fixture->AddTool(2, "Tool 2");
    Section* section = volume->CreateSection(QString());
    Slice* slice = volume->CreateSlice(section, QString());
    slice->RecordRun(AliasType(toolType, 0), {{"C01", {}}});
    for (VolumeIndex* node : QList<VolumeIndex*>{section, slice}) {
        QCOMPARE(Cell(node, 1).data().toString(), text);
        QCOMPARE(Cell(node, 0).data(Qt::DecorationRole).isValid(), icon);
    }
}

void TestVolumeModel::textColour()
{
    Slice* slice = volume->CreateSlice(volume->CreateSection(QString()), QString());
    const auto colour = [this](VolumeIndex* node) {
        return Cell(node, 0).data(Qt::ForegroundRole).value<QBrush>().color();
    };
    QCOMPARE(colour(slice), QColor(Qt::black));
    fixture->CheckChannel("C01");
    QCOMPARE(colour(slice), QColor(Qt::darkGray));
    VolumeFixture::WriteImages(slice, {"0001.png"});
    QCOMPARE(colour(slice), QColor(Qt::black));
    volume->RefreshImages();
    QCOMPARE(colour(slice->GetImage(0)), QColor(Qt::black));
    QCOMPARE(Cell(slice, 3).data(Qt::ForegroundRole).value<QBrush>().color(), QColor(Qt::black));
}

void TestVolumeModel::flags()
{
    Section* section = volume->CreateSection(QString());
    QVERIFY(volume->flags(QModelIndex()).testFlag(Qt::ItemIsDropEnabled));
    QVERIFY(!volume->flags(QModelIndex()).testFlag(Qt::ItemIsDragEnabled));
    for (int column = 0; column < 4; ++column) {
        const Qt::ItemFlags flags = volume->flags(Cell(section, column));
        QVERIFY(flags.testFlag(Qt::ItemIsDragEnabled));
        QVERIFY(flags.testFlag(Qt::ItemIsDropEnabled));
        QCOMPARE(flags.testFlag(Qt::ItemIsEditable), column == 0 || column == 2);
    }
}

void TestVolumeModel::editControl()
{
    Section* first = volume->CreateSection(QString());
    Section* second = volume->CreateSection("TestName");
    Slice* slice = volume->CreateSlice(first, QString());
    second->SetControl(nullptr);
    volume->dirty = false;
    QSignalSpy changed(volume, &QAbstractItemModel::dataChanged);

    QVERIFY(volume->setData(Cell(second, 2), "0001"));
    QCOMPARE(second->GetControl(), first);
    QCOMPARE(Cell(second, 2).data().toString(), QString("0001"));
    QVERIFY(volume->dirty);
    QCOMPARE(changed.size(), 1);
    QVERIFY(volume->setData(Cell(second, 2), "None"));
    QVERIFY(!second->GetControl());
    QCOMPARE(second->controlName, QString());

    QVERIFY(!volume->setData(Cell(slice, 2), "0001"));
    QVERIFY(!volume->setData(Cell(first, 2), "0001"));
    QVERIFY(!volume->setData(Cell(second, 2), "0001", Qt::DisplayRole));
    QVERIFY(!volume->setData(Cell(second, 1), "0001"));
    slice->Invalidate();
    QVERIFY(!volume->setData(Cell(slice, 0), "other"));
}

void TestVolumeModel::controlNames()
{
    QCOMPARE(volume->ControlNames(), QStringList{"None"});
    for (const QString& name : {QString("0002"), QString("0001"), QString("TestName")})
        volume->CreateSection(name);
    QCOMPARE(volume->ControlNames(), (QStringList{"None", "0001", "0002", "TestName"}));
}

void TestVolumeModel::controlChanged()
{
    for (int i = 0; i < 3; ++i)
        volume->CreateSection(QString());
    Section* edited = volume->SectionAt(2);
    QComboBox box;
    box.addItems(volume->ControlNames());
    for (int item = 0; item < box.count(); ++item)
        box.setItemData(item, 2, Qt::UserRole);
    connect(&box, &QComboBox::currentIndexChanged, volume, &Volume::ControlChanged);
    volume->dirty = false;
    box.setCurrentIndex(1);
    QCOMPARE(edited->GetControl(), volume->SectionAt(0));
    QVERIFY(volume->dirty);
    box.setCurrentIndex(0);
    QVERIFY(!edited->GetControl());

    // Without a row as user data nothing changes.
    box.setItemData(2, QVariant(), Qt::UserRole);
    box.setCurrentIndex(2);
    QVERIFY(!edited->GetControl());
    volume->ControlChanged(1);
    QVERIFY(!edited->GetControl());
}

void TestVolumeModel::comboBoxDelegate()
{
    volume->CreateSection(QString());
    Section* second = volume->CreateSection(QString());
    second->SetControl(nullptr);
    ComboBoxDelegate delegate(nullptr);
    QWidget parent;
    QStyleOptionViewItem option;
    option.rect = QRect(3, 4, 50, 20);
    const QModelIndex cell = Cell(second, 2);

    std::unique_ptr<QWidget> editor(delegate.createEditor(&parent, option, cell));
    auto* box = qobject_cast<QComboBox*>(editor.get());
    QVERIFY(box);
    QCOMPARE(box->parentWidget(), &parent);
    QStringList items;
    for (int item = 0; item < box->count(); ++item) {
        items.append(box->itemText(item));
        QVERIFY(!box->itemData(item, Qt::UserRole).isValid());
    }
    QCOMPARE(items, (QStringList{"None", "0001", "0002"}));

    box->setCurrentIndex(2);
    delegate.setEditorData(box, cell);
    QCOMPARE(box->currentText(), QString("None"));
    box->setCurrentIndex(1);
    delegate.setModelData(box, volume, cell);
    QCOMPARE(second->ControlName(), QString("0001"));
    delegate.updateEditorGeometry(box, option, cell);
    QCOMPARE(box->geometry(), option.rect);
}

void TestVolumeModel::renameSlice()
{
    const QDir root = fixture->Root();
    Slice* slice = volume->CreateSlice(volume->CreateSection(QString()), QString());
    VolumeFixture::WriteImages(slice, {"0001.png"});
    slice->RefreshImageDirs({{"C01", {"001"}}}, false, false);
    slice->Save();
    volume->dirty = false;
    QSignalSpy changed(volume, &QAbstractItemModel::dataChanged);

    QVERIFY(volume->setData(Cell(slice, 0), "Renamed"));
    QCOMPARE(slice->name, QString("Renamed"));
    QVERIFY(!root.exists("0001-0001"));
    QCOMPARE(slice->mosaicDir, root.absoluteFilePath("Renamed"));
    QCOMPARE(slice->savePath, root.absoluteFilePath("Renamed/Renamed.SliceXml"));
    QVERIFY(QFile::exists(slice->savePath));
    QCOMPARE(slice->imageDirs["C01"]["001"], root.absoluteFilePath("Renamed/C01/001"));
    QVERIFY(volume->dirty);
    QCOMPARE(changed.size(), 1);
    volume->RefreshImages();
    QCOMPARE(volume->rowCount(Cell(slice, 0)), 1);
    QVERIFY(QFile::exists(slice->GetImage(0)->FilePath()));
}

void TestVolumeModel::renameSection()
{
    const QDir root = fixture->Root();
    Section* first = volume->CreateSection(QString());
    Section* second = volume->CreateSection(QString());
    QCOMPARE(second->GetControl(), first);

    QVERIFY(volume->setData(Cell(first, 0), "Base"));
    QCOMPARE(volume->sectionsByName.value("Base"), first);
    QVERIFY(!volume->sectionsByName.contains("0001"));
    QCOMPARE(volume->FindSection("Base"), first);
    QCOMPARE(second->ControlName(), QString("Base"));
    QVERIFY(root.exists("Base"));
    QVERIFY(!root.exists("0001"));
    QCOMPARE(first->savePath, root.absoluteFilePath("Base/Base.SectionXml"));
    // The old name is free again.
    QCOMPARE(volume->CreateSection("0001")->mosaicDir, root.absoluteFilePath("0001"));
}

void TestVolumeModel::renameInSharedSectionDirectory()
{
    const QDir root = fixture->Root();
    Section* section = volume->CreateSection(QString());
    auto* slice = new Slice("0001-0001");
    slice->SetDirectory(QFileInfo(section->mosaicDir));
    slice->loaded = true;
    volume->AddSlice(section, slice, -1);
    slice->Save();

    // The directory is the section's: renaming the slice leaves it in place.
    QVERIFY(volume->setData(Cell(slice, 0), "Renamed"));
    QCOMPARE(slice->name, QString("Renamed"));
    QVERIFY(root.exists("0001"));
    QVERIFY(!root.exists("Renamed"));
    QCOMPARE(section->mosaicDir, root.absoluteFilePath("0001"));
    QCOMPARE(slice->mosaicDir, root.absoluteFilePath("0001"));

    // Renaming the section takes the slice living in its directory along.
    QVERIFY(volume->setData(Cell(section, 0), "Base"));
    QCOMPARE(slice->mosaicDir, root.absoluteFilePath("Base"));
    QCOMPARE(slice->savePath, root.absoluteFilePath("Base/0001-0001.SliceXml"));
    QVERIFY(QFile::exists(slice->savePath));
}

void TestVolumeModel::renameImage()
{
    Slice* slice = volume->CreateSlice(volume->CreateSection(QString()), QString());
    const QDir dir = VolumeFixture::WriteImages(slice, {"0001.png"});
    volume->RefreshImages();
    Image* image = slice->GetImage(0);
    QVERIFY(volume->setData(Cell(image, 0), "0009.png"));
    QCOMPARE(image->name, QString("0009.png"));
    QVERIFY(!dir.exists("0001.png"));
    QVERIFY(dir.exists("0009.png"));
    QCOMPARE(image->FilePath(), dir.absoluteFilePath("0009.png"));
}

void TestVolumeModel::renameRefused_data()
{
    QTest::addColumn<QString>("node");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("report");
    QTest::newRow("section to a section's name") << "0001" << "0002" << "The name 0002 is already in use.";
    QTest::newRow("section to a slice's name") << "0001" << "0002-0001" << "The name 0002-0001 is already in use.";
    QTest::newRow("slice to another section's slice")
        << "0001-0001" << "0002-0001" << "The name 0002-0001 is already in use.";
    QTest::newRow("slice to an unowned directory") << "0001-0001" << "stray" << "The name stray is already in use.";
    QTest::newRow("slice through a separator") << "0001-0001" << "a/b"
                                               << "The name \"a/b\" may not contain \"/\", \"\\\" or \"..\".";
    QTest::newRow("section to a name an XML file cannot hold")
        << "0001" << "0001" + QString(QChar(0x1))
        << "The name \"0001\\u0001\" holds a character that an XML file cannot hold, shown here by its code after "
           "\\u.  Choose a name without it.";
    QTest::newRow("slice to half a surrogate pair")
        << "0001-0001" << "a" + QString(QChar(0xdc00)) + "b"
        << "The name \"a\\uDC00b\" holds a character that an XML file cannot hold, shown here by its code after "
           "\\u.  Choose a name without it.";
    QTest::newRow("image to a sibling") << "0001.png" << "0002.png" << "The name 0002.png is already in use.";
    QTest::newRow("image to no image") << "0001.png" << "0001.txt" << "0001.txt is not the name of an image file.";
    QTest::newRow("listed image") << "listed" << "0009.png"
                                  << "The image 0001.png is listed in an image list and cannot be renamed.";
}

// A refused name is reported (kept pending in the self-test modes) and
// changes nothing.
void TestVolumeModel::renameRefused()
{
    QFETCH(QString, node);
    QFETCH(QString, name);
    QFETCH(QString, report);
    fixture->Root().mkdir("stray");
    Section* first = volume->CreateSection(QString());
    Slice* slice = volume->CreateSlice(first, QString());
    volume->CreateSlice(volume->CreateSection(QString()), QString());
    const QDir dir = VolumeFixture::WriteImages(slice, {"0001.png", "0002.png"});
    volume->RefreshImages();
    VolumeIndex* edited = first;
    if (node == "0001-0001")
        edited = slice;
    else if (node == "0001.png" || node == "listed")
        edited = slice->GetImage(0);
    if (node == "listed")
        edited->ownsFiles = false;
    const QString oldName = edited->name;
    volume->dirty = false;

    QVERIFY(!volume->setData(Cell(edited, 0), name));
    QCOMPARE(PendingReport(), report);
    QCOMPARE(edited->name, oldName);
    QVERIFY(!volume->dirty);
    QVERIFY(fixture->Root().exists("0001"));
    QVERIFY(fixture->Root().exists("0001-0001"));
    QVERIFY(dir.exists("0001.png"));
    QCOMPARE(volume->sectionsByName.value("0001"), first);
    QVERIFY(volume->mutex.tryLock());
    volume->mutex.unlock();
}

QTEST_MAIN(TestVolumeModel)
#include "tst_volumemodel.moc"
