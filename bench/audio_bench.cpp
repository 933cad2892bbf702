// Timing of the audio edition against the bare tools (not a test).
//
//   audio_bench [--files N] [--adds M] [--rounds R] [--idle S] [--only conv,add,start,idle]
//
// conv   Makes N (12) one-minute MP3 files and converts them to every output
//        format of the converter page (and through the compressor page)
//        with the page's own task path, three workers; the same conversions
//        run as three parallel bare ffmpeg processes (a compression's with
//        the arguments the page's job runs for that file).
// add    Makes M (1000) one-second files and adds them through the page's
//        file reader; the same files are read by three parallel bare
//        "ffmpeg -i" runs.
// start  Starts the program and a Qt Widgets hello-world and times each from
//        the spawn to the map of its first window (needs an X display:
//        DISPLAY, or --display :N).
// idle   Starts the program in a child process (on the X display when there
//        is one), opens the converter page in the main window, runs one
//        conversion, then measures the child's CPU time and wake-ups over
//        all its threads for S (30) seconds, and names any timer running.
//
// Every measure runs R (3) rounds; in each round the page and the bare run
// follow each other (their order alternating), and the ratio page/bare of
// that round is printed. The median of the rounds is the result: a load
// that drifts over the run moves both sides of a round alike.
#include <QAbstractEventDispatcher>
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QProcess>
#include <QMovie>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <thread>
#include <vector>


#include "benchutil.h"
#include "modules/audios.h"
#include "modules/functions.h"
#include "modules/core/process.h"
#include "products.h"
#include "shell/main.h"
#include "widgets/audioTools/audioTools.h"
#include "widgets/style/style.h"

#ifdef KA_BENCH_XCB
#include <cstdlib>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <xcb/xcb.h>
extern char **environ;
#endif

using namespace bench;

namespace {

const QString kFfmpeg = QStringLiteral("/usr/bin/ffmpeg");

bool makeTone(const QString &path, double seconds, int frequency)
{
    const QStringList args{"-y", "-hide_banner", "-loglevel", "error", "-f", "lavfi", "-i",
                           QStringLiteral("sine=frequency=%1:sample_rate=44100:duration=%2").arg(frequency).arg(seconds),
                           path};
    return runProcess(kFfmpeg, args).ok();
}

QString argText(const QStringList &args, const QString &name, const QString &def = {})
{
    const qsizetype i = args.indexOf(name);
    return (i >= 0 && i + 1 < args.size()) ? args.at(i + 1) : def;
}

void clearFolder(const QString &path)
{
    QDir dir(path);
    for (const QString &name : dir.entryList(QDir::Files | QDir::Hidden))
        dir.remove(name);
}

// One paired measure: per round, the page's and the bare run's wall times.
struct Paired
{
    std::vector<double> page, bare, ratio;
    void add(double p, double b)
    {
        page.push_back(p);
        bare.push_back(b);
        ratio.push_back(b > 0 ? p / b : 0);
    }
    void print(const char *label, double target, const char *sides = "page %7.3f s  bare %7.3f s") const
    {
        std::printf("  %-10s ", label);
        std::printf(sides, median(page), median(bare));
        std::printf("  ratios");
        for (double r : ratio)
            std::printf(" %.3f", r);
        std::printf("  median %.3f  (target <= %.2f)\n", median(ratio), target);
        std::fflush(stdout);
    }
};

// Runs round(r, pageFirst) for every round, the page first in odd rounds.
void rounds(int n, const std::function<void(bool pageFirst)> &round)
{
    for (int r = 0; r < n; ++r)
        round(r % 2 == 1);
}

// ---- conversions ------------------------------------------------------------

int benchConversions(const QString &work, int nLong, int nRounds)
{
    std::printf("Making %d one-minute MP3 files...\n", nLong);
    std::fflush(stdout);
    QStringList longFiles;
    for (int i = 0; i < nLong; ++i)
        longFiles.append(QStringLiteral("%1/in/long%2.mp3").arg(work).arg(i));
    parallel(nLong, 4, [&](int i) { makeTone(longFiles.at(i), 60, 220 + 20 * i); });

    AudioConv conv;
    AudioCompression compress;
    conv.addFiles(longFiles);
    compress.addFiles(longFiles);
    if (conv.items.size() != nLong || compress.items.size() != nLong) {
        std::fprintf(stderr, "the pages did not read the files\n");
        return 1;
    }

    std::printf("Convert %d x 1 min MP3, page (3 workers) vs 3 parallel bare ffmpeg, wall time\n", nLong);
    const QString pageOut = work + QStringLiteral("/page");
    const QString bareOut = work + QStringLiteral("/bare");
    QStringList formats;
    for (const QString &ext : AudioConv::outExts)
        formats.append(ext.mid(1));
    formats.append(QStringLiteral("compress"));
    for (const QString &format : std::as_const(formats)) {
        const bool compressing = format == QStringLiteral("compress");
        BaseView &page = compressing ? static_cast<BaseView &>(compress) : static_cast<BaseView &>(conv);
        if (!compressing)
            conv.cboxFormat->setCurrentText(format);
        const QString ext = compressing ? QStringLiteral("mp3") : format;
        int pageFailed = 0;
        std::atomic<int> bareFailed{0};
        Paired result;
        bool broken = false;
        rounds(nRounds, [&](bool pageFirst) {
            double pageWall = 0, bareWall = 0;
            auto runPage = [&] {
                QElapsedTimer timer;
                timer.start();
                page.startTask();
                if (!waitFor([&] { return !page.running; }, 600000))
                    broken = true;
                pageWall = seconds(timer);
                for (const ItemPtr &it : page.items)
                    pageFailed += it->status != ToolViewStatus::success;
            };
            auto runBare = [&] {
                bareWall = parallel(nLong, 3, [&](int i) {
                    const QString out = QStringLiteral("%1/long%2.%3").arg(bareOut).arg(i).arg(ext);
                    // Compression: the very arguments the page's job runs for
                    // this file, from the streams its reader found.
                    const ItemPtr &item = compress.items.at(i);
                    const QStringList args =
                        compressing ? compressAudioArgs(item->inPath, out, compress.checkedQuality(), *item->streams)
                                    : QStringList{"-y", "-i", longFiles.at(i), out};
                    if (!runProcess(kFfmpeg, args).ok())
                        ++bareFailed;
                });
            };
            if (pageFirst) {
                runPage();
                runBare();
            } else {
                runBare();
                runPage();
            }
            result.add(pageWall, bareWall);
            clearFolder(pageOut);
            clearFolder(bareOut);
        });
        if (broken) {
            std::fprintf(stderr, "the page did not finish\n");
            return 1;
        }
        result.print(format.toUtf8().constData(), 1.03);
        if (pageFailed || bareFailed)
            std::printf("             failed: page %d, bare %d\n", pageFailed, bareFailed.load());
    }
    return 0;
}

// ---- file reader ------------------------------------------------------------

int benchAdding(const QString &work, int nShort, int nRounds)
{
    std::printf("Making %d one-second audio files...\n", nShort);
    std::fflush(stdout);
    QStringList shortFiles;
    for (int i = 0; i < nShort; ++i)
        shortFiles.append(QStringLiteral("%1/in/short%2.mp3").arg(work).arg(i));
    parallel(nShort, 8, [&](int i) { makeTone(shortFiles.at(i), 1, 300 + i); });

    std::printf("Add %d files, page reader vs 3 parallel bare \"ffmpeg -i\", wall time\n", nShort);
    Paired result;
    bool broken = false;
    rounds(nRounds, [&](bool pageFirst) {
        double pageWall = 0, bareWall = 0;
        auto runPage = [&] {
            AudioConv reader;
            QElapsedTimer timer;
            timer.start();
            // The add-files dialog runs until the last file is listed.
            reader.addFiles(shortFiles);
            if (!waitFor([&] { return reader.items.size() == nShort; }, 600000))
                broken = true;
            pageWall = seconds(timer);
        };
        auto runBare = [&] {
            bareWall = parallel(nShort, 3, [&](int i) {
                runProcess(kFfmpeg, {"-hide_banner", "-i", shortFiles.at(i)});
            });
        };
        if (pageFirst) {
            runPage();
            runBare();
        } else {
            runBare();
            runPage();
        }
        result.add(pageWall, bareWall);
    });
    if (broken) {
        std::fprintf(stderr, "the page did not read the files\n");
        return 1;
    }
    result.print("add", 1.05);
    std::printf("             page %.2f ms per file, bare %.2f ms per file\n", median(result.page) * 1000 / nShort,
                median(result.bare) * 1000 / nShort);
    return 0;
}

// ---- start-up ---------------------------------------------------------------

#ifdef KA_BENCH_XCB
// Seconds from the spawn of program to the map of its first managed
// window; -1 when it did not map within 30 s. The program is ended after.
double timeToMap(xcb_connection_t *c, const QByteArray &program, char **envp)
{
    while (xcb_generic_event_t *e = xcb_poll_for_event(c))
        std::free(e);
    char *argv[] = {const_cast<char *>(program.constData()), nullptr};
    QElapsedTimer timer;
    timer.start();
    pid_t pid = 0;
    posix_spawn_file_actions_t quiet;
    posix_spawn_file_actions_init(&quiet);
    posix_spawn_file_actions_addopen(&quiet, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&quiet, 2, "/dev/null", O_WRONLY, 0);
    const int spawned = posix_spawn(&pid, program.constData(), &quiet, nullptr, argv, envp);
    posix_spawn_file_actions_destroy(&quiet);
    if (spawned != 0)
        return -1;
    double mapped = -1;
    const int fd = xcb_get_file_descriptor(c);
    while (mapped < 0 && timer.elapsed() < 30000) {
        while (xcb_generic_event_t *e = xcb_poll_for_event(c)) {
            if ((e->response_type & 0x7f) == XCB_MAP_NOTIFY && mapped < 0
                && !reinterpret_cast<xcb_map_notify_event_t *>(e)->override_redirect)
                mapped = seconds(timer);
            std::free(e);
        }
        if (mapped >= 0 || xcb_connection_has_error(c))
            break;
        pollfd p{fd, POLLIN, 0};
        poll(&p, 1, 100);
    }
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
    return mapped;
}
#endif

int benchStartup(const QString &display, int nRounds)
{
#ifndef KA_BENCH_XCB
    Q_UNUSED(display);
    Q_UNUSED(nRounds);
    std::printf("Start-up: not measured, this build has no XCB\n");
    return 0;
#else
    if (display.isEmpty()) {
        std::printf("Start-up: not measured, no display (set DISPLAY or --display :N)\n");
        return 0;
    }
    xcb_connection_t *c = xcb_connect(display.toUtf8().constData(), nullptr);
    if (xcb_connection_has_error(c)) {
        std::printf("Start-up: not measured, cannot open display %s\n", qPrintable(display));
        xcb_disconnect(c);
        return 0;
    }
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
    const uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
    xcb_change_window_attributes(c, root, XCB_CW_EVENT_MASK, &mask);
    xcb_flush(c);

    // The children draw on the display; everything else they inherit (the
    // private home among it).
    std::vector<QByteArray> env;
    for (char **e = environ; *e; ++e) {
        const QByteArray entry(*e);
        if (!entry.startsWith("QT_QPA_PLATFORM=") && !entry.startsWith("DISPLAY="))
            env.push_back(entry);
    }
    env.push_back("DISPLAY=" + display.toUtf8());
    std::vector<char *> envp;
    for (QByteArray &entry : env)
        envp.push_back(entry.data());
    envp.push_back(nullptr);

    const QByteArray program = QByteArrayLiteral(KA_BENCH_PROGRAM);
    const QByteArray hello = QByteArrayLiteral(KA_BENCH_HELLO);
    std::printf("Start-up to the mapped window, %s vs a Qt Widgets hello-world\n", KA_BENCH_PROGRAM);
    // Once each unmeasured: the libraries come into the page cache.
    timeToMap(c, program, envp.data());
    timeToMap(c, hello, envp.data());
    Paired result;
    bool broken = false;
    rounds(std::max(nRounds, 5), [&](bool programFirst) {
        double p = 0, h = 0;
        if (programFirst) {
            p = timeToMap(c, program, envp.data());
            h = timeToMap(c, hello, envp.data());
        } else {
            h = timeToMap(c, hello, envp.data());
            p = timeToMap(c, program, envp.data());
        }
        broken = broken || p < 0 || h < 0;
        result.add(p, h);
    });
    xcb_disconnect(c);
    if (broken) {
        std::printf("Start-up: a program did not map its window\n");
        return 1;
    }
    result.print("start-up", 1.3, "program %6.3f s  hello %6.3f s");
    return 0;
#endif
}

// ---- idle -------------------------------------------------------------------
//
// The program runs in a child process (this executable with --idle-child) on
// the X display when there is one, offscreen otherwise; the parent reads the
// child's CPU time and wake-ups from /proc, over all its threads.

struct ProcSample
{
    double cpu = 0;      // seconds on a CPU, all threads
    long switches = 0;   // context switches, all threads: each is a wake-up
    std::vector<std::pair<QString, long>> threads;  // name, switches
};

ProcSample sampleProcess(qint64 pid)
{
    ProcSample out;
    const QString taskDir = QStringLiteral("/proc/%1/task").arg(pid);
    for (const QString &tid : QDir(taskDir).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        const QString dir = taskDir + QLatin1Char('/') + tid;
        QFile sched(dir + QStringLiteral("/schedstat"));
        if (sched.open(QIODevice::ReadOnly))
            out.cpu += sched.readAll().split(' ').value(0).toDouble() / 1e9;
        long n = 0;
        QFile status(dir + QStringLiteral("/status"));
        if (status.open(QIODevice::ReadOnly))
            for (const QByteArray &line : status.readAll().split('\n'))
                if (line.startsWith("voluntary_ctxt_switches:") || line.startsWith("nonvoluntary_ctxt_switches:"))
                    n += line.mid(line.indexOf(':') + 1).trimmed().toLong();
        QFile comm(dir + QStringLiteral("/comm"));
        const QString name = comm.open(QIODevice::ReadOnly) ? QString::fromUtf8(comm.readAll().trimmed()) : tid;
        out.switches += n;
        out.threads.emplace_back(name + QLatin1Char('/') + tid, n);
    }
    return out;
}

// Objects under root that hold a running timer, and running movies.
void listTimers(QObject *root, QStringList &out)
{
    QAbstractEventDispatcher *dispatcher = QAbstractEventDispatcher::instance();
    if (dispatcher && !dispatcher->registeredTimers(root).isEmpty())
        out.append(QString::fromLatin1(root->metaObject()->className()) + QLatin1Char(' ') + root->objectName());
    if (auto *movie = qobject_cast<QMovie *>(root); movie && movie->state() == QMovie::Running)
        out.append(QStringLiteral("QMovie (running)"));
    for (QObject *child : root->children())
        listTimers(child, out);
}

// The child: opens the converter page in the main window, runs one
// conversion, settles, prints "ready" with the timers still running, then
// idles until it is ended.
int idleChild(const QString &work)
{
    QStringList files;
    for (int i = 0; i < 3; ++i)
        files.append(QStringLiteral("%1/in/idle%2.mp3").arg(work).arg(i));
    for (const QString &f : files)
        makeTone(f, 5, 440);

    Main::apiLinkOverride = QStringLiteral("http://127.0.0.1:9/");
    Main main;
    main.run();
    main.slotOpenTool(&ToolType::of<AudioConv>());
    auto *page = main.openedTools.isEmpty() ? nullptr : qobject_cast<AudioConv *>(main.openedTools.first());
    if (!page) {
        std::fprintf(stderr, "the converter page did not open\n");
        return 1;
    }
    page->addFiles(files);
    page->startTask();
    if (!waitFor([&] { return !page->running; }, 120000) || !waitFor([&] { return !main.versionCheckRunning(); }, 20000)) {
        std::fprintf(stderr, "the page did not finish\n");
        return 1;
    }
    // Settle: deferred layouts and repaints.
    QEventLoop settle;
    QTimer::singleShot(1000, &settle, &QEventLoop::quit);
    settle.exec();

    QStringList timers;
    for (QWidget *w : QApplication::topLevelWidgets())
        listTimers(w, timers);
    listTimers(&main, timers);
    listTimers(QCoreApplication::instance(), timers);
    std::printf("ready %s %s\n", QGuiApplication::platformName().toUtf8().constData(),
                timers.isEmpty() ? "none" : qPrintable(timers.join(QStringLiteral(", "))));
    std::fflush(stdout);
    return QCoreApplication::exec();
}

int benchIdle(const QString &work, int idleSeconds, const QString &display)
{
    QProcess child;
    QStringList args{QStringLiteral("--idle-child"), QStringLiteral("--work"), work};
    if (!display.isEmpty())
        args << QStringLiteral("--display") << display;
    child.setProcessChannelMode(QProcess::SeparateChannels);
    child.setStandardErrorFile(QProcess::nullDevice());
    child.start(QCoreApplication::applicationFilePath(), args);
    QByteArray line;
    QElapsedTimer wait;
    wait.start();
    while (!line.contains('\n') && wait.elapsed() < 180000 && child.state() != QProcess::NotRunning) {
        child.waitForReadyRead(1000);
        line += child.readAllStandardOutput();
    }
    if (!line.startsWith("ready ")) {
        std::fprintf(stderr, "the program did not get ready\n");
        child.kill();
        child.waitForFinished();
        return 1;
    }
    const QList<QByteArray> fields = line.trimmed().split(' ');
    const QString platform = QString::fromUtf8(fields.value(1));
    const QString timers = QString::fromUtf8(line.trimmed().mid(7 + fields.value(1).size()));

    const qint64 pid = child.processId();
    const ProcSample before = sampleProcess(pid);
    QElapsedTimer timer;
    timer.start();
    std::this_thread::sleep_for(std::chrono::seconds(idleSeconds));
    const ProcSample after = sampleProcess(pid);
    const double wall = seconds(timer);
    child.terminate();
    if (!child.waitForFinished(10000)) {
        child.kill();
        child.waitForFinished();
    }

    const double cpu = after.cpu - before.cpu;
    std::printf("Idle %d s of the program (%s) with the converter page open after a run\n", idleSeconds,
                qPrintable(platform));
    std::printf("  CPU %.2f%%  (%.3f s)  wake-ups %.1f per second, all threads  (target 0.0%%)\n",
                cpu / wall * 100, cpu, double(after.switches - before.switches) / wall);
    for (const auto &[name, n] : after.threads) {
        long was = 0;
        for (const auto &[name0, n0] : before.threads)
            if (name0 == name)
                was = n0;
        if (n - was > 0)
            std::printf("    thread %s: %ld wake-ups\n", qPrintable(name), n - was);
    }
    std::printf("  timers running: %s\n", qPrintable(timers));
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    const QString display = [&] {
        for (int i = 1; i + 1 < argc; ++i)
            if (qstrcmp(argv[i], "--display") == 0)
                return QString::fromLocal8Bit(argv[i + 1]);
        return qEnvironmentVariable("DISPLAY");
    }();
    const bool idleChildMode = [&] {
        for (int i = 1; i < argc; ++i)
            if (qstrcmp(argv[i], "--idle-child") == 0)
                return true;
        return false;
    }();
    if (idleChildMode && !display.isEmpty()) {
        // The idle child is the program as a user runs it: on the display.
        qputenv("QT_QPA_PLATFORM", "xcb");
        qputenv("DISPLAY", display.toUtf8());
    } else {
        // The measure itself draws nowhere.
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    // A private home: the profile, thumbnails and log stay out of the user's.
    // The idle child works in its parent's.
    QTemporaryDir home;
    if (!idleChildMode) {
        useHome(home);
    }
    QApplication app(argc, argv);
    const QStringList args = app.arguments();
    const int nLong = argValue(args, "--files", 12);
    const int nShort = argValue(args, "--adds", 1000);
    const int nRounds = std::max(1, argValue(args, "--rounds", 3));
    const int idleSeconds = std::max(1, argValue(args, "--idle", 30));
    const QStringList only =
        argText(args, "--only", QStringLiteral("conv,add,start,idle")).split(QLatin1Char(','), Qt::SkipEmptyParts);
    // The pages run the programs laid out beside this executable.
    QDir::setCurrent(QCoreApplication::applicationDirPath());

    APP = std::make_unique<KaAudio>();
    const QString work = idleChildMode ? argText(args, "--work") : home.path() + "/work";
    QDir().mkpath(work + "/in");
    QDir().mkpath(work + "/page");
    QDir().mkpath(work + "/bare");
    PROFILE = std::make_unique<Profile>(*APP, Profile::Defaults{{QStringLiteral("outputPath"), work + "/page"},
                                                             {QStringLiteral("theme"), QStringLiteral("light")},
                                                             {QStringLiteral("favorites"), QVariantList()}});
    registerResources();
    loadAudioTools();

    if (idleChildMode)
        return idleChild(work);

    int rc = 0;
    if (only.contains(QStringLiteral("start")))
        rc |= benchStartup(display, nRounds);
    if (only.contains(QStringLiteral("conv")))
        rc |= benchConversions(work, nLong, nRounds);
    if (only.contains(QStringLiteral("add")))
        rc |= benchAdding(work, nShort, nRounds);
    if (only.contains(QStringLiteral("idle")))
        rc |= benchIdle(work, idleSeconds, display);
    return rc;
}
