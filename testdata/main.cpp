/*
 * Builds the plan of every data set, fingerprints the running executable and lets PlanWriter
 * rewrite the output only when the stamp or the file set differs. Each failure travels as a thrown
 * QString to the single catch, which exits with 1.
 */
#include "datasets.h"
#include "planwriter.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QFile>

#include <cstdio>

namespace {

// The generator's own executable identifies what it writes: a rebuilt
// generator with other content rewrites the sets, an unchanged one does not.
QString Fingerprint()
{
    QFile self(QCoreApplication::applicationFilePath());
    if (!self.open(QIODevice::ReadOnly))
        throw QStringLiteral("Cannot read %1: %2").arg(self.fileName(), self.errorString());
    QCryptographicHash hash(QCryptographicHash::Sha256);
    // The executable is read as a stream from the open file and hashed in full.
    hash.addData(&self);
    return QString::fromLatin1(hash.result().toHex());
}

} // namespace

// Usage: vorl_testdatagen <output directory>
int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList arguments = app.arguments();
    // Exactly one argument, the output directory, is accepted; anything else exits with 2, apart
    // from the 1 used for failures.
    if (arguments.size() != 2) {
        std::fprintf(stderr, "usage: vorl_testdatagen <output directory>\n");
        return 2;
    }
    try {
        DataPlan plan;
        DataSets::AddSelfTestSets(plan);
        DataSets::AddAutodocSets(plan);
        DataSets::AddAssembledSet(plan);
        DataSets::AddNikonA1RSets(plan);
        DataSets::AddZeissMetadataSets(plan);

        // The fingerprint is computed after the plan is built and may itself throw when the
        // executable cannot be read.
        const PlanWriter writer(arguments.at(1), Fingerprint());
        const bool written = writer.Update(plan);
        std::printf("test data in %s: %s\n", qPrintable(arguments.at(1)), written ? "written" : "up to date");
        return 0;
    } catch (const QString& text) {
        std::fprintf(stderr, "vorl_testdatagen: %s\n", qPrintable(text));
        return 1;
    }
}
