#pragma once

#include <QObject>

namespace Vorl {

// The built-in self-test suite: drives the real workbench end to end.
class VorlTests : public QObject
{
    Q_OBJECT

private slots:
    void ZeissImport();
};

} // namespace Vorl
