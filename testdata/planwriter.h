#pragma once

#include "dataplan.h"

#include <QDir>
#include <QString>

// Brings an output directory in line with a plan. The sets are rewritten
// from scratch when the stamp file does not hold the generator's fingerprint
// or when the files under the plan's directories differ from the plan's
// (a file missing, or one added, as a test that moved or left files would);
// otherwise nothing is touched. The stamp is written last, so an interrupted
// run is redone by the next one.
class PlanWriter
{
public:
    PlanWriter(const QString& outputDir, const QString& fingerprint);

    // Returns whether the sets were written; throws a text on a write failure.
    bool Update(const DataPlan& plan) const;

    static QString StampName() { return QStringLiteral("testdata.stamp"); }

private:
    bool UpToDate(const DataPlan& plan) const;
    void Write(const DataPlan& plan) const;
    void WriteFile(const QString& relativePath, const QByteArray& bytes) const;

    QDir output;
    QString fingerprint;
};
