#pragma once

#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

class ToolFlag;

// The flags of a tool or an alias keyed by flag text, in the order they were
// inserted (catalog order). Command lines, settings dialogs and saved records
// follow this order, so it is a list with a key lookup, never a hash. The
// table does not own its flags; its owner deletes them (DeleteAll).
class FlagTable
{
public:
    using Entry = QPair<QString, ToolFlag*>;

    ToolFlag* value(const QString& key) const;
    bool contains(const QString& key) const;
    // Puts `flag` under `key`. A flag already there is replaced in place and
    // returned, so that the caller can delete it; otherwise the entry is
    // appended and null is returned.
    ToolFlag* insert(const QString& key, ToolFlag* flag);
    // Removes the entry and returns its flag, or null.
    ToolFlag* take(const QString& key);

    QStringList keys() const;
    QList<ToolFlag*> values() const;
    int size() const { return int(entries.size()); }
    bool isEmpty() const { return entries.isEmpty(); }

    // Deletes every flag and empties the table.
    void DeleteAll();

    // Range-for visits the flags in order.
    class const_iterator
    {
    public:
        explicit const_iterator(QList<Entry>::const_iterator at)
            : at(at)
        {
        }
        ToolFlag* operator*() const { return at->second; }
        const_iterator& operator++()
        {
            ++at;
            return *this;
        }
        bool operator!=(const const_iterator& other) const { return at != other.at; }

    private:
        QList<Entry>::const_iterator at;
    };
    const_iterator begin() const { return const_iterator(entries.cbegin()); }
    const_iterator end() const { return const_iterator(entries.cend()); }

private:
    int IndexOf(const QString& key) const;

    QList<Entry> entries;
};
