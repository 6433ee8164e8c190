#pragma once

#include "internaltools/internaltool.h"

#include <QDir>
#include <QHash>
#include <QList>
#include <QStringList>

class QXmlStreamWriter;
class Slice;
class ToolAlias;
class Volume;

// Writes the description of the volume that the Tovrin viewer reads: every
// slice of the task's sections with its mosaic transforms, its image pyramid
// per channel, its image tilesets, and the slice-to-slice transforms between
// sections, into "<saveName>.TovrinXML" in the volume root.
class WriteTovrinXml : public InternalTool
{
    Q_OBJECT

public:
    WriteTovrinXml();

    // Reads the arguments and writes the file; throws a report on failure.
    bool WriteXml();
    void WriteVolume(const QString& path);

    Volume* volume = nullptr;
    QDir volumeDir;
    QList<ToolAlias*> stosAliases;
    QString httpPath;
    QStringList channels;

protected:
    void Work() override;
    // Takes on the GUI thread what the worker may not read on its own: the
    // default pipeline (only the GUI thread may load it), the slices of the
    // task's sections (under the volume's lock) and the outputs recorded on
    // them, which the GUI thread records while the worker runs.
    void CopyStartValues() override;

private:
    // A tileset description recorded for a slice, and the slice's image
    // directory for its channel and downsample, where the tiles lie.
    struct Tileset
    {
        QString channel;
        QString downsample;
        QString path;
        QString levelDir;
    };
    struct SliceEntry
    {
        Slice* slice = nullptr;
        QString dir;
        QList<Tileset> tilesets;
    };
    // One task index: its slices, and its stos outputs when it has a control.
    struct SectionEntry
    {
        bool hasControl = false;
        // The control's position among the task indices, or -1.
        int controlPosition = -1;
        QStringList stosPaths;
        QList<SliceEntry> slices;
    };

    void CopyRecords();
    SliceEntry CopySlice(Slice* slice) const;
    void WriteStos(QXmlStreamWriter& writer, int position, int number, const QHash<int, int>& sectionNumbers);
    void WriteSection(QXmlStreamWriter& writer, int number, const SliceEntry& slice);
    void WritePyramids(QXmlStreamWriter& writer);
    bool WriteTileset(QXmlStreamWriter& writer, const SliceEntry& slice, const Tileset& tileset, bool& toOpen);

    QList<SectionEntry> sections;
    int stosCount = 0;
    // A report thrown while the start values were taken; the worker throws it.
    QString startFailure;
};
