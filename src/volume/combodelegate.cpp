/*
 * Edits a tree cell with a combo box whose choices are the volume's control names, when the model
 * is a Volume. The box selects the cell's current text, and the chosen text is written back to the
 * model.
 */
#include "volume/combodelegate.h"

#include "volume/volume.h"

#include <QComboBox>

ComboBoxDelegate::ComboBoxDelegate(QObject* parent)
    : QItemDelegate(parent)
{
}

QWidget* ComboBoxDelegate::createEditor(QWidget* parent, const QStyleOptionViewItem& /*option*/,
                                        const QModelIndex& index) const
{
    auto* box = new QComboBox(parent);
    // The choices come from the volume that the edited row belongs to.
    if (const auto* volume = qobject_cast<const Volume*>(index.model()))
        box->addItems(volume->ControlNames());
    return box;
}

void ComboBoxDelegate::setEditorData(QWidget* editor, const QModelIndex& index) const
{
    auto* box = static_cast<QComboBox*>(editor);
    // Only an exact, case-sensitive match is selected. Any other text leaves the box on the item
    // it already shows.
    const int item = box->findText(index.data(Qt::DisplayRole).toString(), Qt::MatchExactly | Qt::MatchCaseSensitive);
    if (item >= 0)
        box->setCurrentIndex(item);
}

void ComboBoxDelegate::setModelData(QWidget* editor, QAbstractItemModel* model, const QModelIndex& index) const
{
    // An empty box writes an empty string.
    model->setData(index, static_cast<QComboBox*>(editor)->currentText(), Qt::EditRole);
}

void ComboBoxDelegate::updateEditorGeometry(QWidget* editor, const QStyleOptionViewItem& option,
                                            const QModelIndex& /*index*/) const
{
    editor->setGeometry(option.rect);
}
