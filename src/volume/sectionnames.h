#pragma once

#include <QString>

#include <map>

// The names of the sections in a volume's list, in name order and by the
// number they read as, so that a new section learns its number and its row
// without a look at every section. The volume keeps it in step with its
// list: a name goes in and out with its section, and around a rename.
class SectionNames
{
public:
    void Add(const QString& name);
    void Remove(const QString& name);
    void Clear();

    // The highest number a name reads as ("0012" reads as 12); 0 when none
    // reads as one.
    unsigned HighestNumber() const;
    // Whether a name sorts after `name` in the order of the volume's rows.
    bool AnyAfter(const QString& name) const;

private:
    struct NameOrder
    {
        bool operator()(const QString& a, const QString& b) const;
    };

    // How many sections hold each name, and each number.
    std::map<QString, int, NameOrder> names;
    std::map<unsigned, int> numbers;
};
