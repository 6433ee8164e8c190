#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringView>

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
// fails the document, as it fails QXmlStreamWriter's.
class XmlText
{
public:
    // Starts the document with its XML declaration.
    XmlText();

    void StartElement(const QString& name);
    // An attribute of the element just started.
    void Attribute(const QString& name, QStringView value);
    // An element with no content, to be given its attributes.
    void EmptyElement(const QString& name);
    // An element holding `text` alone.
    void TextElement(const QString& name, QStringView text);
    void Characters(QStringView text);
    void EndElement();

    // The document, every element still open closed. Throws `failure`
    // followed by the reason when a text could not be written.
    QByteArray Document(const QString& failure);

private:
    // Ends a start tag still open, as ">" or, for an empty element, "/>";
    // returns whether content was written last. `contents`: content follows.
    bool FinishStartElement(bool contents);
    void Indent(qsizetype depth);
    // Room for `count` more bytes at the end of what is written, made in
    // large steps: the document grows by a few bytes at a time.
    char* Room(qsizetype count);
    void Append(QLatin1String text);
    void AppendName(const QString& name);
    void AppendEscaped(QStringView text, bool attribute);

    QByteArray bytes;
    // How much of `bytes` is written; the rest is room.
    qsizetype used = 0;
    QList<QString> open;
    bool inStartElement = false;
    bool inEmptyElement = false;
    bool lastWasStartElement = false;
    bool wroteSomething = false;
    bool failed = false;
};
