#pragma once

#include <QImage>
#include <QPair>
#include <QString>

// File checks and image helpers for the stand-ins. Missing or
// unreadable inputs throw a StandinError with EXIT_INPUT, outputs that cannot
// be written one with EXIT_OUTPUT.
class StandinIo
{
public:
    static void RequireFile(const QString& path);
    static void RequireDir(const QString& path);
    static QImage LoadImage(const QString& path);
    static QSize ImageSize(const QString& path);
    // Creates the missing parent directories. A name whose suffix names no
    // image format Qt writes (".idx", none at all) gets PNG data.
    static void SaveImage(const QImage& image, const QString& path);
    // The lowest and highest grey level (0-255) of `image`.
    static QPair<int, int> GreyRange(const QImage& image);
    // `image` resized by `scale` (itself when the scale is 1).
    static QImage Scaled(const QImage& image, double scale);
    // Creates the parent directories of `path`.
    static void MakeParentDir(const QString& path);
};
