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
    // The stos aliases come from the default pipeline, which only the GUI
    // thread may load.
    void CopyStartValues() override;

private:
    void WriteStos(QXmlStreamWriter& writer, int position, int number, const QHash<int, int>& sectionNumbers);
    void WriteSection(QXmlStreamWriter& writer, int position, int number, Slice* slice);
    void WritePyramids(QXmlStreamWriter& writer);
    bool WriteTileset(QXmlStreamWriter& writer, Slice* slice, const QString& path, const QString& channel,
                      const QString& downsample, bool& toOpen);
};
