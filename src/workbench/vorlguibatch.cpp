// The Batch Run dialog: one row per panel tool, whose checked tools run one
// after another over the selection of the moment the dialog opened.
#include "ui_settingsbatchbuild.h"

#include "tools/tool.h"
#include "volume/volume.h"
#include "workbench/batchrun.h"
#include "workbench/reportboundary.h"
#include "workbench/toolpanel.h"
#include "workbench/vorlgui.h"

#include <QCheckBox>
#include <QDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScopeGuard>

#include <map>

namespace {

const int iconWidth = 90;

// The panel's tools in cell order, which is catalog order within each group.
QList<Tool*> PanelTools()
{
    const std::map<int, Tool*> cells(toolPanelMap.constKeyValueBegin(), toolPanelMap.constKeyValueEnd());
    QList<Tool*> tools;
    for (const auto& [cell, tool] : cells) {
        if (tool->execType != Tool::EXEC_NONE)
            tools.append(tool);
    }
    return tools;
}

} // namespace

void VorlGui::RunBatchBuild()
{
    ReportBoundary::Guard([this]() {
        volume->VolumeDir();
        // One batch at a time: its aliases and kept selection live until its
        // last task has ended.
        ReleaseIdleBatch();
        if (batchRun) {
            ShowMessage(this, tr("Error"),
                        tr("A batch run is still running.  Please wait for it to end or cancel it."));
            return;
        }

        auto batch = std::make_unique<BatchRun>(GetSelectedSections(false), GetSelectedSlices(false));
        QDialog dialog(this);
        Ui::SettingsBatchBuild form;
        form.setupUi(&dialog);

        const QList<Tool*> tools = PanelTools();
        QList<QCheckBox*> boxes;
        for (Tool* tool : tools) {
            auto* box = new QCheckBox(&dialog);
            auto* icon = new QLabel(&dialog);
            icon->setPixmap(QPixmap(tool->icon));
            icon->setMaximumWidth(iconWidth);
            icon->setEnabled(false);
            auto* description = new QLabel(tool->description, &dialog);
            description->setWordWrap(true);
            auto* field = new QHBoxLayout;
            field->addWidget(icon);
            field->addWidget(description);
            form.toolLayout->addRow(box, field);

            auto* edit = new QPushButton(tr("Edit Properties"), &dialog);
            edit->setObjectName(QStringLiteral("editProperties"));
            edit->setFlat(true);
            form.toolLayout->addRow(edit, static_cast<QWidget*>(nullptr));

            connect(box, &QCheckBox::clicked, icon, &QWidget::setEnabled);
            BatchRun* editing = batch.get();
            ReportBoundary::ConnectGuarded(edit, &QPushButton::clicked, &dialog,
                                           [editing, tool]() { editing->EditProperties(tool); });
            boxes.append(box);
        }

        if (dialog.exec() != QDialog::Accepted)
            return;
        QList<Tool*> chosen;
        for (int i = 0; i < tools.size(); ++i) {
            if (boxes.at(i)->isChecked())
                chosen.append(tools.at(i));
        }
        batchRun = std::move(batch);
        // Nothing checked, or every step up to date, leaves nothing to wait for.
        const auto release = qScopeGuard([this]() { ReleaseBatchWhenIdle(); });
        batchRun->Start(chosen);
    });
}
