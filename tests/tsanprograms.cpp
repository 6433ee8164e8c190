// Linked into every program of a ThreadSanitizer build, and only there:
// three things Qt does that the sanitizer, with a Qt built without it, would
// otherwise take for races of ours (see CONTRIBUTING.md).
#include <QDBusConnection>
#include <QThreadPool>

#include <dlfcn.h>
#include <sys/types.h>

#include <cstdarg>

// QProcess starts a program through clone() with CLONE_VM | CLONE_VFORK: the
// child runs on this process's memory until it executes the program. The
// sanitizer's own clone() treats that child as a forked process and, there,
// marks the thread that called it as a child of a multi-threaded fork, which
// ignores its locks from then on. The memory is shared, so the mark stays on
// the parent's thread: after its first QProcess::start the sanitizer no
// longer sees that thread lock a mutex, and each hand-over through one looks
// like a race. This clone() goes straight to the C library's, so the
// sanitizer keeps seeing the caller as it is; the child only sets up the
// program's pipes and executes it.
extern "C" int clone(int (*function)(void*), void* stack, int flags, void* argument, ...)
{
    va_list rest;
    va_start(rest, argument);
    pid_t* parentTid = va_arg(rest, pid_t*);
    void* tls = va_arg(rest, void*);
    pid_t* childTid = va_arg(rest, pid_t*);
    va_end(rest);
    using Clone = int (*)(int (*)(void*), void*, int, void*, ...);
    static const Clone libcClone =
        reinterpret_cast<Clone>(dlsym(dlopen("libc.so.6", RTLD_NOW | RTLD_NOLOAD), "clone"));
    return libcClone(function, stack, flags, argument, parentTid, tls, childTid);
}

// A window on a real display asks Qt for the session bus as it makes its menu
// bar (whether a global menu is offered) and as it is first shown (the
// accessibility bridge). Qt then starts its D-Bus connection thread, whether
// a bus is there or not, and hands it strings through locks and a semaphore
// of its own, unseen: the window's constructor, a box's show and the
// widgets' updates in between would all read like races with that thread,
// and only our own functions are named in their stacks. Here there is no
// session bus, as where none runs: the connection is one that is not
// connected, Qt offers no global menu and its accessibility bridge stays
// off, and no D-Bus thread starts. No code of ours talks to D-Bus.
QDBusConnection QDBusConnection::sessionBus()
{
    return QDBusConnection(nullptr);
}

namespace {

// Qt GUI paints and converts large images on the threads of Qt's global
// pool. The pool keeps its lists of threads under a lock the sanitizer does
// not see, and each of its threads adds itself to them as it goes idle, so
// two of its threads growing or moving one list look like a race, with
// nothing in either stack but Qt Core's unnamed code under realloc or
// memmove. With one thread there are no two; kept to the end, it is woken
// and waited for as the application goes, which the sanitizer sees, where
// one that ended on its own after its idle time would be deleted without a
// wait it sees. No code of ours uses the global pool.
const bool onePooledThread = [] {
    QThreadPool::globalInstance()->setMaxThreadCount(1);
    QThreadPool::globalInstance()->setExpiryTimeout(-1);
    return true;
}();

} // namespace
