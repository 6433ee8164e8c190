#pragma once

#include <QListWidget>
#include <QStringList>

class QMimeData;

// The editable list of directories (and import description files) of a flag
// value: entries are typed, picked with a "..." button or dropped from a
// file manager, and removed with Delete or Backspace.
class ListDirWidget : public QListWidget
{
    Q_OBJECT

public:
    explicit ListDirWidget(QWidget* parent = nullptr);

    // Only directories and import description files may be dropped.
    bool restrictDrops = false;

    bool AcceptsUrls(const QMimeData* data) const;
    static QStringList ImportExtensions();

public slots:
    // Appends an editable entry unless one has exactly that text.
    void setText(const QString& text);

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;
};
