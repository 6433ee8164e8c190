#pragma once

#include <QString>

// Qt rich text for the window's labels: a point size, a colour of six
// hexadecimal digits without "#", and a font weight (-1 for none). The text
// is shown as it is, markup characters included.
QString FormatRichText(int pointSize, const QString& colour, int weight, const QString& text);

// A tool tip or "What's This" text that shows `text` as it is: Qt reads any
// tip that looks like markup as rich text, images included.
QString PlainTip(const QString& text);
