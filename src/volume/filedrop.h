#pragma once

#include <QList>
#include <QString>
#include <QUrl>

class Volume;
class VolumeIndex;

// Files dropped onto a row of the volume tree or onto its empty area: images
// are copied into a slice, a ".mosaic" file becomes a slice's mosaic override,
// a ".stos" file a section's stos override, and a pipeline file the volume's
// default pipeline. Dropped files are always copied, never moved.
class FileDrop
{
public:
    // `target` is the row's node, or null for the empty area.
    FileDrop(Volume* volume, VolumeIndex* target);

    // Handles the files in order. What went wrong is collected and thrown as
    // one report at the end; what was done before stays done.
    void Drop(const QList<QUrl>& urls);

private:
    enum Kind { IMAGE, MOSAIC, STOS, PIPELINE, UNRECOGNIZED };

    static Kind Classify(const QString& path);
    // Each answers false when the target has no node of the kind the file
    // needs, which ends the drop.
    bool DropImage(const QString& path);
    bool DropOverride(const QString& path, Kind kind);
    void DropPipeline(const QString& path);
    // Throws the report of the worst failure noted, if any.
    void ThrowNoted() const;

    Volume* volume;
    VolumeIndex* target;
    // The last file whose copy failed, empty when none did.
    QString copyFailed;
    bool unrecognized = false;
    bool withoutPlace = false;
};
