// The interactive workbench: the main window in run mode 0, shown to the
// user, with an optional volume file to open at start.
#include "workbench/vorlgui.h"

#include <QApplication>
#include <QStringList>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <memory>

#include <xcb/xcb.h>

namespace {

const char usage[] = "Usage: vorl-workbench [-h] [QT_OPTION...] [VOLUME_FILE | DIRECTORY]  (opens VOLUME_FILE, or starts "
                     "a new volume on DIRECTORY and asks whether to import what it holds, else opens the default "
                     "volume of the settings; -h anywhere prints this and wins over any other argument; QT_OPTION: "
                     "-platform NAME, -style NAME, ...)\n";

// The options that Qt's application object takes out of the command line
// itself, each written with one or two dashes; those in the first list take
// the next argument as their value. The program's own arguments are told
// from them before that object exists: making it needs a display, and a
// mistyped argument deserves the usage, not an abort.
const char* const qtOptionsWithValue[] = {
    "platform", "platformpluginpath", "platformtheme", "plugin", "qmljsdebugger", "qwindowgeometry", "qwindowicon",
    "qwindowtitle", "session", "display", "geometry", "name", "title", "icon", "visual", "style", "stylesheet",
};
const char* const qtSwitches[] = {"reverse", "testability", "dograb", "nograb", "widgetcount", "qdevel", "qdebug"};
// Written "-style=fusion": the value in the same argument.
const char* const qtOptionsWithJoinedValue[] = {"style=", "stylesheet=", "qmljsdebugger="};

template <std::size_t count>
bool IsOneOf(const char* name, const char* const (&options)[count])
{
    return std::any_of(std::begin(options), std::end(options),
                       [name](const char* option) { return std::strcmp(name, option) == 0; });
}

bool HasJoinedValue(const char* name)
{
    return std::any_of(std::begin(qtOptionsWithJoinedValue), std::end(qtOptionsWithJoinedValue),
                       [name](const char* option) { return std::strncmp(name, option, std::strlen(option)) == 0; });
}

// What the user asked of the program itself, Qt's options left out.
struct CommandLine
{
    bool help = false;
    // The values of Qt's own options that say where the window goes; empty
    // when not given.
    QString platform;
    QString display;
    // The first argument that was not understood, said for the user; empty
    // when every one was.
    QString problem;
    QStringList volumeFiles;

    CommandLine(int argc, char* argv[])
    {
        for (int i = 1; i < argc; ++i) {
            const char* argument = argv[i];
            const QString text = QString::fromLocal8Bit(argument);
            if (argument[0] != '-') {
                if (!volumeFiles.isEmpty())
                    Refuse(QStringLiteral("a second volume file: %1").arg(text));
                volumeFiles.append(text);
                continue;
            }
            const char* name = argument + (argument[1] == '-' ? 2 : 1);
            if (std::strcmp(argument, "-h") == 0 || std::strcmp(argument, "--help") == 0) {
                help = true;
            } else if (IsOneOf(name, qtOptionsWithValue)) {
                // A value option at the end has no value: Qt would take nothing.
                if (++i >= argc) {
                    Refuse(QStringLiteral("%1 needs a value").arg(text));
                } else if (std::strcmp(name, "platform") == 0) {
                    platform = QString::fromLocal8Bit(argv[i]);
                } else if (std::strcmp(name, "display") == 0) {
                    display = QString::fromLocal8Bit(argv[i]);
                }
            } else if (!IsOneOf(name, qtSwitches) && !HasJoinedValue(name)) {
                Refuse(QStringLiteral("unknown option: %1").arg(text));
            }
        }
    }

    void Refuse(const QString& text)
    {
        if (problem.isEmpty())
            problem = text;
    }
};

// Whether the application object finds a display to show the window on;
// without one, Qt ends the program with an abort.
bool HasDisplay(const CommandLine& commandLine)
{
    return !commandLine.platform.isEmpty() || !commandLine.display.isEmpty()
           || !qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") || !qEnvironmentVariableIsEmpty("DISPLAY")
           || !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY");
}

// Whether the application object is to show the window on an X server:
// no other platform is named first ("xcb:option" names it with options),
// and no Wayland compositor is there to take it.
bool ShowsOnX(const CommandLine& commandLine)
{
    const QString platform =
        commandLine.platform.isEmpty() ? qEnvironmentVariable("QT_QPA_PLATFORM") : commandLine.platform;
    if (platform.isEmpty())
        return qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY");
    return platform.section(QLatin1Char(';'), 0, 0).section(QLatin1Char(':'), 0, 0) == QLatin1String("xcb");
}

// The X display that the application object opens: the -display option's,
// else DISPLAY.
QString XDisplay(const CommandLine& commandLine)
{
    return commandLine.display.isEmpty() ? qEnvironmentVariable("DISPLAY") : commandLine.display;
}

// Whether the X server `display` lets this program in, as Qt's own
// connection will ask it: Qt ends the program with an abort when it does not.
bool XServerAnswers(const QString& display)
{
    xcb_connection_t* connection = xcb_connect(display.toLocal8Bit().constData(), nullptr);
    const bool answers = xcb_connection_has_error(connection) == 0;
    xcb_disconnect(connection);
    return answers;
}

// Tells that the window has nowhere to go, and how to get a display.
int NoDisplay(const QString& why)
{
    std::fprintf(stderr, "vorl-workbench: %s; scripts/workbench.sh --xvfb starts the workbench on a virtual one\n",
                 why.toLocal8Bit().constData());
    return 1;
}

} // namespace

int main(int argc, char* argv[])
{
    // Before the application object, which needs a display.
    const CommandLine commandLine(argc, argv);
    if (commandLine.help) {
        std::fputs(usage, stdout);
        return 0;
    }
    if (!commandLine.problem.isEmpty()) {
        std::fprintf(stderr, "vorl-workbench: %s\n", commandLine.problem.toLocal8Bit().constData());
        std::fputs(usage, stderr);
        return 2;
    }
    if (!HasDisplay(commandLine))
        return NoDisplay(QStringLiteral("no display (DISPLAY and WAYLAND_DISPLAY are unset)"));
    const QString xDisplay = XDisplay(commandLine);
    if (ShowsOnX(commandLine) && !XServerAnswers(xDisplay)) {
        return NoDisplay(xDisplay.isEmpty() ? QStringLiteral("no X display (DISPLAY is unset)")
                                            : QStringLiteral("the display %1 cannot be opened").arg(xDisplay));
    }
    QApplication application(argc, argv);

    // Declared after the application object, so that the window, which ends
    // a running batch when it goes, is deleted first.
    const std::unique_ptr<VorlGui> window(VorlGui::Start(commandLine.volumeFiles.value(0)));
    window->show();
    return application.exec();
}
