#include "tools/toolalias.h"

#include "tools/tool.h"
#include "tools/toolflag.h"
#include "volume/volume.h"
#include "workbench/vorlgui.h"

#include <QMenu>
#include <QRegularExpression>

QHash<uint, ToolAlias*> ToolAlias::aliasTable;

namespace {

// Kinds of the pipeline menus that VorlGui::GetToolMenu hands out.
enum PipelineMenu { CLEAN_MENU = 1, CLEAN_AFTER_MENU = 2 };

void InsertInto(QMenu* menu, QAction* action, QAction* before)
{
    if (menu)
        menu->insertAction(before, action);
}

} // namespace

ToolAlias::ToolAlias(Tool* tool, quint16 id)
    : baseTool(tool)
    , aliasType(tool ? tool->toolType : 0, id)
    , runAction(this)
    , cleanAction(this)
    , cleanAfterAction(this)
{
}

ToolAlias::~ToolAlias()
{
    customArgs.DeleteAll();
}

QString ToolAlias::AppendId(const QString& fileName) const
{
    if (fileName.isEmpty())
        return QString();

    static const QRegularExpression idTag(QStringLiteral("_id_[0-9]+"));
    QString name = fileName;
    if (name.contains(idTag)) {
        const QStringList parts = name.split(QStringLiteral("_id_"));
        name = parts.at(0);
        const QString& second = parts.at(1);
        if (second.contains(QLatin1Char('.')))
            name += QLatin1Char('.') + second.section(QLatin1Char('.'), 1, 1);
    }

    const int id = Id();
    if (id != 0) {
        const QString tag = QStringLiteral("_id_") + QString::number(id);
        const int dot = name.lastIndexOf(QLatin1Char('.'));
        if (dot >= 0)
            name.insert(dot, tag);
        else
            name += tag;
    }
    return name;
}

void ToolAlias::SetupActions()
{
    const bool step = Id() != 0;
    // A menu takes a single "&" for the mark of the next letter's shortcut:
    // "Clean FFT & Downstream" showed as "Clean FFT  Downstream" with an
    // underlined blank. Every "&" of these texts is one to be seen.
    const auto setText = [](QAction& action, QString text) {
        action.setText(text.replace(QLatin1Char('&'), QStringLiteral("&&")));
    };
    if (step) {
        setText(runAction, tr("Run ") + baseTool->shortDescription);
        setText(cleanAction, tr("Clean ") + baseTool->name);
        setText(cleanAfterAction, tr("Clean ") + baseTool->name + tr(" & Downstream"));
    } else {
        setText(runAction, baseTool->shortDescription);
        setText(cleanAction, baseTool->name);
        setText(cleanAfterAction, baseTool->name);
    }
    // The icon is made once per tool: decoding it for every step made long
    // pipelines slow to read.
    const QIcon icon = Volume::ToolIcon(baseTool->toolType);
    runAction.setIcon(icon);
    cleanAction.setIcon(icon);
    cleanAfterAction.setIcon(icon);

    // Connected once, however often the actions are set up.
    const auto unique = Qt::UniqueConnection;
    connect(&runAction, &QAction::triggered, this, &ToolAlias::RunFromAction, unique);
    connect(&cleanAction, &QAction::triggered, this, &ToolAlias::CleanFromAction, unique);
    connect(&cleanAfterAction, &QAction::triggered, this, &ToolAlias::CleanAllAfterFromAction, unique);

    // Inserting an action that a menu already holds moves it, so a second
    // call leaves every action once in its menu.
    VorlGui* gui = VorlGui::GetInstance();
    if (!gui)
        return;
    QAction* before = nullptr;
    if (baseTool->execType != Tool::EXEC_NONE) {
        QMenu* menu = gui->GetToolMenu(step, before, baseTool->groupType);
        InsertInto(menu, &runAction, before);
    }
    if (step) {
        QMenu* menu = gui->GetToolMenu(true, before, CLEAN_MENU);
        InsertInto(menu, &cleanAction, before);
        menu = gui->GetToolMenu(true, before, CLEAN_AFTER_MENU);
        InsertInto(menu, &cleanAfterAction, before);
    }
}

void ToolAlias::ReinsertActions(ToolAlias* next)
{
    VorlGui* gui = VorlGui::GetInstance();
    if (!gui)
        return;
    QAction* unused = nullptr;
    const QList<QPair<QAction*, QAction*>> moves = {
        {&runAction, next ? &next->runAction : nullptr},
        {&cleanAction, next ? &next->cleanAction : nullptr},
        {&cleanAfterAction, next ? &next->cleanAfterAction : nullptr},
    };
    const QList<QMenu*> menus = {
        gui->GetToolMenu(true, unused, baseTool->groupType),
        gui->GetToolMenu(true, unused, CLEAN_MENU),
        gui->GetToolMenu(true, unused, CLEAN_AFTER_MENU),
    };
    // The run action of a tool that never runs is in no menu.
    const int first = baseTool->execType == Tool::EXEC_NONE ? 1 : 0;
    for (int i = first; i < moves.size(); ++i) {
        QMenu* menu = menus.at(i);
        QAction* action = moves.at(i).first;
        QAction* before = moves.at(i).second;
        menu->removeAction(action);
        menu->insertAction(before && menu->actions().contains(before) ? before : nullptr, action);
    }
}

FlagTable& ToolAlias::CustomArgs()
{
    FlagTable completed;
    for (const ToolFlag* catalogFlag : baseTool->flags) {
        ToolFlag* own = customArgs.take(catalogFlag->flag);
        completed.insert(catalogFlag->flag, own ? own : catalogFlag->Clone());
    }
    // Copies of flags the catalog does not have (forced or saved ones) follow.
    for (const QString& key : customArgs.keys())
        completed.insert(key, customArgs.take(key));
    customArgs = completed;
    return customArgs;
}

ToolAlias* ToolAlias::FindAlias(AliasType word)
{
    return aliasTable.value(word.Word(), nullptr);
}

QHash<uint, ToolAlias*> ToolAlias::GetAliasTable()
{
    return aliasTable;
}
