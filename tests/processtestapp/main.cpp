// Helper program for process-control tests. Its arguments are commands,
// carried out in order; words that are no command are ignored (they can be
// echoed with --echo-args):
//   --out TEXT      TEXT and a line break on standard output
//   --err TEXT      TEXT and a line break on standard error
//   --tool F        the progress line "Tool Percentage: F"
//   --task A B      the progress line "Task Percentage: " A " Total:" B
//   --sleep MS      sleep MS milliseconds
//   --wait-for PATH wait until PATH exists, so that the test says when a
//                   task ends, whatever the machine's speed
//   --exit N        exit at once with code N
//   --crash         abort
//   --segfault      die of a segmentation fault
//   --ignore-term   ignore SIGTERM from now on
//   --child MS      start a grandchild in the same process group that sleeps
//                   MS milliseconds (ignoring SIGTERM after --ignore-term);
//                   prints "Child pid: <pid>"
//   --session-child MS  as --child, but the grandchild starts its own session;
//                   prints "Session pid: <pid>"
//   --orphan MS     start a great-grandchild in its own session whose parent
//                   exits at once, so that it is orphaned; it sleeps MS
//                   milliseconds; prints "Orphan pid: <pid>"
//   --group-child MS  start this program as a child that sleeps MS
//                   milliseconds, the way the workbench starts a task;
//                   prints "Group child pid: <pid>"
//   --pid           prints "Pid: <pid>"
//   --cwd           prints "Working directory: <path>"
//   --echo-args     prints "Argument: <word>" for every argument
//   --write PATH    writes the file PATH, holding PATH itself, then a blank
//                   and $VORL_WRITER when that is set, so that a test tells
//                   who wrote which output; it is written whole under
//                   another name and then takes its own, so that no one
//                   reads a part of it (exit code 4 when it cannot)
// Without --exit the program ends with code 0 after the last command.
#include "workbench/processgroup.h"

#include <QProcess>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

void SleepMs(long ms)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

void Line(std::FILE* stream, const std::string& text)
{
    std::fprintf(stream, "%s\n", text.c_str());
    std::fflush(stream);
}

// Lets go of the parent's pipes so that only the parent's own end closes
// them, then sleeps and exits.
[[noreturn]] void Linger(long ms)
{
    const int null = open("/dev/null", O_RDWR);
    dup2(null, 0);
    dup2(null, 1);
    dup2(null, 2);
    SleepMs(ms);
    _exit(0);
}

void StartChild(long ms, bool ownSession)
{
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        if (ownSession)
            setsid();
        Linger(ms);
    }
    Line(stdout, (ownSession ? "Session pid: " : "Child pid: ") + std::to_string(pid));
}

void StartOrphan(long ms)
{
    std::fflush(nullptr);
    const pid_t middle = fork();
    if (middle == 0) {
        const pid_t pid = fork();
        if (pid == 0) {
            setsid();
            Linger(ms);
        }
        Line(stdout, "Orphan pid: " + std::to_string(pid));
        _exit(0);
    }
    // The line is out before this program goes on or ends.
    waitpid(middle, nullptr, 0);
}

// The child is left running: it is to end with this program.
void StartGroupChild(const char* self, long ms)
{
    auto* child = new QProcess;
    ProcessGroup::StartInOwnGroup(child, "processtestapp");
    child->start(QString::fromLocal8Bit(self), {QStringLiteral("--sleep"), QString::number(ms)});
    if (!child->waitForStarted())
        std::_Exit(3);
    Line(stdout, "Group child pid: " + std::to_string(child->processId()));
}

} // namespace

int main(int argc, char** argv)
{
    // Children are reaped by the system, so a killed child never lingers as
    // a zombie of this process.
    std::signal(SIGCHLD, SIG_IGN);
    for (int i = 1; i < argc; ++i) {
        const std::string command = argv[i];
        const bool hasValue = i + 1 < argc;
        if (command == "--out" && hasValue) {
            Line(stdout, argv[++i]);
        } else if (command == "--err" && hasValue) {
            Line(stderr, argv[++i]);
        } else if (command == "--tool" && hasValue) {
            Line(stdout, std::string("Tool Percentage: ") + argv[++i]);
        } else if (command == "--task" && i + 2 < argc) {
            char line[64];
            std::snprintf(line, sizeof line, "Task Percentage: %10s Total:%10s", argv[i + 1], argv[i + 2]);
            Line(stdout, line);
            i += 2;
        } else if (command == "--sleep" && hasValue) {
            SleepMs(std::atol(argv[++i]));
        } else if (command == "--wait-for" && hasValue) {
            const char* path = argv[++i];
            while (access(path, F_OK) != 0)
                SleepMs(10);
        } else if (command == "--exit" && hasValue) {
            return std::atoi(argv[++i]);
        } else if (command == "--crash") {
            std::abort();
        } else if (command == "--segfault") {
            std::raise(SIGSEGV);
        } else if (command == "--ignore-term") {
            std::signal(SIGTERM, SIG_IGN);
        } else if (command == "--child" && hasValue) {
            StartChild(std::atol(argv[++i]), false);
        } else if (command == "--session-child" && hasValue) {
            StartChild(std::atol(argv[++i]), true);
        } else if (command == "--orphan" && hasValue) {
            StartOrphan(std::atol(argv[++i]));
        } else if (command == "--group-child" && hasValue) {
            StartGroupChild(argv[0], std::atol(argv[++i]));
        } else if (command == "--pid") {
            Line(stdout, "Pid: " + std::to_string(getpid()));
        } else if (command == "--cwd") {
            char path[4096];
            Line(stdout, std::string("Working directory: ") + (getcwd(path, sizeof path) ? path : "?"));
        } else if (command == "--env" && hasValue) {
            // Every entry of that name, so that a doubled one shows.
            const std::string prefix = std::string(argv[++i]) + "=";
            for (char** variable = environ; *variable; ++variable) {
                if (std::string(*variable).rfind(prefix, 0) == 0)
                    Line(stdout, std::string("Environment: ") + *variable);
            }
        } else if (command == "--write" && hasValue) {
            const std::string path = argv[++i];
            const char* writer = std::getenv("VORL_WRITER");
            const std::string content = writer ? path + " " + writer : path;
            const std::string part = path + ".writing";
            std::FILE* file = std::fopen(part.c_str(), "w");
            if (!file || std::fputs(content.c_str(), file) < 0 || std::fclose(file) != 0
                || std::rename(part.c_str(), path.c_str()) != 0)
                return 4;
        } else if (command == "--echo-args") {
            for (int k = 1; k < argc; ++k)
                Line(stdout, std::string("Argument: ") + argv[k]);
        }
    }
    return 0;
}
