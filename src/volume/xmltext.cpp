/*
 * Builds a UTF-8 XML document in one growing byte buffer, indenting nested elements by four spaces
 * per level. Callers open an element with StartElement or EmptyElement, add attributes while its
 * start tag is still open, add text with Characters and close it with EndElement. The stack `open`
 * and the flags inStartElement, inEmptyElement, lastWasStartElement and wroteSomething decide when
 * '>' or '/>' is written and whether a closing tag starts a new line. A character no XML file can
 * hold either becomes U+FFFD or marks the text as failed, and Document then throws. UnholdableAt,
 * Visible and CheckNewName let a name be checked before it is written.
 */
#include "volume/xmltext.h"

#include "door/filedoor.h"
#include "door/pathguard.h"

#include <QCoreApplication>


#include <algorithm>
#include <charconv>
#include <cstdint>

#include <sys/mman.h>
#include <unistd.h>

namespace {

// Written as it stands in an attribute and in content alike.
bool IsPlain(char16_t c)
{
    // '"' is escaped in content as well, so one test serves both; the apostrophe stays plain
    // because attributes are quoted with '"'.
    return c >= 0x20 && c < 0x80 && c != u'<' && c != u'>' && c != u'&' && c != u'"';
}

// A character that no XML file holds, alone or as half of a surrogate pair
// (which the caller looks at). Tab, line feed and carriage return are held.
bool Forbidden(char16_t c)
{
    return (c < 0x20 && c != u'\t' && c != u'\n' && c != u'\r') || c == 0xfffe || c == 0xffff;
}

// Puts the pages that hold [begin, begin + size) in place with one call.
void Prefault(char* begin, qsizetype size)
{
#ifdef MADV_POPULATE_WRITE
    static const auto page = std::uintptr_t(::sysconf(_SC_PAGESIZE));
    // Only whole pages inside the range are touched: with 4096-byte pages, begin 0x1010 and size
    // 0x3000 give first 0x2000 and end 0x4000, two pages.
    const std::uintptr_t first = (std::uintptr_t(begin) + page - 1) & ~(page - 1);
    const std::uintptr_t end = (std::uintptr_t(begin) + std::uintptr_t(size)) & ~(page - 1);
    // A kernel that does not know the call leaves the pages to fault.
    if (end > first)
        ::madvise(reinterpret_cast<void*>(first), end - first, MADV_POPULATE_WRITE);
#else
    Q_UNUSED(begin);
    Q_UNUSED(size);
#endif
}

} // namespace

XmlText::XmlText(qsizetype expectedSize)
{
    // Room moves the write position, so resetting `used` keeps the reserved bytes while the text
    // starts empty.
    Room(expectedSize);
    used = 0;
    Append(QLatin1String("<?xml version=\"1.0\" encoding=\"UTF-8\"?>"));
}

void XmlText::Grow(qsizetype count)
{
    const qsizetype before = bytes.size();
    // The buffer grows by at least half plus 64 KiB: before 100000 and used + count 120000 give
    // 215536 bytes.
    bytes.resize(std::max(before + before / 2, used + count) + 65536);
    Prefault(bytes.data() + before, bytes.size() - before);
}

bool XmlText::FinishStartElement(bool contents)
{
    // The result says whether text was written into the current element, which keeps its closing
    // tag on the same line.
    const bool hadSomethingWritten = wroteSomething;
    wroteSomething = contents;
    if (!inStartElement)
        return hadSomethingWritten;
    // An empty element is finished by whatever call comes next, not by EndElement.
    if (inEmptyElement) {
        Append(QLatin1String("/>"));
        open.removeLast();
        lastWasStartElement = false;
    } else {
        Append(QLatin1String(">"));
    }
    inStartElement = inEmptyElement = false;
    return hadSomethingWritten;
}

void XmlText::Indent(qsizetype depth)
{
    Append(QLatin1String("\n"));
    for (qsizetype i = 0; i < depth; ++i)
        Append(QLatin1String("    "));
}

void XmlText::AppendName(const QString& name)
{
    // The names of the volume file's elements and attributes are ASCII,
    // narrowed without a copy of their own.
    const bool ascii = std::all_of(name.cbegin(), name.cend(), [](QChar c) { return c.unicode() < 0x80; });
    if (!ascii) {
        const QByteArray utf8 = name.toUtf8();
        std::memcpy(Room(utf8.size()), utf8.constData(), size_t(utf8.size()));
        return;
    }
    char* out = Room(name.size());
    for (const QChar c : name)
        *out++ = char(c.unicode());
}

void XmlText::AppendEscaped(QStringView text, bool attribute)
{
    const char16_t* data = text.utf16();
    const qsizetype size = text.size();
    qsizetype i = 0;
    while (i < size) {
        // The characters that need nothing, narrowed to bytes at once.
        qsizetype end = i;
        // Plain ASCII is copied in runs, so most text takes one Room call per run.
        while (end < size && IsPlain(data[end]))
            ++end;
        if (end > i) {
            char* out = Room(end - i);
            for (qsizetype k = i; k < end; ++k)
                *out++ = char(data[k]);
            i = end;
            continue;
        }
        const char16_t c = data[i++];
        switch (c) {
        case u'<':
            Append(QLatin1String("&lt;"));
            continue;
        case u'>':
            Append(QLatin1String("&gt;"));
            continue;
        case u'&':
            Append(QLatin1String("&amp;"));
            continue;
        case u'"':
            Append(QLatin1String("&quot;"));
            continue;
        case u'\t':
            // Tab, line feed and carriage return in an attribute go as character references
            // because an XML reader turns them into spaces there.
            Append(attribute ? QLatin1String("&#9;") : QLatin1String("\t"));
            continue;
        case u'\n':
            Append(attribute ? QLatin1String("&#10;") : QLatin1String("\n"));
            continue;
        case u'\r':
            Append(attribute ? QLatin1String("&#13;") : QLatin1String("\r"));
            continue;
        default:
            break;
        }
        if (Forbidden(c)) {
            Unholdable();
        } else if (c < 0x800) {
            char* out = Room(2);
            out[0] = char(0xc0 | (c >> 6));
            out[1] = char(0x80 | (c & 0x3f));
        } else if (QChar::isHighSurrogate(c) && i < size && QChar::isLowSurrogate(data[i])) {
            const char32_t code = QChar::surrogateToUcs4(c, data[i++]);
            char* out = Room(4);
            out[0] = char(0xf0 | (code >> 18));
            out[1] = char(0x80 | ((code >> 12) & 0x3f));
            out[2] = char(0x80 | ((code >> 6) & 0x3f));
            out[3] = char(0x80 | (code & 0x3f));
        } else if (QChar::isSurrogate(c)) {
            Unholdable();
        } else {
            // Three-byte UTF-8: U+20AC gives E2 82 AC.
            char* out = Room(3);
            out[0] = char(0xe0 | (c >> 12));
            out[1] = char(0x80 | ((c >> 6) & 0x3f));
            out[2] = char(0x80 | (c & 0x3f));
        }
    }
}

void XmlText::Unholdable()
{
    // Without replacement the text goes on being written; only Document reports the failure.
    if (!replaceUnholdable) {
        failed = true;
        return;
    }
    char* out = Room(3);
    // The UTF-8 bytes of U+FFFD, the replacement character.
    out[0] = char(0xef);
    out[1] = char(0xbf);
    out[2] = char(0xbd);
}

void XmlText::StartElement(const QString& name)
{
    // A start tag after text stays on that line; otherwise it begins a new line indented to its
    // depth.
    if (!FinishStartElement(false))
        Indent(open.size());
    Append(QLatin1String("<"));
    AppendName(name);
    open.append(name);
    inStartElement = lastWasStartElement = true;
}

void XmlText::AppendAttributeName(const QString& name)
{
    Append(QLatin1String(" "));
    AppendName(name);
    Append(QLatin1String("=\""));
}

void XmlText::Attribute(const QString& name, QStringView value)
{
    AppendAttributeName(name);
    AppendEscaped(value, true);
    Append(QLatin1String("\""));
}

void XmlText::Attribute(const QString& name, qint64 value)
{
    char digits[24];
    // 24 bytes hold any qint64, whose longest form is 20 characters with the sign.
    const std::to_chars_result end = std::to_chars(digits, digits + sizeof digits, value);
    AppendAttributeName(name);
    Append(QLatin1String(digits, end.ptr - digits));
    Append(QLatin1String("\""));
}

void XmlText::EmptyElement(const QString& name)
{
    StartElement(name);
    // The start tag stays open so attributes can still follow.
    inEmptyElement = true;
}

void XmlText::TextElement(const QString& name, QStringView text)
{
    StartElement(name);
    Characters(text);
    EndElement();
}

void XmlText::Characters(QStringView text)
{
    FinishStartElement(true);
    AppendEscaped(text, false);
}

void XmlText::EndElement()
{
    if (open.isEmpty())
        return;
    // An element that holds nothing closes as an empty one.
    if (inStartElement && !inEmptyElement) {
        Append(QLatin1String("/>"));
        lastWasStartElement = inStartElement = false;
        open.removeLast();
        return;
    }
    // After EmptyElement, FinishStartElement writes "/>" and pops it, so this call goes on to
    // close the parent element.
    if (!FinishStartElement(false) && !lastWasStartElement)
        Indent(open.size() - 1);
    // Reached when the empty element just closed was at the top level.
    if (open.isEmpty())
        return;
    lastWasStartElement = false;
    Append(QLatin1String("</"));
    AppendName(open.takeLast());
    Append(QLatin1String(">"));
}

QByteArray XmlText::Document(const QString& failure)
{
    while (!open.isEmpty())
        EndElement();
    Append(QLatin1String("\n"));
    if (failed)
        throw failure + FileDoor::UnholdableXmlReason();
    // The buffer holds spare room beyond `used`, which is cut off here.
    bytes.truncate(used);
    bytes.squeeze();
    return bytes;
}

qsizetype XmlText::UnholdableAt(QStringView text)
{
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t c = text.at(i).unicode();
        if (Forbidden(c))
            return i;
        // A valid pair is skipped as a whole so its low half is not reported as lone.
        if (QChar::isHighSurrogate(c) && i + 1 < text.size() && text.at(i + 1).isLowSurrogate()) {
            ++i;
            continue;
        }
        if (QChar::isSurrogate(c))
            return i;
    }
    return -1;
}

QString XmlText::Visible(QStringView text)
{
    QString shown;
    qsizetype from = 0;
    for (qsizetype at = UnholdableAt(text); at >= 0; at = UnholdableAt(text.sliced(from))) {
        shown += text.sliced(from, at);
        shown += QLatin1String("\\u")
                 + QString::number(text.at(from + at).unicode(), 16).toUpper().rightJustified(4, QLatin1Char('0'));
        from += at + 1;
    }
    shown += text.sliced(from);
    return shown;
}

void XmlText::CheckNewName(const QString& name)
{
    // The name must pass the path rules first and then hold only characters an XML file can store.
    PathGuard::CheckName(name);
    if (UnholdableAt(name) >= 0) {
        throw QCoreApplication::translate("XmlText", "The name \"%1\" holds a character that an XML file cannot "
                                                       "hold, shown here by its code after \\u.  Choose a name "
                                                       "without it.")
            .arg(Visible(name));
    }
}
