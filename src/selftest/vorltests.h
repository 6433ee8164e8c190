#pragma once

#include <QDir>
#include <QObject>

class Volume;
class VorlGui;

namespace Vorl {

// The built-in self-test suite: drives the real workbench end to end.
class VorlTests : public QObject
{
    Q_OBJECT

public:
    VorlTests();
    ~VorlTests() override;

private slots:
    void initTestCase();
    void cleanupTestCase();
    void AddRemoveVolumeIndices();
    void PipelineUnitTests();
    void VolumeIndexUnitTests();
    void ZeissImport();
    void ZeissToolTest();
    void ConfocalImport();

private:
    // Empties and recreates the test directory `name` under the test data
    // root; throws when it cannot be created or emptied.
    QDir CreateTestDirectory(const QString& name);
    // Removes the test directory at `path` under the test data root; throws,
    // removing nothing, while a volume in it is open in a window of another
    // process.
    void RemoveTestDirectory(const QString& path) const;
    // A new empty volume on `dir`, emptied first, checked; null when a check
    // failed.
    Volume* NewTestVolume(const QDir& dir);

    // Gives the import tool's own alias only the flags `forced` for `runs`
    // runs in a row; the alias keeps them afterwards.
    void RunImport(const QList<QPair<QString, QStringList>>& forced, int runs);
    // Processes events until no task holds processor budget; throws when the
    // tools do not finish in time.
    void WaitForTools();
    void VerifyImport(const QStringList& channels, const QStringList& downsamples, int sections, int slices);
    void RunAndVerifyTool(int type, const QString& correctOutput, bool sectionsOnly);
    void VerifyMosaicTools();
    void VerifyStosTools();

    VorlGui* vorlGui = nullptr;
    QDir testAddRemoveDir;
    QDir testUnitTestsDir;
    QDir testZeissDir;
    QDir testZeissFullDir;
    QDir testConfocalDir;
    // Where the test directories live; set by initTestCase.
    QDir testDataRoot;
    bool testDataRootSet = false;
};

} // namespace Vorl
