#pragma once

#include <QString>

// Qt rich text for the window's labels: a point size, a colour of six
// hexadecimal digits without "#", and a font weight (-1 for none).
QString FormatRichText(int pointSize, const QString& colour, int weight, const QString& text);
