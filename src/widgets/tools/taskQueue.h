#pragma once

// First-in-first-out queue shared by the threads of one per-item task.
// Counts the entries put and not yet marked done; join() waits until that
// count is zero.

#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>

template <typename T>
class TaskQueue
{
public:
    void put(T value)
    {
        std::lock_guard lock(m_mutex);
        m_entries.push_back(std::move(value));
        ++m_unfinished;
        m_notEmpty.notify_one();
    }

    // The next entry. With block, waits while the queue is empty; without,
    // gives nothing when it is empty.
    std::optional<T> get(bool block = true)
    {
        std::unique_lock lock(m_mutex);
        if (block)
            m_notEmpty.wait(lock, [this] { return !m_entries.empty(); });
        if (m_entries.empty())
            return std::nullopt;
        T value = std::move(m_entries.front());
        m_entries.pop_front();
        return value;
    }

    // Marks one entry taken with get() as done.
    void task_done()
    {
        std::lock_guard lock(m_mutex);
        if (m_unfinished > 0 && --m_unfinished == 0)
            m_allDone.notify_all();
    }

    // Waits until every entry put has been marked done.
    void join()
    {
        std::unique_lock lock(m_mutex);
        m_allDone.wait(lock, [this] { return m_unfinished == 0; });
    }

    std::size_t unfinished() const
    {
        std::lock_guard lock(m_mutex);
        return m_unfinished;
    }

private:
    mutable std::mutex m_mutex;
    std::condition_variable m_notEmpty;
    std::condition_variable m_allDone;
    std::deque<T> m_entries;
    std::size_t m_unfinished = 0;
};
