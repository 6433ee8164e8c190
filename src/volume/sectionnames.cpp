/*
 * Keeps counts of the section names in the volume's row order, and of the numbers those names read
 * as, both in ordered maps, so the last key is the highest. A name that does not read as a decimal
 * number counts only among the names.
 */
#include "volume/sectionnames.h"

#include "volume/volumeindex.h"

namespace {

template <typename Key, typename Map>
void Count(Map& map, const Key& key, int change)
{
    // try_emplace starts a new key at 0, and a count at or below 0 drops the key, so removing a
    // name never added leaves nothing behind.
    const auto entry = map.try_emplace(key, 0).first;
    entry->second += change;
    if (entry->second <= 0)
        map.erase(entry);
}

bool ReadNumber(const QString& name, unsigned* number)
{
    bool ok = false;
    *number = name.toUInt(&ok, 10);
    return ok;
}

} // namespace

bool SectionNames::NameOrder::operator()(const QString& a, const QString& b) const
{
    return VolumeIndex::NameLessThan(a, b);
}

void SectionNames::Add(const QString& name)
{
    Count(names, name, 1);
    unsigned number = 0;
    if (ReadNumber(name, &number))
        Count(numbers, number, 1);
}

void SectionNames::Remove(const QString& name)
{
    Count(names, name, -1);
    unsigned number = 0;
    if (ReadNumber(name, &number))
        Count(numbers, number, -1);
}

void SectionNames::Clear()
{
    names.clear();
    numbers.clear();
}

unsigned SectionNames::HighestNumber() const
{
    return numbers.empty() ? 0 : numbers.rbegin()->first;
}

bool SectionNames::AnyAfter(const QString& name) const
{
    return !names.empty() && VolumeIndex::NameLessThan(name, names.rbegin()->first);
}
