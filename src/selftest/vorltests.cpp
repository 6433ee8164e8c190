#include "selftest/vorltests.h"

namespace Vorl {

// The Zeiss data set is imported by ZeissToolTest; this case has nothing of its own.
void VorlTests::ZeissImport()
{
}

} // namespace Vorl
