// Tagged paths ("IndexDir:grid.mosaic"), their resolution against a volume
// node, the search for matching files, and name placeholders.
#include "door/pathguard.h"
#include "volume/section.h"
#include "volume/slice.h"
#include "volume/volume.h"
#include "volume/volumeindex.h"

#include <QCoreApplication>
#include <QMutexLocker>

// Filled once by InitPathTags. FindFiles tries each of these for a pattern without a tag, so until
// InitPathTags runs, such a pattern finds nothing.
QStringList pathTags;

namespace {

// Every tag ends in ':' and is matched as a prefix of a path.
const QString volumeTag = QStringLiteral("VolumeDir:");
const QString sectionTag = QStringLiteral("SectionDir:");
const QString sliceTag = QStringLiteral("SliceDir:");
const QString imageTag = QStringLiteral("ImageDir:");
const QString indexTag = QStringLiteral("IndexDir:");
const QString sliceImageTag = QStringLiteral("SliceImage:");
const QString sectionImageTag = QStringLiteral("SectionImage:");
const QString sectionFirstMosaicTag = QStringLiteral("SectionFirstMosaic:");
const QString sectionFirstImageTag = QStringLiteral("SectionFirstImage:");

// Whether a section of the main window's volume has that name.
bool IsSectionName(const QString& name)
{
    // The volume's mutex is held while its sectionsByName is read.
    Volume* volume = VolumeIndex::MainVolume();
    QMutexLocker locker(&volume->mutex);
    return volume->sectionsByName.contains(name);
}

// The directory of a node, when it has one.
bool NodeDir(VolumeIndex* node, QDir& dir)
{
    // For a null node, or one without a mosaic directory, `dir` is left untouched and false is
    // returned.
    if (!node || !node->HasMosaicDir())
        return false;
    dir = node->MosaicDir();
    return true;
}

// The image directory of a node for a channel at a downsample.
bool NodeImageDir(VolumeIndex* node, const QString& channel, const QString& downsample, QDir& dir)
{
    // An empty channel fails as well. An empty downsample is passed on to ImageDir as it is.
    if (!node || channel.isEmpty() || !node->HasMosaicDir())
        return false;
    dir = node->ImageDir(channel, downsample);
    return true;
}

bool Exists(VolumeIndex* node, const QString& name)
{
    // `name` is looked up relative to the node's directory. An empty name, or a node without a
    // directory, gives false.
    QDir dir;
    return NodeDir(node, dir) && !name.isEmpty() && dir.exists(name);
}

// "*" stands in the placeholders when the node has no section.
QString SectionNameOf(VolumeIndex* index)
{
    const Section* section = VolumeIndex::GetSection(index);
    return section ? section->name : QStringLiteral("*");
}

QString ControlNameOf(VolumeIndex* index)
{
    // The control comes from GetControl. A null index, or one without a control section, gives
    // "*".
    const Section* control = index ? VolumeIndex::GetSection(index->GetControl()) : nullptr;
    return control ? control->name : QStringLiteral("*");
}

// True only when the placeholder occurred and was replaced, which lets callers tell whether
// anything was substituted.
bool Replace(QString& text, const QString& placeholder, const QString& value)
{
    if (!text.contains(placeholder))
        return false;
    text.replace(placeholder, value);
    return true;
}

} // namespace

// A second call does nothing. FindFiles tries the tags in this order.
void VolumeIndex::InitPathTags()
{
    if (!pathTags.isEmpty())
        return;
    pathTags << volumeTag << sectionTag << sliceTag << imageTag << indexTag << sliceImageTag << sectionImageTag
             << sectionFirstMosaicTag << sectionFirstImageTag;
}

// The first prefix in this list that matches wins. When none matches, `tag` is cleared and false
// is returned.
bool VolumeIndex::GetTag(QString& tag, const QString& path)
{
    for (const QString& candidate : {volumeTag, sectionTag, sliceTag, sectionFirstMosaicTag, indexTag, imageTag,
                                     sectionImageTag, sliceImageTag}) {
        if (path.startsWith(candidate)) {
            tag = candidate;
            return true;
        }
    }
    tag.clear();
    return false;
}

// True for a path that starts with any of the four image tags. ResolvePath also passes the bare
// tag here.
bool VolumeIndex::IsImagePath(const QString& path)
{
    return path.startsWith(imageTag) || path.startsWith(sliceImageTag) || path.startsWith(sectionImageTag)
           || path.startsWith(sectionFirstImageTag);
}

// Keys are the lowercase directory names. Any other text, including a differently cased one, gives
// an empty string through value().
QString VolumeIndex::TagForDir(const QString& dir)
{
    static const QHash<QString, QString> tags = {
        {QStringLiteral("section"), sectionTag},
        {QStringLiteral("slice"), sliceTag},
        {QStringLiteral("index"), indexTag},
        {QStringLiteral("sectionfirstmosaic"), sectionFirstMosaicTag},
        {QStringLiteral("image"), imageTag},
        {QStringLiteral("sectionimage"), sectionImageTag},
        {QStringLiteral("sliceimage"), sliceImageTag},
        {QStringLiteral("sectionfirstimage"), sectionFirstImageTag},
        {QStringLiteral("volume"), volumeTag},
    };
    return tags.value(dir);
}

// `tag` is the prefix matched. `baseTag` is the tag of the directory actually chosen, which
// ListMatching puts before each result. An empty channel or downsample means the current one. The
// section and slice are resolved up front, with `last` passed to ResolveSlice.
bool VolumeIndex::ResolveTag(QDir& dir, QString& tag, QString& baseTag, const QString& path, const QString& channel,
                             bool last, const QString& downsample)
{
    const QString useChannel = channel.isEmpty() ? Volume::CurrentChannel() : channel;
    const QString useDownsample = downsample.isEmpty() ? Volume::CurrentDownsample() : downsample;
    Section* section = GetSection(this);
    Slice* slice = ResolveSlice(this, last);

    if (path.startsWith(volumeTag)) {
        tag = baseTag = volumeTag;
        // The volume is loaded before rootDir is read, and an empty rootDir fails.
        EnsureLoaded();
        if (rootDir.isEmpty())
            return false;
        dir = QDir(rootDir);
        return true;
    }
    if (path.startsWith(sectionTag)) {
        tag = baseTag = sectionTag;
        return NodeDir(section, dir);
    }
    if (path.startsWith(sliceTag)) {
        tag = baseTag = sliceTag;
        return NodeDir(slice, dir);
    }
    if (path.startsWith(indexTag)) {
        tag = indexTag;
        // IndexDir means this node's own directory. Its baseTag becomes SectionDir or SliceDir by
        // the node's type, so results name which one.
        baseTag = indexType == SECTION ? sectionTag : sliceTag;
        return NodeDir(this, dir);
    }
    if (path.startsWith(sectionFirstMosaicTag)) {
        tag = sectionFirstMosaicTag;
        // The text after the tag is the file sought, and an empty one means the current channel's
        // name. The section wins unless only the slice holds the file. Example:
        // "SectionFirstMosaic:grid.mosaic", with grid.mosaic only in the slice's directory,
        // resolves to the slice with baseTag SliceDir.
        QString name = path.mid(tag.size());
        if (name.isEmpty())
            name = Volume::CurrentChannel();
        if (Exists(section, name) || !Exists(slice, name)) {
            baseTag = sectionTag;
            return NodeDir(section, dir);
        }
        baseTag = sliceTag;
        return NodeDir(slice, dir);
    }
    if (path.startsWith(imageTag)) {
        tag = imageTag;
        // As with IndexDir, ImageDir takes this node's image directory, and baseTag names section
        // or slice by its type.
        baseTag = indexType == SECTION ? sectionImageTag : sliceImageTag;
        return NodeImageDir(this, useChannel, useDownsample, dir);
    }
    if (path.startsWith(sectionImageTag)) {
        tag = baseTag = sectionImageTag;
        return NodeImageDir(section, useChannel, useDownsample, dir);
    }
    if (path.startsWith(sliceImageTag)) {
        tag = baseTag = sliceImageTag;
        return NodeImageDir(slice, useChannel, useDownsample, dir);
    }
    if (path.startsWith(sectionFirstImageTag)) {
        tag = sectionFirstImageTag;
        // The choice rests on recorded valid directories for the channel and downsample, not on
        // files on disk. The section is taken unless only the slice has one.
        const bool sectionHas = section && section->HasValidDirectory(useChannel, useDownsample);
        const bool sliceHas = slice && slice->HasValidDirectory(useChannel, useDownsample);
        if (sectionHas || !sliceHas) {
            baseTag = sectionImageTag;
            return NodeImageDir(section, useChannel, useDownsample, dir);
        }
        baseTag = sliceImageTag;
        return NodeImageDir(slice, useChannel, useDownsample, dir);
    }
    // An unknown prefix clears both tags and fails.
    tag.clear();
    baseTag.clear();
    return false;
}

// A path with no tag, or one whose directory cannot be had, is returned unchanged.
QString VolumeIndex::ResolvePath(const QString& path, const QString& channel, bool last, const QString& downsample)
{
    QDir dir;
    QString tag;
    QString baseTag;
    if (!ResolveTag(dir, tag, baseTag, path, channel, last, downsample))
        return path;
    QString rest = path;
    // remove() takes out every occurrence of the tag's text, not just the leading one.
    rest.remove(tag);
    const QDir root = MainVolume()->VolumeDir();
    // Cleaning resolves any ".." in `rest`, which can lead outside `dir`. An image path that stays
    // in its image directory but lies outside the volume root is returned absolute.
    const QString joined = QDir::cleanPath(dir.absoluteFilePath(rest));
    // An image list may keep its images where they were imported from; they
    // are read there, and whatever writes or deletes confines on its own.
    if (IsImagePath(tag) && PathGuard::IsInside(dir, joined) && !PathGuard::IsInside(root, joined))
        return joined;
    // Everything else is confined to the volume root and returned relative to it. Example: root
    // /v, directory /v/s1 and "IndexDir:x.mosaic" give "s1/x.mosaic".
    const QString resolved = PathGuard::Confine(root, joined);
    return root.relativeFilePath(resolved);
}

// A non-empty toString() gives a single pattern. Otherwise each string of the value's list is a
// pattern. Image patterns are skipped unless `channel` is given and valid at the current
// downsample.
QStringList VolumeIndex::FindFiles(const ToolData& data, const QString& channel, bool relative)
{
    const QString rendered = data.toString();
    const QStringList patterns = rendered.isEmpty() ? data.value.toStringList() : QStringList{rendered};
    const QString downsample = Volume::CurrentDownsample();
    const bool channelPresent = !channel.isEmpty() && HasValidDirectory(channel, downsample);

    QStringList found;
    for (const QString& pattern : patterns) {
        if (pattern.isEmpty())
            continue;
        if (IsImagePath(pattern) && !channelPresent)
            continue;
        QString text = pattern;
        // Placeholders are substituted for this node. With an empty save, "%Save" stays in the
        // text.
        SubstitutePlaceholders(text, channel, this, QString());

        QStringList matches;
        QDir dir;
        QString tag;
        QString baseTag;
        // An empty channel here means ResolveTag uses the current one, and `last` is true.
        if (ResolveTag(dir, tag, baseTag, text, QString(), true)) {
            text.remove(tag);
            matches = ListMatching(dir, baseTag, text);
        } else {
            // A pattern without a tag is looked for in each tag's directory. Each hit is prefixed
            // with the tag of the directory where it was found, so one file may come back under
            // several tags.
            for (const QString& candidate : std::as_const(pathTags)) {
                if (IsImagePath(candidate) && !channelPresent)
                    continue;
                if (ResolveTag(dir, tag, baseTag, candidate, QString(), true))
                    matches += ListMatching(dir, baseTag, text);
            }
        }
        // Each tagged entry is resolved again at the current channel, not at `channel`.
        if (relative) {
            for (QString& entry : matches)
                entry = ResolvePath(entry, QString(), true);
        }
        found += matches;
    }
    return found;
}

// Both files and directories that match the wildcard `pattern` are listed, sorted by name ignoring
// case, each prefixed with `tag`.
QStringList VolumeIndex::ListMatching(const QDir& dir, const QString& tag, const QString& pattern)
{
    QStringList entries;
    const QStringList names =
        dir.entryList(QStringList{pattern}, QDir::AllEntries | QDir::NoDotAndDotDot, QDir::Name | QDir::IgnoreCase);
    for (const QString& name : names)
        entries.append(tag + name);
    return entries;
}

// Returns whether any placeholder was present, including a "%Save" left in place when `save` is
// empty. "[0]", "%StackName" and "%Name" take the section's name; "[1]" and "[-1]" take the
// control's.
bool VolumeIndex::SubstitutePlaceholders(QString& text, const QString& channel, VolumeIndex* index,
                                         const QString& save)
{
    const QString sectionName = SectionNameOf(index);
    const QString controlName = ControlNameOf(index);

    bool present = text.contains(QLatin1String("%Save"));
    if (!save.isEmpty())
        text.replace(QLatin1String("%Save"), save);
    present |= Replace(text, QStringLiteral("[0]"), sectionName);
    present |= Replace(text, QStringLiteral("%StackName"), sectionName);
    present |= Replace(text, QStringLiteral("[1]"), controlName);
    present |= Replace(text, QStringLiteral("[-1]"), controlName);
    present |= Replace(text, QStringLiteral("%Name"), sectionName);
    present |= Replace(text, QStringLiteral("%Channel"), channel);
    // The current downsample is put in as a number; a non-numeric one gives "1". Example: "2"
    // gives "2".
    if (text.contains(QLatin1String("%Downsample"))) {
        bool ok = false;
        const int level = Volume::CurrentDownsample().toInt(&ok, 10);
        present |= Replace(text, QStringLiteral("%Downsample"), ok ? QString::number(double(level), 'g', 6)
                                                                   : QStringLiteral("1"));
    }
    return present;
}

// Turns a concrete file name into a pattern: the section's name becomes "[0]" and the control's
// becomes "[-1]". The name must hold "<section>_" somewhere.
bool VolumeIndex::ToPattern(QString& name, VolumeIndex* index, VolumeIndex* control)
{
    const Section* section = GetSection(index);
    if (!section)
        return false;
    const QString sectionName = section->name;
    const QString pairStart = sectionName + QLatin1Char('_');
    if (sectionName.isEmpty() || !name.contains(pairStart))
        return false;

    // With a control, every occurrence of the section's name is replaced first, even when false is
    // returned. Example: section "0003" with control "0002" turns "0003_0002.mosaic" into
    // "[0]_[-1].mosaic". Otherwise the result is true only when the name holds "XXXX".
    if (control) {
        name.replace(sectionName, QStringLiteral("[0]"));
        const Section* controlSection = GetSection(control);
        const QString controlName = controlSection ? controlSection->name : QString();
        if (!controlName.isEmpty() && name.contains(controlName)) {
            name.replace(controlName, QStringLiteral("[-1]"));
            return true;
        }
        return name.contains(QLatin1String("XXXX"));
    }

    // Without a control section, the file is one named after this section
    // and then another section of the volume (its control once), or the mark
    // of no control. Where the section's name comes second, the file is
    // another section's, named after this one as its control: as a pattern
    // it would name files of no section.
    const qsizetype start = name.indexOf(pairStart) + pairStart.size();
    // `other` is the text after "<section>_" up to the next '_' or '.'. Example: in
    // "0003_0002.mosaic" it is "0002".
    qsizetype end = start;
    while (end < name.size() && name.at(end) != QLatin1Char('_') && name.at(end) != QLatin1Char('.'))
        ++end;
    const QString other = name.mid(start, end - start);
    const bool noControlMark = other == QLatin1String("XXXX");
    // Here `name` is left unchanged. Otherwise, with "0002" a section of the volume,
    // "0003_0002.mosaic" becomes "0003_[-1].mosaic" and then "[0]_[-1].mosaic".
    if (!noControlMark && (other == sectionName || !IsSectionName(other)))
        return false;
    if (!noControlMark)
        name.replace(start, end - start, QStringLiteral("[-1]"));
    name.replace(sectionName, QStringLiteral("[0]"));
    return true;
}
