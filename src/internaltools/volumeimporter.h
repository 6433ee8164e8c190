#pragma once

#include "door/helddirectory.h"
#include "internaltools/importnodes.h"
#include "internaltools/importtile.h"
#include "internaltools/internaltool.h"

#include <QDir>
#include <QHash>
#include <QList>
#include <QMap>
#include <QSet>
#include <QString>
#include <QStringList>

#include <functional>
#include <map>
#include <optional>

class Volume;

// The internal tool "SmartImport": brings raw image data from directories into
// the open volume, choosing per directory the procedure that fits the data
// layout (or the one named), and writes the side files beside the images.
class VolumeImporter : public InternalTool
{
    Q_OBJECT

public:
    enum ImportAction { COPY = 0, MOVE = 1, LINK = 2, SYMBOLIC_LINK = 3, CONVERT = 4 };

    VolumeImporter();
    ~VolumeImporter() override;

    // Reads the task's arguments and imports every directory.
    void Import();

    // Carries out `actionType` for one image file; `relativePath` becomes the
    // image's path relative to the volume root.
    void ImportImage(VolumeIndex* slice, int number, const QString& channel, const QString& source,
                     QString& relativePath);
    // The section numbered `nextSectionNumber` and its slice: of the same name
    // for -1, else "<section>-%04d" of `sliceNumber`.
    VolumeIndex* CreateImportSlice(int sliceNumber);
    // `imageSize` and `overlapPixels` from the first image of `dir` that loads.
    void DetectImageSize(const QDir& dir);
    QDir FirstSectionDir();
    QStringList FindChannels(const QString& indexDir);
    QStringList FindDownsamples(const QString& channel, const QString& channelDir);

    // The procedures; each returns whether it imported the directory.
    // `path` names a directory or, for Autodoc, the montage file itself.
    bool ImportAutodoc(const QString& path);
    bool ImportZeiss(const QDir& dir);
    // The layout with one "_meta.xml" for the folder.
    bool ImportZeissMeta(const QDir& dir, const QString& extension);
    bool ImportNikonA1R(const QDir& dir);
    bool ImportParsedFilenames(const QString& path);
    bool ImportAssembledImages(const QDir& dir);
    bool ImportExistingStructure();

    // Side files: ".mosaic" transform lists, "Images.xml" image lists and the
    // import record "VolumeInfo.xml".
    void WriteMosaic(const QString& path, const QString& entries, uint count);
    static QString MosaicEntry(const QString& imagePath, double x, double y, double halfWidth, double halfHeight);
    void WriteImageLists();
    static QString VolumeInfoPath(Volume* volume);
    void AddVolumeInfoSlice(const QDir& importDir);
    // The texts of the record's "Name" and "Slice" elements in document
    // order; empty when there is no readable record.
    static QStringList ReadVolumeInfo(Volume* volume);

    int nextSectionNumber = 0;
    QString errorText;
    QString convertType;
    // Image list file to the directory of its images, relative to the list's
    // directory, and to the file names listed in it.
    QMap<QString, QString> imageListRoots;
    QMap<QString, QStringList> imageLists;
    QStringList filenameFormat;
    ImportAction actionType = COPY;
    double overlap = 0.15;
    QList<int> imageSize;
    QList<double> overlapPixels;
    int numberX = 10;
    bool mosaicOnly = false;
    Volume* volume = nullptr;
    float scaleFactorX = 0;
    float scaleFactorY = 0;
    bool columnsIncrease = false;

signals:
    void RefreshProgress();
    void ResizeColumnsToContents();

protected:
    void Work() override;
    void Finish() override;
    void CopyStartValues() override;

private:
    // The volume root every file of the import lies in, as it was when the
    // tool was made or started; throws when no volume was open then.
    QDir Root() const;
    void TakeRoot();
    // The slice's directory for the channel and downsample, registered on the
    // slice; every directory on the way is made inside the root, and a link
    // on the way is refused.
    QDir ImportDir(VolumeIndex* slice, const QString& channel, const QString& downsample);
    // Queues convert of `source` into `target` at the head of the queue.
    void QueueConvert(const QString& source, const QString& target);
    // Copies `source` to `target` inside the root. The target's directory is
    // opened once while the run goes on, unless too many are held.
    void CopyImage(const QString& source, const QString& target);
    // Runs `transfer`, which puts one image at `target`, unless something
    // stands there already: an import never replaces a file. Returns why it
    // failed, or an empty text.
    QString TransferImage(const QString& target, const std::function<void()>& transfer);
    // The reason on its own line, then `failure`; marks the run failed.
    void ReportWithReason(const QString& failure, const QString& reason);
    void ReadFlags(QStringList& importDirs, QString& importType);
    // Records `text` as the reason the directory was not imported, shows it
    // and returns false.
    bool Refuse(const QString& text);
    static QString MosaicHeader(uint count);
    // Whether `dir` names its stage file after itself ("<dir>.txt",
    // "<dir>_data.txt") or lies where the microscope exports ("...export").
    static bool IsA1RExport(const QDir& dir);
    // Shows the readers' warnings, records the folder, copies the Zeiss tiles
    // into section `nextSectionNumber` and writes a "<channel>.mosaic" per
    // slice and channel. A failed copy skips the tile and fails the run or,
    // with `copyFailureEnds`, throws.
    void ImportZeissTiles(const QDir& dir, const QList<ImportTile>& tiles, const QStringList& warnings,
                          const QString& extension, bool copyFailureEnds);
    void WriteA1RMosaic(const QString& path, const QString& entries, int count);
    // Makes `path` inside the root; a failure throws "Could not create
    // directory" after the reason.
    QDir MakeA1RDirectory(const QString& path);
    // Runs the procedures for one directory; false when none imported it.
    bool ImportDirectory(const QString& path, const QString& importType);
    // Announces a channel and the downsample "001" once per run.
    void Announce(const QString& channel);
    // The subdirectories of `dir` by name; names no node may have, and
    // links, are reported and left out.
    QStringList SubdirectoryNames(const QDir& dir);

    std::optional<QDir> root;
    // The directories ImportDir made in this run by path, and those copies
    // went to, held open.
    QHash<QString, QDir> madeImportDirs;
    std::optional<FileDoor::HeldDirectories> copyTargets;
    // Why there is no root: the report of the volume that was not open.
    QString noRoot;
    ImportNodes nodes;
    QSet<QString> announced;
    // Whether "-imageSize" gave the tile size.
    bool sizeSupplied = false;
};
