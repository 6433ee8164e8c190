#pragma once

#include <QPointF>
#include <QSizeF>
#include <QString>

// A slice-to-slice transform in the stand-ins' own plain-text form, one
// "key: value" line each:
//   stos_format_version: 1
//   produced_by: <program>
//   control_input: <mosaic or image of the control section>
//   moving_input: <mosaic or image of the moving section>
//   control_extent: <width> <height>
//   moving_extent: <width> <height>
//   translation: <dx> <dy>     (moving extent's top-left in the control's frame)
//   cascaded: 0|1              (1: translation relative to the chain's root)
class StosFile
{
public:
    // Throws a StandinError with EXIT_INPUT when the file is missing or a
    // key is missing or malformed.
    static StosFile Read(const QString& path);
    // Creates the parent directories; throws EXIT_OUTPUT on failure.
    void Write(const QString& path) const;

    QString producedBy;
    QString controlInput;
    QString movingInput;
    QSizeF controlExtent;
    QSizeF movingExtent;
    QPointF translation;
    bool cascaded = false;
};
