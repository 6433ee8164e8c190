// The widgets of a flag's value elements: made the first time an element is
// shown, then kept by the element and refreshed by every later settings
// dialog, so that what the user typed or chose survives from one dialog to
// the next and is what the next run passes.
#include "tools/customitemmodel.h"
#include "tools/listdirwidget.h"
#include "tools/toolflag.h"
#include "tools/toolflagelement.h"
#include "volume/tooldata.h"
#include "volume/volume.h"
#include "workbench/formatrichtext.h"
#include "workbench/reportboundary.h"
#include "workbench/vorlgui.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFileDialog>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QValidator>

#include <algorithm>

namespace {

const QString disabledEntry = QStringLiteral("Disabled");

QStringList VolumeList(bool downsamples)
{
    VorlGui* gui = VorlGui::GetInstance();
    if (!gui || !gui->GetVolume())
        return {};
    return downsamples ? gui->GetVolume()->GetDownsampleList() : gui->GetVolume()->GetChannelList();
}

// A channel group's value when no channels were saved for its flag.
const QString allChannelsValue = QStringLiteral("%AllChannels");
// In a value, the root of the open volume.
const QString volumeRootMark = QStringLiteral("%VolumeRoot");
// The property of a widget that names the volume its state is for.
const char* const widgetVolume = "vorlWidgetVolume";

// The root of the open volume, which a channel group's boxes and the
// directories chosen in a dialog belong to; empty when none is open.
QString OpenVolumeRoot()
{
    VorlGui* gui = VorlGui::GetInstance();
    const Volume* volume = gui ? gui->GetVolume() : nullptr;
    return volume && volume->volumeOpen ? volume->VolumeDir().absolutePath() : QString();
}

// Whether `widget` was last filled for a volume other than the open one;
// from now on it is the open one's.
bool ForAnotherVolume(QWidget* widget)
{
    const QString root = OpenVolumeRoot();
    const bool other = widget->property(widgetVolume).toString() != root;
    widget->setProperty(widgetVolume, root);
    return other;
}

// The text a line edit starts with for the open volume: its value, a place
// named from the volume's root where the value says so.
QString StartingText(QString value)
{
    return value.replace(volumeRootMark, QDir::toNativeSeparators(OpenVolumeRoot()));
}

// The channels of the open volume that a channel group starts with ticked:
// those saved for its flag, or, with none saved, those the main window has
// checked.
QStringList StartingChannels(const QString& value)
{
    QStringList chosen;
    if (value != allChannelsValue)
        chosen = value.split(QLatin1Char(';'));
    else if (VorlGui* gui = VorlGui::GetInstance())
        chosen = gui->GetSelectedChannels(false);
    QStringList channels;
    for (const QString& channel : VolumeList(false)) {
        if (chosen.contains(channel))
            channels.append(channel);
    }
    return channels;
}

// The row of the settings dialog that holds the input boxes of Argument and
// Checkbox flags.
QHBoxLayout* InputRow(QWidget* dialog)
{
    return dialog ? dialog->findChild<QHBoxLayout*>(QStringLiteral("horizontalLayout")) : nullptr;
}

// The entries one Option element gives its combo box.
QStringList OptionEntries(const ToolFlagElement* option)
{
    return option->value == QLatin1String("%AllDownsamples") ? VolumeList(true) : QStringList{option->value};
}

// The entry without data ("Specify...", "Disabled") that shows `text`, or -1.
int DatalessEntry(const QComboBox* box, const QString& text)
{
    for (int i = 0; i < box->count(); ++i) {
        if (!box->itemData(i, Qt::UserRole).isValid() && box->itemText(i) == text)
            return i;
    }
    return -1;
}

} // namespace

bool ToolFlagElement::CreateWidget(QWidget* dialog, const QList<QVariant>& candidates)
{
    switch (elementType) {
    case ELEMENT_INPUTBOX:
        return CreateInputBox(dialog, candidates);
    case ELEMENT_CHECKBOX:
        return CreateCheckBox(dialog);
    case ELEMENT_LINEEDIT:
        return CreateLineEdit(dialog);
    case ELEMENT_COMBOBOX:
        return CreateComboBox(dialog);
    case ELEMENT_OPTION:
        return CreateOption();
    case ELEMENT_DIRBUTTON:
        return CreateDirButton(dialog);
    case ELEMENT_LISTBOX:
        return CreateListBox(dialog);
    case ELEMENT_LISTBOXELEMENT:
        return CreateListBoxElement();
    default:
        return true;
    }
}

void ToolFlagElement::AdoptWidget(QWidget* widget)
{
    item = new QWidgetItem(widget);
    // Should a dialog ever destroy the widget (its layout deletes the item
    // first), the element forgets both and makes a new widget next time
    // instead of reading a dead one.
    connect(widget, &QObject::destroyed, this, [this]() { item = nullptr; });
}

QGridLayout* ToolFlagElement::Grid(QWidget* dialog) const
{
    if (!dialog)
        return nullptr;
    return dialog->findChild<QGridLayout*>(toolFlag->advanced ? QStringLiteral("advancedGrid")
                                                              : QStringLiteral("flagGrid"));
}

void ToolFlagElement::Refresh(QWidget* host, bool followFlag)
{
    QWidget* widget = Widget();
    if (host) {
        widget->setParent(host);
        widget->show();
    }
    widget->setToolTip(PlainTip(toolFlag->moreInfo));
    widget->setWhatsThis(PlainTip(toolFlag->moreInfo));
    if (followFlag)
        widget->setEnabled(toolFlag->checked || toolFlag->required);
}

void ToolFlagElement::PlaceAtNextColumn(QWidget* dialog)
{
    ++toolFlag->column;
    if (QGridLayout* grid = Grid(dialog))
        grid->addItem(item, toolFlag->row, toolFlag->column, 1, 1);
}

void ToolFlagElement::AddDescriptionLabel(QWidget* dialog) const
{
    QGridLayout* grid = Grid(dialog);
    if (!grid)
        return;
    auto* label = new QLabel(toolFlag->description, grid->parentWidget());
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(false);
    label->setFixedHeight(20);
    label->setFixedWidth(label->fontMetrics().horizontalAdvance(toolFlag->description));
    label->setToolTip(PlainTip(toolFlag->moreInfo));
    label->setWhatsThis(PlainTip(toolFlag->moreInfo));
    grid->addWidget(label, toolFlag->row, 1);
}

bool ToolFlagElement::CreateInputBox(QWidget* dialog, const QList<QVariant>& candidates)
{
    const bool inputBoxFlag = toolFlag->flagType == ToolFlag::FLAG_INPUTBOX;
    auto* box = qobject_cast<QComboBox*>(Widget());
    if (!box) {
        box = new QComboBox;
        AdoptWidget(box);
    }
    const int previousIndex = box->currentIndex();
    const QVariant previousData =
        previousIndex >= 0 ? box->itemData(previousIndex, Qt::UserRole) : QVariant(QString());
    // "Specify..." and "Disabled" carry no data: they are found again by text,
    // wherever the new candidates put them.
    const bool previousDataless = previousIndex >= 0 && !previousData.isValid();
    const QString previousText = previousIndex >= 0 ? box->itemText(previousIndex) : QString();

    box->clear();
    box->setFixedHeight(20);
    // Each refill gets a new model; the box owns it and the previous one goes.
    const QPointer<QAbstractItemModel> previousModel = box->model();
    box->setModel(new CustomItemModel<ToolData>(box));
    if (previousModel && previousModel->parent() == box)
        delete previousModel;
    box->setSizeAdjustPolicy(QComboBox::AdjustToContentsOnFirstShow);

    QHBoxLayout* inputRow = inputBoxFlag ? nullptr : InputRow(dialog);
    QGridLayout* grid = inputBoxFlag ? Grid(dialog) : nullptr;
    Refresh(inputRow ? inputRow->parentWidget() : grid ? grid->parentWidget() : nullptr, false);
    box->setEnabled(true);
    if (inputBoxFlag) {
        if (grid)
            grid->addItem(item, toolFlag->row, toolFlag->column, 1, 1);
        ++toolFlag->column;
        AddDescriptionLabel(dialog);
    } else if (inputRow) {
        inputRow->addItem(item);
    }

    if (inputBoxFlag && toolFlag->elements.size() > 1)
        box->addItem(QIcon(), tr("Specify..."), QVariant());
    for (const QVariant& candidate : candidates) {
        QString text;
        QIcon icon;
        ToolData::Describe(candidate, &text, &icon);
        box->addItem(icon, text, candidate);
    }
    if (inputBoxFlag && !toolFlag->required)
        box->addItem(QIcon(), disabledEntry, QVariant());

    int selected = -1;
    if (previousDataless) {
        selected = DatalessEntry(box, previousText);
    } else {
        const QVariant sought = previousIndex >= 0 ? previousData : QVariant(value);
        selected = box->findData(sought, Qt::UserRole, Qt::MatchExactly | Qt::MatchCaseSensitive);
        // A saved record names "Specify..." or "Disabled" by its text.
        if (selected < 0 && previousIndex < 0)
            selected = DatalessEntry(box, value);
    }
    if (selected < 0)
        selected = box->count() > 1 ? 1 : 0;
    box->setCurrentIndex(box->count() > 0 ? selected : -1);

    disconnect(box, nullptr, toolFlag, nullptr);
    connect(box, &QComboBox::currentIndexChanged, toolFlag, &ToolFlag::CheckedEnables);
    connect(box, &QComboBox::currentIndexChanged, toolFlag, &ToolFlag::UncheckedDisables);

    return box->count() > 0 || inputBoxFlag;
}

bool ToolFlagElement::CreateCheckBox(QWidget* dialog)
{
    const bool on = toolFlag->checked || toolFlag->required;
    QGridLayout* grid = Grid(dialog);
    QWidget* host = grid ? grid->parentWidget() : nullptr;

    if (!parent) {
        // The flag's own check box, with the flag's description beside it.
        auto* box = qobject_cast<QCheckBox*>(Widget());
        if (!box) {
            box = new QCheckBox;
            AdoptWidget(box);
        }
        disconnect(box, nullptr, toolFlag, nullptr);
        box->setCheckState(on ? Qt::Checked : Qt::Unchecked);
        if (toolFlag->required)
            box->setEnabled(false);
        Refresh(host, false);
        box->setFixedSize(20, 20);
        toolFlag->column = 1;
        if (grid)
            grid->addItem(item, toolFlag->row, 0, 1, 1);
        AddDescriptionLabel(dialog);
        connect(box, &QCheckBox::stateChanged, toolFlag, &ToolFlag::CheckedEnables);
        connect(box, &QCheckBox::stateChanged, toolFlag, &ToolFlag::UncheckedDisables);
        return true;
    }

    // A group of one box per channel of the open volume. It keeps what the
    // user ticked for as long as that volume stays open; for another volume
    // it starts again, and no box of a channel the volume lacks stays.
    QWidget* group = Widget();
    if (!group) {
        group = new QWidget;
        new QHBoxLayout(group);
        AdoptWidget(group);
    }
    const bool otherVolume = ForAnotherVolume(group);
    const QStringList channels = VolumeList(false);
    const QList<QCheckBox*> boxes = group->findChildren<QCheckBox*>(Qt::FindDirectChildrenOnly);
    for (QCheckBox* box : boxes) {
        if (otherVolume || !channels.contains(box->objectName()))
            delete box;
    }
    const QStringList starting = StartingChannels(value);
    for (const QString& channelName : channels) {
        auto* box = group->findChild<QCheckBox*>(channelName, Qt::FindDirectChildrenOnly);
        if (!box) {
            box = new QCheckBox(channelName, group);
            box->setObjectName(channelName);
            box->setChecked(starting.contains(channelName));
        }
        if (group->layout()->indexOf(box) < 0)
            group->layout()->addWidget(box);
    }
    Refresh(host, true);
    PlaceAtNextColumn(dialog);
    return true;
}

bool ToolFlagElement::CreateLineEdit(QWidget* dialog)
{
    auto* edit = qobject_cast<QLineEdit*>(Widget());
    const bool made = !edit;
    if (made) {
        edit = new QLineEdit;
        edit->setMinimumWidth(65);
        edit->setFixedHeight(20);
        if (QValidator* validator = Validator())
            edit->setValidator(validator);
        AdoptWidget(edit);
    }
    // A place chosen for one volume (a backup location) is no place for
    // another's: it starts again from the value there. Other texts are
    // settings of the tool and stay.
    const bool otherVolume = ForAnotherVolume(edit);
    if (made || (otherVolume && HoldsChosenPlaces()))
        edit->setText(StartingText(value));
    QGridLayout* grid = Grid(dialog);
    Refresh(grid ? grid->parentWidget() : nullptr, true);
    PlaceAtNextColumn(dialog);
    if (dialog) {
        disconnect(edit, nullptr, dialog, nullptr);
        connect(edit, SIGNAL(textChanged(QString)), dialog, SLOT(FlagsChanged(QString)));
    }
    return true;
}

QValidator* ToolFlagElement::Validator() const
{
    for (QObject* object : ownedObjects) {
        if (auto* validator = qobject_cast<QValidator*>(object))
            return validator;
    }
    return nullptr;
}

bool ToolFlagElement::CreateComboBox(QWidget* dialog)
{
    auto* box = qobject_cast<QComboBox*>(Widget());
    if (!box) {
        box = new QComboBox;
        AdoptWidget(box);
    }
    box->setSizeAdjustPolicy(QComboBox::AdjustToContentsOnFirstShow);
    box->setFixedHeight(20);
    QGridLayout* grid = Grid(dialog);
    Refresh(grid ? grid->parentWidget() : nullptr, true);
    PlaceAtNextColumn(dialog);
    if (dialog) {
        disconnect(box, nullptr, dialog, nullptr);
        connect(box, SIGNAL(currentIndexChanged(int)), dialog, SLOT(FlagsChanged(int)));
    }
    return true;
}

bool ToolFlagElement::CreateOption()
{
    auto* box = parent ? qobject_cast<QComboBox*>(parent->Widget()) : nullptr;
    if (!box)
        return true;
    const QStringList texts = OptionEntries(this);
    bool numbered = false;
    const int savedIndex = parent->value.toInt(&numbered, 10);
    for (const QString& text : texts) {
        if (box->findData(text, Qt::UserRole, Qt::MatchExactly | Qt::MatchCaseSensitive) >= 0)
            continue;
        box->addItem(text, text);
        // A saved "index" selects its entry once that entry is there.
        if (numbered && box->count() - 1 == savedIndex)
            box->setCurrentIndex(savedIndex);
    }
    return true;
}

bool ToolFlagElement::CreateDirButton(QWidget* dialog)
{
    auto* button = qobject_cast<QPushButton*>(Widget());
    if (!button) {
        button = new QPushButton(value);
        button->setText(QStringLiteral("..."));
        button->setFixedSize(25, 20);
        AdoptWidget(button);
    }
    QGridLayout* grid = Grid(dialog);
    Refresh(grid ? grid->parentWidget() : nullptr, true);
    PlaceAtNextColumn(dialog);

    if (!fileDialog)
        return true;
    disconnect(button, nullptr, this, nullptr);
    ReportBoundary::ConnectGuarded(button, &QPushButton::clicked, this, [this]() { ChooseFile(); });
    return true;
}

void ToolFlagElement::ChooseFile()
{
    QFileDialog files(nullptr, QString(), fileDialog->directory, fileDialog->filter);
    if (fileDialog->files) {
        files.setFileMode(QFileDialog::ExistingFile);
    } else {
        files.setFileMode(QFileDialog::Directory);
        files.setOption(QFileDialog::ShowDirsOnly, true);
    }
    QWidget* target = parent ? parent->Widget() : nullptr;
    if (auto* edit = qobject_cast<QLineEdit*>(target))
        connect(&files, &QFileDialog::fileSelected, edit, &QLineEdit::setText);
    else if (auto* list = qobject_cast<ListDirWidget*>(target))
        connect(&files, &QFileDialog::fileSelected, list, &ListDirWidget::setText);
    // The element may go while the dialog waits for the user.
    const QPointer<ToolFlagElement> self(this);
    files.exec();
    if (self)
        fileDialog->directory = files.directory().absolutePath();
}

bool ToolFlagElement::CreateListBox(QWidget* dialog)
{
    auto* list = qobject_cast<ListDirWidget*>(Widget());
    if (!list) {
        list = new ListDirWidget;
        list->restrictDrops = true;
        list->setFixedSize(200, 100);
        list->setDragEnabled(true);
        list->setAcceptDrops(true);
        list->setDropIndicatorShown(true);
        list->setDragDropMode(QAbstractItemView::DragDrop);
        list->setSelectionMode(QAbstractItemView::ExtendedSelection);
        AdoptWidget(list);
    }
    // The directories chosen for one volume (those to import) are not
    // offered for another; the list's own entries come back after it.
    if (ForAnotherVolume(list) && HoldsChosenPlaces())
        list->clear();
    QGridLayout* grid = Grid(dialog);
    Refresh(grid ? grid->parentWidget() : nullptr, true);
    PlaceAtNextColumn(dialog);
    return true;
}

bool ToolFlagElement::HoldsChosenPlaces() const
{
    return std::any_of(toolFlag->elements.cbegin(), toolFlag->elements.cend(), [this](const ToolFlagElement* element) {
        return element->parent == this && element->elementType == ELEMENT_DIRBUTTON;
    });
}

bool ToolFlagElement::CreateListBoxElement()
{
    auto* list = parent ? qobject_cast<ListDirWidget*>(parent->Widget()) : nullptr;
    if (list && list->findItems(value, Qt::MatchExactly | Qt::MatchCaseSensitive).isEmpty())
        list->addItem(value);
    return true;
}

void ToolFlagElement::InitialValues(QStringList& values) const
{
    switch (elementType) {
    case ELEMENT_CHECKBOX: {
        if (parent)
            values += StartingChannels(value);
        return;
    }
    case ELEMENT_LINEEDIT:
        values.append(StartingText(value));
        return;
    case ELEMENT_LISTBOX:
        for (const ToolFlagElement* entry : std::as_const(toolFlag->elements)) {
            if (entry->parent == this && entry->elementType == ELEMENT_LISTBOXELEMENT && !values.contains(entry->value))
                values.append(entry->value);
        }
        return;
    default:
        return;
    }
}

QStringList ToolFlagElement::ComboEntries(int* selected) const
{
    QStringList entries;
    if (const auto* box = qobject_cast<const QComboBox*>(Widget())) {
        for (int i = 0; i < box->count(); ++i)
            entries.append(box->itemData(i, Qt::UserRole).toString());
        *selected = box->currentIndex();
        return entries;
    }
    for (const ToolFlagElement* option : std::as_const(toolFlag->elements)) {
        if (option->parent != this || option->elementType != ELEMENT_OPTION)
            continue;
        for (const QString& text : OptionEntries(option)) {
            if (!entries.contains(text))
                entries.append(text);
        }
    }
    // The first entry is selected once there is one; a saved index once its
    // entry is there.
    bool numbered = false;
    const int savedIndex = value.toInt(&numbered, 10);
    *selected = numbered && savedIndex >= 0 && savedIndex < entries.size() ? savedIndex : entries.isEmpty() ? -1 : 0;
    return entries;
}
