/*
 * Builds a fixed Qt rich text page around one escaped span. The span's size and colour come from
 * the arguments, and the paragraph's weight is added only when given. PlainTip escapes tips that
 * Qt would read as markup.
 */
#include "workbench/formatrichtext.h"

#include <QTextDocument>

QString FormatRichText(int pointSize, const QString& colour, int weight, const QString& text)
{
    QString rich = QStringLiteral(
        "<!DOCTYPE HTML PUBLIC \"-//W3C//DTD HTML 4.0//EN\" \"http://www.w3.org/TR/REC-html40/strict.dtd\">\n"
        "<html><head><meta name=\"qrichtext\" content=\"1\" /><style type=\"text/css\">\n"
        "p, li { white-space: pre-wrap; }\n"
        "</style></head><body style=\" font-family:'MS Shell Dlg 2'; font-size:8.25pt; font-weight:400; "
        "font-style:normal;\">\n"
        "<p style=\" margin-top:0px; margin-bottom:0px; margin-left:0px; margin-right:0px; -qt-block-indent:0; "
        "text-indent:0px;");
    // -1 leaves the body's weight of 400; weight 75 adds "font-weight:75;".
    if (weight != -1)
        rich += QStringLiteral("font-weight:") + QString::number(weight) + QLatin1Char(';');
    rich += QStringLiteral("\"><span style=\" font-size:") + QString::number(pointSize) + QStringLiteral("pt; color:#")
            + colour + QStringLiteral(";\">");
    // The text may be a name read from a file: it is shown, never parsed.
    rich += text.toHtmlEscaped();
    rich += QStringLiteral("</span></p></body></html>");
    return rich;
}

QString PlainTip(const QString& text)
{
    // Only text that Qt would guess to be markup is converted: "a<b>" is escaped and shown
    // literally, while plain text comes back unchanged.
    return Qt::mightBeRichText(text) ? Qt::convertFromPlainText(text, Qt::WhiteSpaceNormal) : text;
}
