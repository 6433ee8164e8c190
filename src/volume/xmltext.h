#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringView>

#include <cstring>

// An XML document made in memory, byte for byte as QXmlStreamWriter with
// auto-formatting makes it, for the volume file: a save makes that document
// once or twice over every node of the volume. QXmlStreamWriter escapes each
// text a character at a time and hands every piece to its device, which took
// about as long as parsing the whole file again; this one copies what needs
// no escaping as it stands, straight into the UTF-8 bytes.
//
// Element and attribute names are written as given. A text holding a
// character that XML cannot hold (a control character other than tab, line
// feed and carriage return, U+FFFE, U+FFFF, or half of a surrogate pair)
// fails the document, as it fails QXmlStreamWriter's, unless the writer was
// told to replace such characters.
class XmlText
{
public:
    // Starts the document with its XML declaration, with room for
    // `expectedSize` bytes made at once (the size of the document last made
    // of the same kind, say).
    explicit XmlText(qsizetype expectedSize = 0);

    // From here on a character that XML cannot hold is written as U+FFFD,
    // the replacement character, instead of failing the document.
    void ReplaceUnholdable() { replaceUnholdable = true; }

    void StartElement(const QString& name);
    // An attribute of the element just started.
    void Attribute(const QString& name, QStringView value);
    // The same for a number, in decimal.
    void Attribute(const QString& name, qint64 value);
    // An element with no content, to be given its attributes.
    void EmptyElement(const QString& name);
    // An element holding `text` alone.
    void TextElement(const QString& name, QStringView text);
    void Characters(QStringView text);
    void EndElement();

    // The document, every element still open closed. Throws `failure`
    // followed by the reason when a text could not be written.
    QByteArray Document(const QString& failure);
    // Whether a text given so far could not be written.
    bool Failed() const { return failed; }

    // Where the first character of `text` that XML cannot hold stands; -1
    // when it has none.
    static qsizetype UnholdableAt(QStringView text);
    // `text` with each character that XML cannot hold shown by its code
    // after "\u" ("\u0001"), for a report that names the text: shown as it
    // stands, the character would be invisible or break the line.
    static QString Visible(QStringView text);
    // Throws as PathGuard::CheckName does, and when `name` holds a character
    // that XML cannot hold: a name given to a node, a channel or a downsample
    // (by a rename, a new node, a directory an import takes) is written into
    // the volume's files, which could not be saved with it.
    static void CheckNewName(const QString& name);

private:
    // Ends a start tag still open, as ">" or, for an empty element, "/>";
    // returns whether content was written last. `contents`: content follows.
    bool FinishStartElement(bool contents);
    void Indent(qsizetype depth);
    // Room for `count` more bytes at the end of what is written, made in
    // large steps: the document grows by a few bytes at a time. Its pages
    // are put in place at once: touched one by one, each page faults on its
    // own, which took longer than writing the document where the kernel pays
    // dearly for a fault (in a virtual machine).
    char* Room(qsizetype count)
    {
        if (used + count > bytes.size())
            Grow(count);
        char* at = bytes.data() + used;
        used += count;
        return at;
    }
    void Grow(qsizetype count);
    void Append(QLatin1String text) { std::memcpy(Room(text.size()), text.data(), size_t(text.size())); }
    void AppendName(const QString& name);
    // ` name="`, the start of an attribute whose value and quote follow.
    void AppendAttributeName(const QString& name);
    void AppendEscaped(QStringView text, bool attribute);
    // A character that XML cannot hold, met in a text: fails the document or
    // stands as U+FFFD.
    void Unholdable();

    QByteArray bytes;
    // How much of `bytes` is written; the rest is room.
    qsizetype used = 0;
    QList<QString> open;
    bool inStartElement = false;
    bool inEmptyElement = false;
    bool lastWasStartElement = false;
    bool wroteSomething = false;
    bool failed = false;
    bool replaceUnholdable = false;
};
