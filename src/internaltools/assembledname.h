#pragma once

#include <QList>
#include <QString>
#include <QStringList>

// Where an already assembled section image goes: the section number its
// file name carries ("0003.tif", "stack-12.tif") or the next free one, and
// the image's real extension, so that "t.tif" stays a ".tif".
struct AssembledName
{
    QString fileName;
    int section = 0;
    QString extension;

    // The images in the given order, numbered from `nextSectionNumber`,
    // which grows by one with every image whether or not its name had a number.
    static QList<AssembledName> Number(const QStringList& fileNames, int nextSectionNumber);
};
