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

private:
    // Empties and recreates the test directory `name` under the test data
    // root; throws when it cannot be created.
    QDir CreateTestDirectory(const QString& name);
    // A new empty volume on `dir`, checked; null when a check failed.
    Volume* NewTestVolume(const QDir& dir);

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
