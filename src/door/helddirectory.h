#pragma once

#include <QDir>
#include <QString>

#include <map>
#include <memory>

namespace FileDoor {

class WorkPlace;

// A directory inside a root, made like MakeDirectory and held open, that
// many files are copied into: an import puts thousands of tiles in one, and
// each would otherwise walk from the root again. What was entered stays the
// directory written to, whatever is later put in its place; a copy that
// lands there once the directory no longer lies inside the root is taken
// back and reported.
class HeldDirectory
{
public:
    HeldDirectory(const QDir& root, const QString& path);
    HeldDirectory(HeldDirectory&& other) noexcept;
    HeldDirectory& operator=(HeldDirectory&& other) noexcept;
    HeldDirectory(const HeldDirectory&) = delete;
    HeldDirectory& operator=(const HeldDirectory&) = delete;
    ~HeldDirectory();

    // The directory's path as it was entered.
    QString Path() const { return path; }
    // Copies the regular file `source` into this directory, as `name`.
    void Copy(const QString& source, const QString& name) const;

private:
    // Whether the held directory still lies at its path below the root.
    bool StillInside() const;

    QDir root;
    int descriptor = -1;
    QString path;
    std::shared_ptr<WorkPlace> work;
};

// The held directories that copies into one root go to, at most `bound`
// at once: each holds a descriptor. All are let go when one more is needed,
// and also when the process runs out of descriptors, after which the copy is
// tried once more.
class HeldDirectories
{
public:
    HeldDirectories(const QDir& root, std::size_t bound);

    // Copies the regular file `source` to `target`, whose directory is made
    // and held like a HeldDirectory.
    void Copy(const QString& source, const QString& target);

private:
    void CopyOnce(const QString& source, const QString& directory, const QString& name);

    QDir root;
    std::size_t bound;
    std::map<QString, HeldDirectory> held;
};

} // namespace FileDoor
