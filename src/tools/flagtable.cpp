/*
 * Stores flags as an ordered list of key/flag pairs, and every lookup is a linear scan through
 * IndexOf where the first matching key wins. insert and take hand back the flag that leaves the
 * table so the caller can delete it. DeleteAll is the only place the table itself deletes flags.
 */
#include "tools/flagtable.h"

#include "tools/toolflag.h"

int FlagTable::IndexOf(const QString& key) const
{
    for (int i = 0; i < entries.size(); ++i) {
        if (entries.at(i).first == key)
            return i;
    }
    return -1;
}

ToolFlag* FlagTable::value(const QString& key) const
{
    const int at = IndexOf(key);
    return at < 0 ? nullptr : entries.at(at).second;
}

bool FlagTable::contains(const QString& key) const
{
    return IndexOf(key) >= 0;
}

ToolFlag* FlagTable::insert(const QString& key, ToolFlag* flag)
{
    const int at = IndexOf(key);
    if (at < 0) {
        entries.append(Entry(key, flag));
        return nullptr;
    }
    ToolFlag* replaced = entries.at(at).second;
    entries[at].second = flag;
    // Inserting the very flag already stored under the key returns null, so the caller never
    // deletes a flag the table still holds.
    return replaced == flag ? nullptr : replaced;
}

ToolFlag* FlagTable::take(const QString& key)
{
    const int at = IndexOf(key);
    return at < 0 ? nullptr : entries.takeAt(at).second;
}

QStringList FlagTable::keys() const
{
    QStringList list;
    for (const Entry& entry : entries)
        list.append(entry.first);
    return list;
}

QList<ToolFlag*> FlagTable::values() const
{
    QList<ToolFlag*> list;
    for (const Entry& entry : entries)
        list.append(entry.second);
    return list;
}

void FlagTable::DeleteAll()
{
    const QList<Entry> doomed = entries;
    entries.clear();
    for (const Entry& entry : doomed)
        delete entry.second;
}
