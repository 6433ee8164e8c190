/*
 * Qt Test cases that read a one-tool catalog and check the aliases it yields. They cover the
 * process-wide alias table, the run, clean and clean-after actions that SetupActions builds and
 * puts into the fixture's menus, reordering through ReinsertActions, and the per-alias flag copies
 * from CustomArgs. Each test first gets a fresh VolumeFixture from init, whose gui supplies the
 * menus searched, and cleanup destroys it.
 */
#include "catalogreading.h"
#include "volumefixture.h"

#include "tools/toolflag.h"
#include "tools/toolflagelement.h"

#include <QMenu>
#include <QPointer>
#include <QTest>

#include <memory>

// Tool aliases: the process-wide table, the three menu actions of each alias
// and their places, and the alias's own copies of the tool's flags.
class TestToolAlias : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void table();
    void actionTexts_data();
    void actionTexts();
    void menuPlaces_data();
    void menuPlaces();
    void setupTwiceKeepsOneEntry();
    void reinsertActions();
    void customArgs();
    void aliasOwnsItsCopies();

private:
    // Wraps one Tool element with the given uid, a fixed name, short description, icon and Mosaic
    // group in a catalog. It appends extra inside that element, reads it, and returns the tool
    // found by uid.
    Tool* ReadTool(int uid, const QString& extra = QString());
    // Counts the occurrences of action in the menu's action list, so a doubled insertion shows as
    // 2.
    static int Count(const QMenu* menu, const QAction* action);

    // Rebuilt in init and reset in cleanup, so the menus checked belong to the current test only.
    std::unique_ptr<VolumeFixture> fixture;
};

void TestToolAlias::init()
{
    fixture = std::make_unique<VolumeFixture>();
}

void TestToolAlias::cleanup()
{
    fixture.reset();
}

Tool* TestToolAlias::ReadTool(int uid, const QString& extra)
{
    ReadCatalog(Catalog(QString("<Tool uid=\"%1\"><Name>Translation Refinement</Name>"
                                "<ShortDescription>Refine Mosaic Translation</ShortDescription>"
                                "<Icon>:/icons/icon3.png</Icon><GroupType>Mosaic</GroupType>")
                            .arg(uid)
                        + extra + "</Tool>"));
    return Tool::GetTool(uid);
}

int TestToolAlias::Count(const QMenu* menu, const QAction* action)
{
    // The const_cast is needed because the list's elements are QAction*, and a pointer to const
    // cannot bind to its count argument.
    return int(menu->actions().count(const_cast<QAction*>(action)));
}

void TestToolAlias::table()
{
    // Reading the catalog alone creates the tool's own alias, id 0.
    Tool* tool = ReadTool(2);
    ToolAlias* own = ToolAlias::FindAlias(AliasType(2, 0));
    QVERIFY(own);
    QCOMPARE(own->BaseTool(), tool);
    ToolAlias* step = tool->GetAlias(1);
    // A second GetAlias of the same id must return the same object, not a new entry.
    QCOMPARE(tool->GetAlias(1), step);
    // The word packs uid and id as uid << 16 | id: 2 << 16 | 1 = 0x20001.
    QCOMPARE(step->aliasType.Word(), 0x20001u);
    // The test expects 0x10001 to reach step 1, so only the low 16 bits of the id count.
    QCOMPARE(tool->GetAlias(0x10001), step);
    const int size = ToolAlias::GetAliasTable().size();
    // A lookup of an unknown alias returns null and must not grow the table.
    QVERIFY(!ToolAlias::FindAlias(AliasType(2, 7)));
    QCOMPARE(ToolAlias::GetAliasTable().size(), size);
}

void TestToolAlias::actionTexts_data()
{
    QTest::addColumn<int>("id");
    QTest::addColumn<QString>("run");
    QTest::addColumn<QString>("clean");
    QTest::addColumn<QString>("cleanAfter");
    // The own alias runs under the short description and cleans under the name, while a step
    // prefixes Run or Clean and adds "& Downstream" to its clean-after text.
    QTest::newRow("own alias") << 0 << "Refine Mosaic Translation" << "Translation Refinement"
                               << "Translation Refinement";
    QTest::newRow("pipeline step") << 1 << "Run Refine Mosaic Translation" << "Clean Translation Refinement"
                                   << "Clean Translation Refinement & Downstream";
}

void TestToolAlias::actionTexts()
{
    QFETCH(int, id);
    ToolAlias* alias = ReadTool(2)->GetAlias(id);
    alias->SetupActions();
    // As a menu shows them, without the marks of shortcut letters.
    QTEST(alias->runAction.iconText(), "run");
    QTEST(alias->cleanAction.iconText(), "clean");
    QTEST(alias->cleanAfterAction.iconText(), "cleanAfter");
    QVERIFY(!alias->runAction.icon().isNull());
    QVERIFY(!alias->cleanAfterAction.icon().isNull());
}

void TestToolAlias::menuPlaces_data()
{
    QTest::addColumn<QString>("extra");
    QTest::addColumn<int>("id");
    QTest::addColumn<QStringList>("places");
    // The own alias sits only in the menu of its group, Mosaic, while a step goes into the three
    // pipeline menus, and NoOperation drops every run action.
    QTest::newRow("own alias") << "" << 0 << QStringList{"run:menuMosaic"};
    QTest::newRow("step") << "" << 1
                          << QStringList{"run:menuPipelineRun", "clean:menuPipelineClean", "after:menuCleanAfter"};
    QTest::newRow("own alias of a tool that never runs") << "<NoOperation/>" << 0 << QStringList{};
    QTest::newRow("step of a tool that never runs") << "<NoOperation/>" << 1
                                                    << QStringList{"clean:menuPipelineClean", "after:menuCleanAfter"};
}

void TestToolAlias::menuPlaces()
{
    QFETCH(QString, extra);
    QFETCH(int, id);
    ToolAlias* alias = ReadTool(4, extra)->GetAlias(id);
    alias->SetupActions();
    QStringList places;
    const QList<QPair<QString, QAction*>> actions{
        {"run", &alias->runAction}, {"clean", &alias->cleanAction}, {"after", &alias->cleanAfterAction}};
    for (const auto& [name, action] : actions) {
        // Records every menu under the gui that holds the action, so an action placed in two menus
        // would show twice.
        for (const QMenu* menu : fixture->gui->findChildren<QMenu*>()) {
            if (menu->actions().contains(action))
                places << name + ":" + menu->objectName();
        }
    }
    QTEST(places, "places");
}

void TestToolAlias::setupTwiceKeepsOneEntry()
{
    ToolAlias* alias = ReadTool(2)->GetAlias(1);
    alias->SetupActions();
    // A second setup must not insert the actions again.
    alias->SetupActions();
    QCOMPARE(Count(fixture->gui->menuPipelineRun, &alias->runAction), 1);
    QCOMPARE(Count(fixture->gui->menuPipelineClean, &alias->cleanAction), 1);
    QCOMPARE(Count(fixture->gui->menuCleanAfter, &alias->cleanAfterAction), 1);
    ToolAlias* own = Tool::GetTool(2)->GetAlias(0);
    own->SetupActions();
    QCOMPARE(Count(fixture->gui->menuMosaic, &own->runAction), 1);
}

void TestToolAlias::reinsertActions()
{
    Tool* tool = ReadTool(2);
    QList<ToolAlias*> steps;
    // Set up in id order, the steps are appended so each menu reads "1 2 3".
    for (int id = 1; id <= 3; ++id) {
        steps << tool->GetAlias(id);
        steps.last()->SetupActions();
    }
    auto order = [this](QMenu* menu) {
        QStringList ids;
        for (const QAction* action : menu->actions()) {
            // Maps a menu action back to its step by matching it against the three actions of
            // every alias in the table.
            for (const ToolAlias* step : ToolAlias::aliasTable) {
                if (action == &step->runAction || action == &step->cleanAction || action == &step->cleanAfterAction)
                    ids << QString::number(step->Id());
            }
        }
        return ids.join(" ");
    };
    // Step 3's actions move in front of step 1's in all three menus.
    steps.at(2)->ReinsertActions(steps.at(0));
    QCOMPARE(order(fixture->gui->menuPipelineRun), QString("3 1 2"));
    QCOMPARE(order(fixture->gui->menuPipelineClean), QString("3 1 2"));
    QCOMPARE(order(fixture->gui->menuCleanAfter), QString("3 1 2"));
    // A null anchor sends step 3's actions back to the end.
    steps.at(2)->ReinsertActions(nullptr);
    QCOMPARE(order(fixture->gui->menuPipelineRun), QString("1 2 3"));
}

void TestToolAlias::customArgs()
{
    Tool* tool = ReadTool(2, "<Argument flag=\"-save\"><Path>%Save</Path></Argument>"
                             "<Checkbox flag=\"-sh\"><LineEdit>1</LineEdit></Checkbox>"
                             "<Checkbox flag=\"-it\"><LineEdit>4</LineEdit></Checkbox>");
    ToolAlias* alias = tool->GetAlias(1);
    // A saved copy read earlier keeps its value and takes its catalog place.
    ToolFlag* saved = tool->flags.value("-it")->Clone();
    saved->elements.at(1)->value = "9";
    // Put in before any other copy exists, yet CustomArgs must still return it third, in the
    // catalog order of the flags.
    alias->customArgs.insert("-it", saved);

    // The call makes copies only for the flags that lack one, keeps the saved copy, and returns
    // the customArgs member itself. A later call must hand back the same pointers.
    FlagTable& first = alias->CustomArgs();
    QCOMPARE(first.keys(), (QStringList{"-save", "-sh", "-it"}));
    QCOMPARE(first.value("-it"), saved);
    QCOMPARE(first.value("-it")->elements.at(1)->value, QString("9"));
    // Each missing flag gets its own new object, never the tool's flag.
    QVERIFY(first.value("-sh") != tool->flags.value("-sh"));
    const QList<ToolFlag*> copies = first.values();
    QCOMPARE(alias->CustomArgs().values(), copies);
    QCOMPARE(&alias->CustomArgs(), &alias->customArgs);
}

void TestToolAlias::aliasOwnsItsCopies()
{
    Tool* tool = ReadTool(2, "<Checkbox flag=\"-sh\"/>");
    ToolAlias* alias = tool->GetAlias(1);
    // QPointer clears itself when the ToolFlag is destroyed, which shows whether deleting the
    // alias takes its copies with it.
    QPointer<ToolFlag> copy = alias->CustomArgs().value("-sh");
    QVERIFY(copy);
    // Taking the entry out by its word leaves the table without a pointer to the deleted alias.
    delete ToolAlias::aliasTable.take(alias->aliasType.Word());
    QVERIFY(copy.isNull());
    // The tool's own flag outlives the alias.
    QVERIFY(tool->flags.value("-sh"));
}

QTEST_MAIN(TestToolAlias)
#include "tst_toolalias.moc"
