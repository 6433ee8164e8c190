#pragma once

#include "volume/section.h"
#include "volume/slice.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QString>

#include <functional>

class Volume;

// The sections and slices an import finds or makes. The importer's worker
// makes new nodes with their directories, and the volume adds them on the GUI
// thread (queued, in the order they were made), so the tree model changes and
// notifies only there and the worker never waits for the GUI thread. Until
// the volume has them, the import finds its own nodes here. The directory of
// a new node is made inside the volume root and never taken through a link.
class ImportNodes : public QObject
{
    Q_OBJECT

public:
    // On the GUI thread, with the volume that takes the nodes and the root
    // the import works in.
    ImportNodes(Volume* volume, std::function<QDir()> root);

    // One above the highest numbered section of the volume and of this
    // import; it may exceed what a section number can be.
    qint64 NextSectionNumber();
    // The section or slice of that name: the volume's, one this import made,
    // or a new one. Names are checked like every node name.
    Section* CreateSection(const QString& name);
    Slice* CreateSlice(Section* section, const QString& name);
    // On the worker, when the import has written everything.
    void ImportEnded();

signals:
    void SectionMade(Section* section);
    void SliceMade(Section* section, Slice* slice);
    void ImageRowsChanged(const QList<Slice*>& slices);

private:
    Volume* volume;
    std::function<QDir()> root;
    QHash<QString, Section*> sections;
    QHash<Section*, QHash<QString, Slice*>> slices;
    // Every slice the import found or made, in that order.
    QList<Slice*> touched;
};
