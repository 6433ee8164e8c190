#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

// A few threads of one owner that run the tasks it gives them, in the order
// given; a task may give more. A thread is started when a task finds none
// idle, up to the limit, and lives as long as its owner, which joins it.
//
// Plain threads, std::mutex and std::condition_variable rather than Qt's
// pool: ThreadSanitizer sees every hand-over of a task and every end of one,
// which it cannot see inside a Qt built without it, so it needs no line that
// would hide other races on these threads.
class WorkerThreads
{
public:
    explicit WorkerThreads(int limit);
    WorkerThreads(const WorkerThreads&) = delete;
    WorkerThreads& operator=(const WorkerThreads&) = delete;
    // Waits for every task given, then ends and joins the threads.
    ~WorkerThreads();

    void Start(std::function<void()> task);
    // Returns once no task waits or runs.
    void WaitForDone();

private:
    void Run();

    const std::size_t limit;
    std::mutex mutex;
    // A task waits, or the threads are to end.
    std::condition_variable given;
    // The last task running has returned.
    std::condition_variable finished;
    std::deque<std::function<void()>> tasks;
    std::vector<std::thread> threads;
    std::size_t idle = 0;
    std::size_t running = 0;
    bool ending = false;
};
