#pragma once

// Background threads of one tool page. Each body runs behind an exception
// barrier on a detached std::thread; the group counts its live threads so
// the page can wait for them, and a process-wide count lets the program end
// at once when the window closes while work is going on.

#include <QString>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>

class TaskThreads : public std::enable_shared_from_this<TaskThreads>
{
public:
    static std::shared_ptr<TaskThreads> create();

    // Runs body on a new detached thread. An exception that escapes body is
    // logged as "<what>: <error>" and ends only that thread.
    void start(const QString &what, std::function<void()> body);

    // Blocks until every thread of this group has ended.
    void waitAll();
    int live() const;

    // Set when the owner goes away: workers take no further entries.
    void cancel() { m_cancelled = true; }
    bool cancelled() const { return m_cancelled; }

    // Threads alive in all groups of the process.
    static int liveTotal();

private:
    TaskThreads() = default;
    mutable std::mutex m_mutex;
    std::condition_variable m_ended;
    int m_live = 0;
    std::atomic<bool> m_cancelled{false};
};

// Once per process: when the application is about to quit while any task
// thread or outside program still runs, the outside programs are ended
// (stopAllProcesses: terminated, killed after a grace, reaped, their partial
// outputs deleted), the registered quit clean-ups run, and the process ends
// right there (exit code 0) instead of tearing down objects that those
// threads still use. A quiet quit only runs the clean-ups.
void installQuitGuard();
