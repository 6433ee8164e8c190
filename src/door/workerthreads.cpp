/*
 * Runs queued tasks in order on a bounded set of threads. Start queues a task under the one mutex
 * and starts a thread only while queued tasks outnumber idle threads; otherwise it wakes one. Each
 * thread loops in Run. WaitForDone blocks until nothing waits or runs, and the destructor waits,
 * then sets ending and joins.
 */
#include "door/workerthreads.h"

#include <algorithm>
#include <utility>

// A limit of zero or less becomes one, so a given task always gets a thread.
WorkerThreads::WorkerThreads(int limit) : limit(std::size_t(std::max(1, limit))) {}

WorkerThreads::~WorkerThreads()
{
    WaitForDone();
    {
        const std::lock_guard<std::mutex> lock(mutex);
        ending = true;
    }
    given.notify_all();
    for (std::thread& thread : threads)
        thread.join();
}

void WorkerThreads::Start(std::function<void()> task)
{
    const std::lock_guard<std::mutex> lock(mutex);
    tasks.push_back(std::move(task));
    if (tasks.size() > idle && threads.size() < limit)
        threads.emplace_back(&WorkerThreads::Run, this);
    else
        given.notify_one();
}

void WorkerThreads::WaitForDone()
{
    std::unique_lock<std::mutex> lock(mutex);
    finished.wait(lock, [this]() { return tasks.empty() && running == 0; });
}

void WorkerThreads::Run()
{
    std::unique_lock<std::mutex> lock(mutex);
    for (;;) {
        ++idle;
        given.wait(lock, [this]() { return !tasks.empty() || ending; });
        --idle;
        // Only an ending wake-up with an empty queue ends a thread; tasks still queued run first.
        if (tasks.empty())
            return;
        std::function<void()> task = std::move(tasks.front());
        tasks.pop_front();
        ++running;
        lock.unlock();
        task();
        // What the task holds goes before the task counts as done.
        task = nullptr;
        lock.lock();
        // Read under the lock together with the queue, so WaitForDone cannot wake while a task is
        // still queued.
        if (--running == 0 && tasks.empty())
            finished.notify_all();
    }
}
