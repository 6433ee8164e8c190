// Showing the tree's selection: sections and slices in the external viewers,
// images with the desktop's application.
#include "door/pathguard.h"
#include "volume/image.h"
#include "volume/volume.h"
#include "volume/volumeindex.h"
#include "workbench/vorlgui.h"

#include <QDesktopServices>
#include <QItemSelectionModel>
#include <QUrl>
#include <QXmlStreamReader>
#include <QXmlStreamWriter>

namespace {

// Opens an image with the application the desktop associates with it; a
// path that is no existing image file of the volume is not handed on.
void OpenImage(const QDir& root, const QString& path)
{
    // Four checks can reject the path: it must be absolute, a regular file, an image by
    // Volume::IsImageFile, and inside the volume's directory. A refused path is reported through
    // OutputMessage instead of being opened.
    const QFileInfo file(path);
    if (!file.isAbsolute() || !file.isFile() || !Volume::IsImageFile(file, true)
        || !PathGuard::IsInside(root, file.absoluteFilePath())) {
        VorlGui::GetInstance()->OutputMessage(
            VorlGui::tr("Not opening %1: it is no image file of the volume.\n").arg(path));
        return;
    }
    QDesktopServices::openUrl(QUrl::fromLocalFile(file.absoluteFilePath()));
}

// Wraps the node's viewer selection in a Viewer root element; the same text is sent to the viewers
// and scanned for image paths.
QString ViewerDocument(VolumeIndex* node)
{
    QString document;
    QXmlStreamWriter writer(&document);
    writer.setAutoFormatting(true);
    writer.writeStartDocument();
    writer.writeStartElement(QStringLiteral("Viewer"));
    node->WriteViewerSelection(writer);
    writer.writeEndElement();
    writer.writeEndDocument();
    return document;
}

} // namespace

// Acts on the whole selection of the tree, not on the clicked index. Image rows open directly,
// section and slice rows become a viewer document, and all other rows are skipped.
void VorlGui::ViewSlice(const QModelIndex& /*index*/)
{
    const QDir root = volume->VolumeDir();
    const QModelIndexList rows = sliceTreeView->selectionModel()->selectedRows(0);
    for (const QModelIndex& row : rows) {
        VolumeIndex* node = Volume::NodeOf(row);
        if (!node)
            continue;
        if (node->indexType == VolumeIndex::IMAGE) {
            OpenImage(root, static_cast<Image*>(node)->FilePath());
            continue;
        }
        if (node->indexType != VolumeIndex::SECTION && node->indexType != VolumeIndex::SLICE)
            continue;

        const QString document = ViewerDocument(node);
        // The document goes to the viewers only when a socket is connected; the image paths below
        // are opened either way.
        if (!viewerInterface.sockets.isEmpty())
            viewerInterface.SendMessage(document);
        QXmlStreamReader reader(document);
        while (!reader.atEnd()) {
            // The element name is compared case-insensitively, but the type attribute must read
            // exactly "image".
            if (reader.readNext() != QXmlStreamReader::StartElement
                || reader.name().compare(QLatin1String("selection"), Qt::CaseInsensitive) != 0
                || reader.attributes().value(QLatin1String("type")) != QLatin1String("image"))
                continue;
            const QString path = reader.readElementText();
            if (path.isEmpty())
                continue;
            OutputMessage(path);
            OpenImage(root, path);
        }
        // A malformed document stops the loop with the reader's error text, so selected rows after
        // it are not shown.
        if (reader.hasError())
            throw reader.errorString();
    }
}
