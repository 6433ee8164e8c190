#pragma once

#include <QObject>
#include <QStringList>

class QProcess;

// Hands a document to the desktop's opener, xdg-open, trying one address
// after the other until one opens. Whether a program opened it is what
// xdg-open's exit status says: that it merely started tells nothing, since
// without a browser it starts and then fails (exit status 3). The GUI thread
// never waits for it. The object deletes itself once it has told the result
// and its opener has ended.
class DocumentOpener : public QObject
{
    Q_OBJECT

public:
    // How long an opener may run before the hand-off counts as done: xdg-open
    // waits for a browser it started in the foreground, which then shows the
    // document for as long as the user likes. Tests shorten it.
    static inline int handOffMilliseconds = 30000;

    DocumentOpener(const QStringList& addresses, QObject* parent);
    // Starts with the first address; with none, tells at once that nothing
    // opened.
    void Start();

signals:
    // Told once: whether some address was opened.
    void Finished(bool opened);

private:
    void TryNext();
    // The running opener ended (`opened`: with success).
    void Ended(QProcess* process, bool opened);
    void Tell(bool opened);

    QStringList addresses;
    int next = 0;
    bool told = false;
};
