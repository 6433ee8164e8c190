// The interactive workbench: the main window in run mode 0, shown to the
// user, with an optional volume file to open at start.
#include "workbench/vorlgui.h"

#include <QApplication>
#include <QStringList>

#include <cstdio>
#include <cstring>
#include <memory>

namespace {

const char usage[] = "Usage: vorl-workbench [VOLUME_FILE]  (opens VOLUME_FILE, else the default volume of the settings)\n";

bool AsksForHelp(int argc, char* argv[])
{
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0)
            return true;
    }
    return false;
}

} // namespace

int main(int argc, char* argv[])
{
    // Before the application object, which needs a display.
    if (AsksForHelp(argc, argv)) {
        std::fputs(usage, stdout);
        return 0;
    }
    QApplication application(argc, argv);
    // The application object has taken its own options (-platform, -style, ...).
    const QStringList arguments = QApplication::arguments().mid(1);
    if (arguments.size() > 1 || (!arguments.isEmpty() && arguments.first().startsWith(QLatin1Char('-')))) {
        std::fputs(usage, stderr);
        return 2;
    }

    // Declared after the application object, so that the window, which ends
    // a running batch when it goes, is deleted first.
    const std::unique_ptr<VorlGui> window(VorlGui::Start(arguments.value(0)));
    window->show();
    return application.exec();
}
