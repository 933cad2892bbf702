#pragma once

#include <QMutex>

#include <utility>

// A value the GUI thread keeps current and the workers read.
template <typename T>
class Guarded
{
public:
    explicit Guarded(T v = T()) : m_value(std::move(v)) {}
    void set(const T &v)
    {
        QMutexLocker lock(&m_mutex);
        m_value = v;
    }
    T get() const
    {
        QMutexLocker lock(&m_mutex);
        return m_value;
    }

private:
    mutable QMutex m_mutex;
    T m_value;
};
