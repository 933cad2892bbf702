// Helpers shared by the timing programs.
#pragma once

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QStringList>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <functional>
#include <thread>
#include <vector>

namespace bench {

inline double seconds(const QElapsedTimer &timer)
{
    return double(timer.nsecsElapsed()) / 1e9;
}

// Runs job(i) for i in [0, n) on `threads` threads, each calling atEnd()
// before it ends; wall time in seconds.
template <typename Job, typename AtEnd = void (*)()>
double parallel(int n, int threads, Job job, AtEnd atEnd = [] {})
{
    std::atomic<int> next{0};
    QElapsedTimer timer;
    timer.start();
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t)
        pool.emplace_back([&] {
            for (int i = next++; i < n; i = next++)
                job(i);
            atEnd();
        });
    for (std::thread &th : pool)
        th.join();
    return seconds(timer);
}

// Runs the event loop until pred holds, sleeping until the next event (or a
// 50 ms check, for state that workers change without an event); false after
// ms. Never spins a core, which would slow the page it waits for.
inline bool waitFor(const std::function<bool()> &pred, int ms)
{
    bool late = false;
    QTimer deadline;
    deadline.setSingleShot(true);
    QObject::connect(&deadline, &QTimer::timeout, [&late] { late = true; });
    deadline.start(ms);
    QTimer check;
    check.start(50);
    while (!pred()) {
        if (late)
            return false;
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    return true;
}

inline double median(std::vector<double> v)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

inline int argValue(const QStringList &args, const QString &name, int def)
{
    const qsizetype i = args.indexOf(name);
    return (i >= 0 && i + 1 < args.size()) ? args.at(i + 1).toInt() : def;
}

// Points HOME and the XDG folders at home, so the profile, thumbnails and
// log stay out of the user's.
inline void useHome(const QTemporaryDir &home)
{
    qputenv("HOME", home.path().toUtf8());
    qputenv("XDG_DATA_HOME", (home.path() + "/.local/share").toUtf8());
    qputenv("XDG_CONFIG_HOME", (home.path() + "/.config").toUtf8());
}

// A session of its own: home as above, and no window on the screen unless a
// platform is asked for.
inline void privateSession(const QTemporaryDir &home)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    useHome(home);
}

} // namespace bench
