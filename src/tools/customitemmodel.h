#pragma once

#include <QStandardItemModel>

// The model of an input box. Exact matching also finds an entry whose data
// is an equal value of type T, or whose T renders (toString) as the text
// sought, so that a saved text selects the candidate it was saved from.
template <typename T>
class CustomItemModel : public QStandardItemModel
{
public:
    using QStandardItemModel::QStandardItemModel;

    QModelIndexList match(const QModelIndex& start, int role, const QVariant& value, int hits = 1,
                          Qt::MatchFlags flags = Qt::MatchFlags(Qt::MatchStartsWith | Qt::MatchWrap)) const override
    {
        if ((flags & Qt::MatchTypeMask) != Qt::MatchExactly)
            return QStandardItemModel::match(start, role, value, hits, flags);

        QModelIndexList found;
        const QModelIndex parent = start.parent();
        const int rows = rowCount(parent);
        const bool soughtIsT = value.metaType() == QMetaType::fromType<T>();
        for (int row = start.row(); row < rows && (hits == -1 || found.size() < hits); ++row) {
            const QModelIndex at = index(row, start.column(), parent);
            const QVariant data = at.data(role);
            const bool dataIsT = data.metaType() == QMetaType::fromType<T>();
            bool same = false;
            if (dataIsT && soughtIsT)
                same = data.value<T>() == value.value<T>();
            else if (dataIsT)
                same = data.value<T>().toString() == value.toString();
            else
                same = data == value;
            if (same)
                found.append(at);
        }
        return found;
    }
};
