/*
 * Tests the tool panel built from the embedded catalog plus a ToolList.xml in the tools directory,
 * and how catalog failures are reported. Each test gets a fresh VolumeFixture and temporary tools
 * directory, while the globals pathToTools and toolPanelMap are cleared around it. Failures arrive
 * as thrown QString values, which the tests catch and compare with the expected text. Panel cells
 * are keyed so that cell k sits in layout rows (k/3)*2 and (k/3)*2+1, column k%3.
 */
#include "volumefixture.h"

#include "tools/pipeline.h"
#include "tools/pipelineedit.h"
#include "tools/tooldragdata.h"
#include "volume/errorstring.h"
#include "workbench/settingsvalues.h"
#include "workbench/toolpanel.h"

#include <QGridLayout>
#include <QLabel>
#include <QMenu>
#include <QTest>
#include <QTextDocument>

#include <memory>

#include <sys/stat.h>

// The tool panel and the menus built from the embedded catalog and the
// catalog of the tools directory, and how a failing catalog is reported.
class TestToolPanel : public QObject
{
    Q_OBJECT

private slots:
    void init();
    // Resets the fixture before clearing the globals it filled, and restores the working directory
    // that a test may have changed.
    void cleanup();
    void missingToolsCatalogIsReported();
    void unreadableToolsCatalogIsReported_data();
    void unreadableToolsCatalogIsReported();
    void secondCatalogContinuesTheGroups();
    void duplicateInSecondCatalogIsRefused();
    void panelIcon();
    void pressOnACellWithoutToolIsReported_data();
    void pressOnACellWithoutToolIsReported();

private:
    // Writes content as ToolList.xml in the temporary tools directory and makes that directory the
    // tools path, so the next build reads it as the second catalog.
    void UseToolsCatalog(const QByteArray& content);
    // Flattens a menu into its action texts, with "|" for each separator, so menu layout can be
    // compared as a string list.
    static QStringList MenuTexts(const QMenu* menu);

    // A new directory per test; replacing the pointer in init deletes the previous one with its
    // files.
    std::unique_ptr<QTemporaryDir> toolsDir;
    std::unique_ptr<VolumeFixture> fixture;
    // Saved so cleanup can return to it after a test moves the current directory.
    QString workingDir;
};

void TestToolPanel::init()
{
    workingDir = QDir::currentPath();
    toolsDir = std::make_unique<QTemporaryDir>();
    // Cleared before the fixture is built so it never sees a path left by an earlier test.
    pathToTools.clear();
    fixture = std::make_unique<VolumeFixture>();
}

void TestToolPanel::cleanup()
{
    fixture.reset();
    toolPanelMap.clear();
    pathToTools.clear();
    QDir::setCurrent(workingDir);
}

void TestToolPanel::UseToolsCatalog(const QByteArray& content)
{
    VolumeFixture::WriteFile(toolsDir->filePath("ToolList.xml"), content);
    pathToTools = toolsDir->path();
}

QStringList TestToolPanel::MenuTexts(const QMenu* menu)
{
    QStringList texts;
    for (const QAction* action : menu->actions())
        texts << (action->isSeparator() ? "|" : action->text());
    return texts;
}

void TestToolPanel::missingToolsCatalogIsReported()
{
    // No "Tools" directory below the working directory: the tools directory
    // is the working directory itself, which holds no catalog.
    QTemporaryDir empty;
    // With no Tools directory below the empty working directory, the catalog is looked for in that
    // directory itself.
    QDir::setCurrent(empty.path());
    const QString path = QDir(empty.path()).absoluteFilePath("ToolList.xml");
    try {
        // Initialize must throw instead of returning.
        fixture->gui->Initialize();
        QFAIL("the missing catalog was not reported");
    } catch (const QString& text) {
        // The whole text is compared, including the absolute catalog path and the hint to the
        // settings dialog.
        QCOMPARE(text, "Could not not load the ToolList.xml, no tools will be valid to run.  The specific error "
                       "given was:\n\n"
                           + ErrorString(nullptr, FILE_NOT_FOUND)
                                 .arg(path, "Please see the settings dialog to specify its location"));
    }
    // The embedded catalog stays loaded even though the second catalog failed.
    QCOMPARE(Tool::toolList.size(), 29);
    QCOMPARE(toolPanelMap.size(), 27);
}

void TestToolPanel::unreadableToolsCatalogIsReported_data()
{
    // True makes the catalog a FIFO, false a directory; both exist but cannot be read as a file.
    QTest::addColumn<bool>("fifo");
    QTest::newRow("directory") << false;
    // Opening a FIFO would wait for a writer and freeze the start.
    QTest::newRow("fifo") << true;
}

void TestToolPanel::unreadableToolsCatalogIsReported()
{
    QFETCH(bool, fifo);
    const QByteArray catalog = QFile::encodeName(toolsDir->filePath("ToolList.xml"));
    if (fifo)
        QCOMPARE(::mkfifo(catalog.constData(), 0644), 0);
    else
        QDir(toolsDir->path()).mkdir("ToolList.xml");
    // Set directly rather than through UseToolsCatalog, which would write a regular file.
    pathToTools = toolsDir->path();
    try {
        fixture->gui->BuildToolPanel();
        QFAIL("the unreadable catalog was not reported");
    } catch (const QString& text) {
        // Only the head of the message is checked: the hint argument is empty and trimmed away.
        QVERIFY2(text.startsWith(ErrorString(nullptr, FILE_NOT_FOUND)
                                     .arg(toolsDir->filePath("ToolList.xml"), "")
                                     .trimmed()),
                 qPrintable(text));
    }
    QCOMPARE(Tool::toolList.size(), 29);
}

void TestToolPanel::secondCatalogContinuesTheGroups()
{
    // A Break, two grouped tools, one without a group and one marked NoOperation.
    UseToolsCatalog("<Tools><Break/>"
                    "<Tool uid=\"1001\"><Name>Custom Mosaic</Name><ShortDescription>Custom run</ShortDescription>"
                    "<GroupType>Mosaic</GroupType></Tool>"
                    "<Tool uid=\"1002\"><Name>Custom Image</Name><GroupType>Image</GroupType></Tool>"
                    "<Tool uid=\"1003\"><Name>Ungrouped</Name><ShortDescription>Loose</ShortDescription></Tool>"
                    "<Tool uid=\"1004\"><Name>Supplied</Name><NoOperation/><GroupType>Mosaic</GroupType></Tool>"
                    "</Tools>");
    fixture->gui->BuildToolPanel();

    // 29 embedded tools plus all 4 new ones, including the NoOperation tool.
    QCOMPARE(Tool::toolList.size(), 33);
    QCOMPARE(toolPanelMap.value(9)->toolType, 1001);
    QCOMPARE(toolPanelMap.value(199992)->toolType, 1002);
    QCOMPARE(toolPanelMap.value(299980)->toolType, 1003);
    // 27 embedded cells plus 3; the NoOperation tool gets no cell.
    QCOMPARE(toolPanelMap.size(), 30);
    QVERIFY(!toolPanelMap.values().contains(Tool::GetTool(1004)));

    const QStringList mosaic = MenuTexts(fixture->gui->menuMosaic);
    // A separator then the short descriptions of 1001 and the ungrouped 1003; 1002 has no short
    // description and belongs to Image.
    QCOMPARE(mosaic.mid(mosaic.size() - 3), (QStringList{"|", "Custom run", "Loose"}));
    // Key 9 maps to layout row (9/3)*2 = 6, column 9%3 = 0 for the icon, and row 7 for the name
    // label.
    QCOMPARE(fixture->gui->toolGrabber->itemAtPosition(6, 0)->widget()->toolTip(), QString("Custom Mosaic"));
    const auto* name = qobject_cast<QLabel*>(fixture->gui->toolGrabber->itemAtPosition(7, 0)->widget());
    QCOMPARE(name->text(), QString("Custom Mosaic"));
    // A catalog file's name is shown as it is, never parsed as markup.
    QCOMPARE(name->textFormat(), Qt::PlainText);
}

void TestToolPanel::duplicateInSecondCatalogIsRefused()
{
    // uid 1 is already taken by the embedded FFT tool.
    UseToolsCatalog("<Tools><Tool uid=\"1\"><Name>Other FFT</Name><GroupType>Mosaic</GroupType></Tool></Tools>");
    try {
        fixture->gui->BuildToolPanel();
        QFAIL("the duplicate was not reported");
    } catch (const QString& text) {
        QCOMPARE(text, QString("Could not load tool, tool id is not unique: 1  \nIf this is a custom tool make sure "
                               "that the uid is larger than 1000."));
    }
    // The refused entry leaves the existing tool and the panel untouched.
    QCOMPARE(Tool::GetTool(1)->name, QString("FFT"));
    QCOMPARE(toolPanelMap.size(), 27);
}

void TestToolPanel::panelIcon()
{
    Tool* tool = fixture->AddTool(3, "Grid Refinement");
    tool->icon = ":/icons/icon4.png";
    // First argument 1 with no alias yields a 64x64 sunken panel label whose pixmap fits inside
    // it.
    std::unique_ptr<QWidget> panelIcon(Pipeline::CreateWidget(1, tool, nullptr));
    auto* label = qobject_cast<QLabel*>(panelIcon.get());
    QVERIFY(label);
    QCOMPARE(label->size(), QSize(64, 64));
    QCOMPARE(label->toolTip(), QString("Grid Refinement"));
    QCOMPARE(label->frameStyle(), int(QFrame::Panel | QFrame::Sunken));
    QVERIFY(!label->pixmap().isNull());
    QVERIFY(QRect(0, 0, 64, 64).contains(QRect(QPoint(0, 0), label->pixmap().size())));

    ToolAlias* alias = tool->GetAlias(1);
    std::unique_ptr<QWidget> stepIcon(Pipeline::CreateWidget(1, tool, alias));
    // Given an alias, the created widget is recorded as the alias's icon label.
    QCOMPARE(alias->iconLabel, stepIcon.get());
    QVERIFY(!Pipeline::CreateWidget(7, tool, alias));

    // A name that Qt would read as markup shows its characters in the tip.
    Tool* marked = fixture->AddTool(4, "<img src=\"/nowhere/picture.png\">");
    std::unique_ptr<QWidget> markedIcon(Pipeline::CreateWidget(1, marked, nullptr));
    // Rendering the tip as HTML gives back the literal characters, so the name was escaped, not
    // interpreted.
    QTextDocument tip;
    tip.setHtml(markedIcon->toolTip());
    QCOMPARE(tip.toPlainText(), QString("<img src=\"/nowhere/picture.png\">"));
}

void TestToolPanel::pressOnACellWithoutToolIsReported_data()
{
    // The panel row of the pressed widget within its cell.
    QTest::addColumn<int>("row");
    // 0 selects the icon row of the cell, 1 the name row.
    QTest::newRow("icon") << 0;
    QTest::newRow("name") << 1;
}

void TestToolPanel::pressOnACellWithoutToolIsReported()
{
    QFETCH(int, row);
    fixture->gui->Initialize();
    QVERIFY(fixture->volume->New(fixture->Root().absolutePath()));
    PipelineEdit* panel = fixture->gui->toolboxFrame;
    // The lowest key, since QMap iterates in key order.
    const int cell = toolPanelMap.constBegin().key();
    // For example, cell 9 with row 1 gives layout row 7, column 0.
    QLayoutItem* item = static_cast<QGridLayout*>(panel->layout)->itemAtPosition((cell / 3) * 2 + row, cell % 3);
    QVERIFY(item && item->widget());
    // The cell shows a tool that the catalog no longer holds.
    toolPanelMap.remove(cell);
    try {
        // DragData must throw; delete only matters if it returns data instead.
        delete panel->DragData(item->widget());
        QFAIL("nothing was reported");
    } catch (const QString& text) {
        QCOMPARE(text, QStringLiteral("The given tool was not loaded in correctly, please check your ToolList.xml"));
    }
}

QTEST_MAIN(TestToolPanel)
#include "tst_toolpanel.moc"
