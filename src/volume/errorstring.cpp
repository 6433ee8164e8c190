/*
 * Looks up a translated failure text for an error code in a fixed table, throwing a QString when
 * the code lies outside it.
 */
#include "volume/errorstring.h"

#include <QCoreApplication>

namespace {

// Entry order must match the ErrorStringType values, so index 6 is FILE_NOT_FOUND;
// QT_TRANSLATE_NOOP only marks each text for extraction, and translation happens at lookup.
const char* const texts[] = {
    QT_TRANSLATE_NOOP("QObject", "Oh no!  Failed to copy %1."),
    QT_TRANSLATE_NOOP("QObject", "Oh no!  Failed to create directory %1"),
    QT_TRANSLATE_NOOP("QObject", "Invalid xml slice format."),
    QT_TRANSLATE_NOOP("QObject", "No volume loaded!  Create a new volume or load an existing one."),
    QT_TRANSLATE_NOOP("QObject", "Tool type %1 not found!  Does the tool exist in your tool list?"),
    QT_TRANSLATE_NOOP("QObject", "Invalid slice %1.  Slice will not be used."),
    QT_TRANSLATE_NOOP("QObject", "File not found!  \n%1 \n%2"),
    QT_TRANSLATE_NOOP("QObject", "Directory not found!  \n%1 \n%2"),
    QT_TRANSLATE_NOOP("QObject", "Oh no!  Could not open %1 for reading."),
    QT_TRANSLATE_NOOP("QObject", "Oh no!  Could not open %1 for writing."),
};

} // namespace

QString ErrorString(const QObject* context, int code)
{
    // The cast turns a negative code into a huge unsigned value, so -1 fails the single bound
    // check below.
    const unsigned index = static_cast<unsigned>(code);
    // The bound comes from the table itself, ten entries, so valid codes are 0 through 9.
    if (index >= sizeof(texts) / sizeof(texts[0]))
        throw QCoreApplication::translate("QObject", "Wait!  The given string type %1 doesn't exist.").arg(code);
    // Without a context object the main window's translations apply.
    return QCoreApplication::translate(context ? "QObject" : "VorlGui", texts[index]);
}
