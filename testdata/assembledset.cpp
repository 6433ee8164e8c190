#include "datasets.h"
#include "syntheticfield.h"
#include "tilegrid.h"

#include <memory>

void DataSets::AddAssembledSet(DataPlan& plan)
{
    // Whole sections of one field, one slice of it each. The names cover the
    // ways a section number is found: a plain number, a number after the last
    // "-", and no number at all ("overview", and "t", whose base name also
    // occurs inside its suffix).
    const QSize canvas = TileGrid{2, 2, QSize(100, 80), 0.15}.CanvasSize();
    const auto field = std::make_shared<const SyntheticField>(QStringLiteral("assembled"), canvas);
    const QStringList names{QStringLiteral("0001.tif"), QStringLiteral("0002.png"), QStringLiteral("overview.tif"),
                            QStringLiteral("stack-12.tif"), QStringLiteral("t.tif")};
    for (int i = 0; i < names.size(); ++i) {
        plan.AddImage(QStringLiteral("assembled/") + names.at(i), [field, canvas, i]() {
            return field->Render(QRect(QPoint(0, 0), canvas), i + 1, QImage::Format_Grayscale8);
        });
    }
}
