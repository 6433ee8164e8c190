#pragma once

#include <QByteArray>
#include <QImage>
#include <QList>
#include <QString>
#include <QStringList>
#include <QSysInfo>

#include <functional>

// What the generator writes: file paths relative to the output directory,
// each with the function that makes its bytes. Contents are made only when
// the sets have to be written, so checking an up-to-date output stays cheap.
class DataPlan
{
public:
    struct File
    {
        QString path;
        std::function<QByteArray()> content;
    };

    void Add(const QString& path, std::function<QByteArray()> content);
    // An image encoded by the suffix of `path` ("tif" with LZW compression, "png").
    void AddImage(const QString& path, std::function<QImage()> image);
    // Lines joined by `newline`, one after the last line too, in UTF-8.
    void AddText(const QString& path, const QStringList& lines, const QString& newline = QStringLiteral("\n"));
    // The same in UTF-16 of the given byte order, starting with a byte-order mark.
    void AddUtf16Text(const QString& path, const QStringList& lines, QSysInfo::Endian order);

    const QList<File>& Files() const { return files; }
    // The first path components: the directories (and files) the plan owns.
    QStringList TopLevelEntries() const;

private:
    QList<File> files;
};
