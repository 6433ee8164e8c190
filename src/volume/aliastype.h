#pragma once

#include <QHashFunctions>
#include <QtGlobal>

// One alias of one tool as a 32-bit word: the tool type (catalog uid) in the
// high half, the alias id (signed 16-bit; 0 the tool's own alias, 1 and up
// pipeline steps, -1 no alias) in the low half.
class AliasType
{
public:
    constexpr AliasType() = default;
    constexpr AliasType(int type, int id)
        : word((quint32(type) << 16) | (quint32(id) & 0xFFFFu))
    {
    }

    static constexpr AliasType FromWord(quint32 word)
    {
        AliasType alias;
        alias.word = word;
        return alias;
    }

    constexpr int Type() const { return int(word >> 16); }
    constexpr qint16 Id() const { return qint16(word & 0xFFFFu); }
    constexpr quint32 Word() const { return word; }

    // Whether the word names a producing alias: a tool type and a real id.
    constexpr bool NamesAlias() const { return word >= 0x10000u && Id() != -1; }

    constexpr bool operator==(AliasType other) const { return word == other.word; }
    constexpr bool operator!=(AliasType other) const { return word != other.word; }

private:
    quint32 word = 0;
};

inline size_t qHash(AliasType alias, size_t seed = 0) noexcept
{
    return ::qHash(alias.Word(), seed);
}
