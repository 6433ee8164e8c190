/*
 * Keeps a list of unique path entries that can be edited in place. Entries are added through
 * setText or by dropping local files, and removed with Delete or Backspace. With restrictDrops
 * set, AcceptsUrls admits a drop only when each of its URLs is a directory or ends in an import
 * extension; the same check runs on drag enter, drag move and drop.
 */
#include "tools/listdirwidget.h"

#include <QDragEnterEvent>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QKeyEvent>
#include <QMimeData>
#include <QUrl>

namespace {

bool HasEntry(const QListWidget* list, const QString& text)
{
    for (int i = 0; i < list->count(); ++i) {
        if (list->item(i)->text() == text)
            return true;
    }
    return false;
}

void AppendEditable(QListWidget* list, const QString& text)
{
    auto* entry = new QListWidgetItem(text, list);
    entry->setFlags(entry->flags() | Qt::ItemIsEditable | Qt::ItemIsDragEnabled);
}

} // namespace

ListDirWidget::ListDirWidget(QWidget* parent)
    : QListWidget(parent)
{
}

QStringList ListDirWidget::ImportExtensions()
{
    return {QStringLiteral(".adoc"), QStringLiteral(".idoc")};
}

void ListDirWidget::setText(const QString& text)
{
    if (!HasEntry(this, text))
        AppendEditable(this, text);
}

void ListDirWidget::keyPressEvent(QKeyEvent* event)
{
    // Deleting a QListWidgetItem takes it out of its list, so this removes every selected entry.
    if (event->key() == Qt::Key_Delete || event->key() == Qt::Key_Backspace)
        qDeleteAll(selectedItems());
    // Every other key is ignored: the list is edited through its entries.
}

bool ListDirWidget::AcceptsUrls(const QMimeData* data) const
{
    if (!data->hasUrls())
        return false;
    if (!restrictDrops)
        return true;
    const QStringList extensions = ImportExtensions();
    const QList<QUrl> urls = data->urls();
    // One bad URL rejects the whole drop. The suffix test is case-sensitive: "/data/a.adoc"
    // passes, but "/data/a.ADOC" fails unless it is a directory. A non-local URL gives an empty
    // path and fails too.
    for (const QUrl& url : urls) {
        const QString path = url.toLocalFile();
        const bool description = std::any_of(extensions.cbegin(), extensions.cend(),
                                             [&path](const QString& extension) { return path.endsWith(extension); });
        if (!QFileInfo(path).isDir() && !description)
            return false;
    }
    return true;
}

void ListDirWidget::dragEnterEvent(QDragEnterEvent* event)
{
    if (AcceptsUrls(event->mimeData()))
        event->acceptProposedAction();
    else
        event->ignore();
}

void ListDirWidget::dragMoveEvent(QDragMoveEvent* event)
{
    if (AcceptsUrls(event->mimeData()))
        event->acceptProposedAction();
    else
        event->ignore();
}

void ListDirWidget::dropEvent(QDropEvent* event)
{
    if (!AcceptsUrls(event->mimeData())) {
        event->ignore();
        return;
    }
    const QList<QUrl> urls = event->mimeData()->urls();
    for (const QUrl& url : urls) {
        const QString path = url.toLocalFile();
        // The check runs after each append, so a path that appears twice in one drop is added
        // once.
        if (!HasEntry(this, path))
            AppendEditable(this, path);
    }
    event->acceptProposedAction();
}
