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
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScopeGuard>

#include <map>

namespace {

const int iconWidth = 90;

// The icons of the rows, none wider than iconWidth.
QList<QPixmap> RowIcons(const QList<Tool*>& tools)
{
    QList<QPixmap> icons;
    for (const Tool* tool : tools) {
        const QPixmap icon(tool->icon);
        icons.append(icon.width() > iconWidth ? icon.scaledToWidth(iconWidth, Qt::SmoothTransformation) : icon);
    }
    return icons;
}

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
        const QList<QPixmap> icons = RowIcons(tools);
        // One icon column as wide as the widest icon, so that every row's
        // description starts at the same place.
        int column = 0;
        for (const QPixmap& pixmap : icons)
            column = qMax(column, pixmap.width());
        QList<QCheckBox*> boxes;
        for (int i = 0; i < tools.size(); ++i) {
            Tool* tool = tools.at(i);
            auto* box = new QCheckBox(&dialog);
            // As tall as its row, so that its mark, drawn at its middle,
            // stands level with the row's icon instead of at the row's top.
            box->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Expanding);
            auto* icon = new QLabel(&dialog);
            icon->setPixmap(icons.at(i));
            icon->setFixedWidth(column);
            icon->setAlignment(Qt::AlignCenter);
            icon->setEnabled(false);
            auto* description = new QLabel(tool->description, &dialog);
            description->setTextFormat(Qt::PlainText);
            description->setWordWrap(true);
            auto* field = new QHBoxLayout;
            field->addWidget(icon);
            field->addWidget(description);
            form.toolLayout->addRow(box, field);

            auto* edit = new QPushButton(tr("Edit Properties"), &dialog);
            edit->setObjectName(QStringLiteral("editProperties"));
            edit->setFlat(true);
            // A rule beside the button closes the tool's two rows, so that the
            // button reads as its own tool's, not the next one's.
            auto* rule = new QFrame(&dialog);
            rule->setFrameShape(QFrame::HLine);
            rule->setFrameShadow(QFrame::Sunken);
            // As tall as the button's row, so that the rule runs level with
            // the button's text.
            rule->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
            form.toolLayout->addRow(edit, rule);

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
