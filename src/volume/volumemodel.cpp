// The volume as the main window's tree: sections, their slices and the image
// rows of the slices, in four columns, with control sections edited in place.
#include "volume/volume.h"

#include "tools/tool.h"
#include "volume/image.h"
#include "volume/section.h"
#include "volume/slice.h"
#include "workbench/reportboundary.h"
#include "workbench/settingsvalues.h"
#include "workbench/vorlgui.h"

#include <QBrush>
#include <QComboBox>
#include <QSet>

#include <algorithm>

namespace {

// COLUMN_COUNT is 4, so column 3 has no role: it shows an empty header and no data.
enum Column { NAME_COLUMN = 0, TOOL_COLUMN = 1, CONTROL_COLUMN = 2, COLUMN_COUNT = 4 };

QStringList CheckedChannels()
{
    VorlGui* gui = VorlGui::GetInstance();
    // Without a GUI instance no channel is checked, so the ForegroundRole test passes vacuously
    // and rows are black.
    return gui ? gui->GetSelectedChannels(false) : QStringList();
}

// A run of a tool that is no longer in the catalog has no name or icon there.
bool KnownTool(int toolType)
{
    // Tool::NONE is accepted without a catalog lookup; any other type must be found by
    // Tool::GetTool.
    return toolType == Tool::NONE || Tool::GetTool(toolType);
}

} // namespace

VolumeIndex* Volume::NodeOf(const QModelIndex& index)
{
    // Each index's internal pointer is the VolumeIndex node itself, as set by createIndex in
    // index() and IndexOfNode.
    return index.isValid() ? static_cast<VolumeIndex*>(index.internalPointer()) : nullptr;
}

QModelIndex Volume::IndexOfNode(VolumeIndex* node, int column) const
{
    if (!node)
        return QModelIndex();
    // row stays -1 for a node of another type or one no longer reachable from the volume, and that
    // gives an invalid index.
    int row = -1;
    switch (node->indexType) {
    case VolumeIndex::SECTION:
        row = SectionRow(static_cast<Section*>(node));
        break;
    case VolumeIndex::SLICE: {
        Section* section = static_cast<Slice*>(node)->parent;
        // A slice whose section is no longer a row of the volume gets no index, so a detached
        // subtree is never handed to the view.
        row = section && SectionRow(section) >= 0 ? section->IndexOfSlice(static_cast<Slice*>(node)) : -1;
        break;
    }
    case VolumeIndex::IMAGE: {
        Slice* slice = static_cast<Image*>(node)->parent;
        // The slice's own index is checked, and that check goes through its section in turn, so an
        // image row must be reachable from the top.
        row = slice && SliceModelIndex(slice).isValid()
                  ? slice->IndexOfImage(static_cast<Image*>(node))
                  : -1;
        break;
    }
    default:
        break;
    }
    return row < 0 ? QModelIndex() : createIndex(row, column, node);
}

QModelIndex Volume::SectionModelIndex(Section* section) const
{
    return IndexOfNode(section);
}

QModelIndex Volume::SliceModelIndex(Slice* slice) const
{
    return IndexOfNode(slice);
}

QModelIndex Volume::ModelIndexOf(VolumeIndex* node) const
{
    // Image rows get an invalid index here, even though IndexOfNode could place them.
    if (!node || (node->indexType != VolumeIndex::SECTION && node->indexType != VolumeIndex::SLICE))
        return QModelIndex();
    return IndexOfNode(node);
}

// Builds a slice's pending image rows on behalf of the view, which must not
// see a thrown report.
void Volume::LoadRows(Slice* slice) const
{
    ReportBoundary::Guard([slice] { slice->LoadImages(); });
}

QModelIndex Volume::index(int row, int column, const QModelIndex& parent) const
{
    // hasIndex checks row and column against rowCount and columnCount, so the at() calls below
    // stay in range.
    if (!hasIndex(row, column, parent))
        return QModelIndex();
    VolumeIndex* node = NodeOf(parent);
    if (!node)
        return createIndex(row, column, sections.at(row));
    if (node->indexType == VolumeIndex::SECTION)
        return createIndex(row, column, static_cast<Section*>(node)->slices.at(row));
    // Any parent that is not a section is taken as a slice: rowCount gives children only to
    // sections and slices, so hasIndex refuses an image parent before this line.
    return createIndex(row, column, static_cast<Slice*>(node)->images.at(row));
}

QModelIndex Volume::parent(const QModelIndex& child) const
{
    VolumeIndex* node = NodeOf(child);
    if (!node)
        return QModelIndex();
    if (node->indexType == VolumeIndex::SLICE)
        return SectionModelIndex(static_cast<Slice*>(node)->parent);
    if (node->indexType == VolumeIndex::IMAGE)
        return SliceModelIndex(static_cast<Image*>(node)->parent);
    return QModelIndex();
}

int Volume::rowCount(const QModelIndex& parent) const
{
    if (parent.column() > 0)
        return 0;
    VolumeIndex* node = NodeOf(parent);
    if (!node)
        return int(sections.size());
    if (node->indexType == VolumeIndex::SECTION)
        return flatVolume ? 0 : int(static_cast<Section*>(node)->slices.size());
    if (node->indexType == VolumeIndex::SLICE) {
        auto* slice = static_cast<Slice*>(node);
        // Image rows are built the first time they are counted. A failure is reported rather than
        // thrown, and the count is whatever rows exist at that point.
        LoadRows(slice);
        return int(slice->images.size());
    }
    return 0;
}

int Volume::columnCount(const QModelIndex&) const
{
    return COLUMN_COUNT;
}

QVariant Volume::DisplayText(const VolumeIndex* node, int column, const QStringList& checked) const
{
    const bool image = node->indexType == VolumeIndex::IMAGE;
    switch (column) {
    case NAME_COLUMN:
        return node->name;
    case TOOL_COLUMN: {
        if (image)
            return QVariant();
        const int toolType = node->HighestTool(checked);
        // A run type missing from the catalog shows its number, for example "Unknown tool 7" for
        // type 7.
        return KnownTool(toolType) ? Tool::TypeName(toolType) : tr("Unknown tool %1").arg(toolType);
    }
    case CONTROL_COLUMN:
        if (node->indexType == VolumeIndex::SECTION)
            return static_cast<const Section*>(node)->ControlName();
        return QVariant();
    default:
        return QVariant();
    }
}

QVariant Volume::data(const QModelIndex& index, int role) const
{
    const VolumeIndex* node = NodeOf(index);
    if (!node)
        return QVariant();
    const bool image = node->indexType == VolumeIndex::IMAGE;
    switch (role) {
    case Qt::DisplayRole:
        return DisplayText(node, index.column(), CheckedChannels());
    case Qt::DecorationRole: {
        if (index.column() != NAME_COLUMN || image)
            return QVariant();
        const int toolType = node->HighestTool(CheckedChannels());
        return KnownTool(toolType) ? QVariant(ToolIcon(toolType)) : QVariant();
    }
    case Qt::ForegroundRole: {
        if (image)
            return QBrush(Qt::black);
        const QStringList checked = CheckedChannels();
        // A section or slice is drawn dark gray when any checked channel lacks a valid directory
        // at the current downsample; with no channel checked it stays black.
        const bool present = std::all_of(checked.cbegin(), checked.cend(), [node](const QString& channel) {
            return node->HasValidDirectory(channel, CurrentDownsample());
        });
        return QBrush(present ? Qt::black : Qt::darkGray);
    }
    case Qt::TextAlignmentRole:
        return int(Qt::AlignCenter);
    default:
        return QVariant();
    }
}

QVariant Volume::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal)
        return QAbstractItemModel::headerData(section, orientation, role);
    if (role != Qt::DisplayRole)
        return QVariant();
    switch (section) {
    case NAME_COLUMN:
        return tr("Slice ID/Image Name");
    case TOOL_COLUMN:
        return tr("Highest Tool");
    case CONTROL_COLUMN:
        return tr("Register To...");
    case COLUMN_COUNT - 1:
        return QString();
    default:
        return QVariant();
    }
}

Qt::ItemFlags Volume::flags(const QModelIndex& index) const
{
    // The invisible root accepts drops as well, so rows can be dropped at top level.
    Qt::ItemFlags flags = QAbstractItemModel::flags(index) | Qt::ItemIsDropEnabled;
    if (!index.isValid())
        return flags;
    flags |= Qt::ItemIsDragEnabled;
    // The name and control cells are editable; the tool cell is not.
    if (index.column() == NAME_COLUMN || index.column() == CONTROL_COLUMN)
        flags |= Qt::ItemIsEditable;
    return flags;
}

bool Volume::setData(const QModelIndex& index, const QVariant& value, int role)
{
    VolumeIndex* node = NodeOf(index);
    if (role != Qt::EditRole || !node || !node->IsValid())
        return false;

    if (index.column() == CONTROL_COLUMN) {
        if (node->indexType != VolumeIndex::SECTION)
            return false;
        auto* section = static_cast<Section*>(node);
        Section* control = FindSection(value.toString());
        // Choosing a section as its own control is refused and changes nothing.
        if (control == section)
            return false;
        try {
            // The read-only check comes before any change, so a refused edit leaves the section
            // and the dirty flag untouched.
            RefuseWhileReadOnly(tr("The control section of %1 was not changed.  ").arg(section->name));
        } catch (const QString& text) {
            // The view's editor commits from the event loop.
            ReportBoundary::Deliver(text);
            return false;
        }
        section->SetControl(control);
        dirty = true;
        emit dataChanged(index, index);
        return true;
    }

    // The name column takes only a QString value; other types are refused.
    if (index.column() != NAME_COLUMN || value.metaType() != QMetaType::fromType<QString>())
        return false;
    // The view's editor commits from the event loop: a refusal is reported,
    // never thrown through it.
    bool renamed = false;
    ReportBoundary::Guard([&] { renamed = Rename(node, value.toString()); });
    if (renamed)
        emit dataChanged(IndexOfNode(node, NAME_COLUMN), IndexOfNode(node, COLUMN_COUNT - 1));
    return renamed;
}

void Volume::RunsChanged(const QList<VolumeIndex*>& nodes)
{
    // rows keeps the nodes in the order first seen, and listed drops duplicates.
    QList<VolumeIndex*> rows;
    QSet<VolumeIndex*> listed;
    const auto list = [&](VolumeIndex* node) {
        if (node && !listed.contains(node)) {
            listed.insert(node);
            rows.append(node);
        }
    };
    for (VolumeIndex* node : nodes) {
        list(node);
        if (node && node->indexType == VolumeIndex::SLICE)
            list(static_cast<Slice*>(node)->parent);
    }
    for (VolumeIndex* node : std::as_const(rows)) {
        const QModelIndex row = IndexOfNode(node);
        // Nodes that are no longer in the tree give invalid indexes and are skipped.
        if (row.isValid())
            emit dataChanged(row, IndexOfNode(node, COLUMN_COUNT - 1));
    }
}

QStringList Volume::ControlNames() const
{
    // "None" is item 0, ahead of the sections, so combo item n names section n-1; ControlChanged
    // relies on this order.
    QStringList names{QStringLiteral("None")};
    for (const Section* section : sections)
        names.append(section->name);
    return names;
}

void Volume::ControlChanged(int item)
{
    const auto* box = qobject_cast<const QComboBox*>(sender());
    if (!box)
        return;
    bool isRow = false;
    // The combo box's user data holds the row of the section it edits; a box without an integer
    // there is ignored.
    const int row = box->itemData(item, Qt::UserRole).toInt(&isRow);
    Section* section = isRow ? SectionAt(row) : nullptr;
    if (!section)
        return;
    // Item 0 clears the control. Item 3 picks SectionAt(2), which follows the order that
    // ControlNames lists.
    section->SetControl(item == 0 ? nullptr : SectionAt(item - 1));
    dirty = true;
    // Only the control cell of the edited section is signalled as changed.
    const QModelIndex cell = IndexOfNode(section, CONTROL_COLUMN);
    emit dataChanged(cell, cell);
}
