/*
 * Runs task bodies on detached threads and keeps two counts of them, one per group under its mutex
 * and one atomic for the process. start raises both and the ending thread lowers both, which wakes
 * waitAll; the quit guard reads the process count to choose between a normal and an immediate
 * exit.
 */
#include "widgets/tools/taskThreads.h"

#include <QCoreApplication>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <thread>

#include "modules/functions.h"
#include "modules/images.h"
#include "modules/core/process.h"

namespace {
std::atomic<int> g_liveTotal{0};
}

std::shared_ptr<TaskThreads> TaskThreads::create()
{
    // shared_from_this in start needs a shared_ptr owner, and std::make_shared could not reach the
    // private constructor.
    return std::shared_ptr<TaskThreads>(new TaskThreads());
}

void TaskThreads::start(const QString &what, std::function<void()> body)
{
    {
        std::lock_guard lock(m_mutex);
        // Counted before the thread exists, so a waitAll right after start cannot see zero and
        // return early.
        ++m_live;
    }
    ++g_liveTotal;
    // The captured self keeps the group, with its mutex and condition, alive until the thread has
    // finished with them.
    std::thread([self = shared_from_this(), what, body = std::move(body)] {
        try {
            body();
        } catch (const std::exception &e) {
            logError(what + QStringLiteral(": ") + QString::fromUtf8(e.what()));
        } catch (...) {
            logError(what + QStringLiteral(": unknown error"));
        }
        // The image library keeps state per thread.
        releaseImageThread();
        // Lowered before m_live, so once waitAll returns the group's threads are gone from the
        // process total too.
        --g_liveTotal;
        std::lock_guard lock(self->m_mutex);
        --self->m_live;
        self->m_ended.notify_all();
    }).detach();
}

void TaskThreads::waitAll()
{
    std::unique_lock lock(m_mutex);
    m_ended.wait(lock, [this] { return m_live == 0; });
}

int TaskThreads::live() const
{
    std::lock_guard lock(m_mutex);
    return m_live;
}

int TaskThreads::liveTotal()
{
    return g_liveTotal.load();
}

void installQuitGuard()
{
    static std::once_flag once;
    std::call_once(once, [] {
        auto *app = QCoreApplication::instance();
        if (!app)
            return;
        QObject::connect(app, &QCoreApplication::aboutToQuit, app, [] {
            if (TaskThreads::liveTotal() == 0 && liveProcesses() == 0) {
                runQuitCleanups();
                return;
            }
            logInfo(QStringLiteral("Quit while tasks are running."));
            // The outside programs end first, so none writes after the
            // clean-ups have run.
            stopAllProcesses();
            runQuitCleanups();
            std::fflush(stdout);
            std::fflush(stderr);
            // _Exit runs no destructors or atexit handlers and need not flush the C streams, hence
            // the two flushes before it.
            std::_Exit(0);
        });
    });
}
