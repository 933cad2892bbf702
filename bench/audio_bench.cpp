// Timing of the audio pages against bare ffmpeg runs (not a test).
//
//   audio_bench [--files N] [--short M] [--rounds R]
//
// 1. Makes N (12) one-minute MP3 files, converts them to OGG through the
//    converter page's own task path, then runs the same conversions as three
//    parallel bare ffmpeg processes; prints both wall times and their ratio.
// 2. Makes M (200) short audio files, adds them through the page's file
//    reader, then runs one bare "ffmpeg -i" per file; prints the time per
//    file of each and their ratio.
// Each measure runs R (3) times, bare and page runs taking turns, and the
// best time of each side counts: the machine's other load only slows a run.
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <thread>
#include <vector>

#include "modules/functions.h"
#include "modules/process.h"
#include "products.h"
#include "widgets/audioTools/audioTools.h"

namespace {

const QString kFfmpeg = QStringLiteral("/usr/bin/ffmpeg");

// Runs job(i) for i in [0, n) on `threads` threads; wall time in seconds.
template <typename Job>
double parallel(int n, int threads, Job job)
{
    std::atomic<int> next{0};
    QElapsedTimer timer;
    timer.start();
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t)
        pool.emplace_back([&] {
            for (int i = next++; i < n; i = next++)
                job(i);
        });
    for (std::thread &th : pool)
        th.join();
    return double(timer.nsecsElapsed()) / 1e9;
}

bool makeTone(const QString &path, double seconds, int frequency)
{
    const QStringList args{"-y", "-hide_banner", "-loglevel", "error", "-f", "lavfi", "-i",
                           QStringLiteral("sine=frequency=%1:sample_rate=44100:duration=%2").arg(frequency).arg(seconds),
                           path};
    return runProcess(kFfmpeg, args).ok();
}

// Processes events until pred holds; false after ms.
bool waitFor(const std::function<bool()> &pred, int ms)
{
    QElapsedTimer timer;
    timer.start();
    while (!pred()) {
        if (timer.elapsed() > ms)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

int argValue(const QStringList &args, const QString &name, int def)
{
    const qsizetype i = args.indexOf(name);
    return (i >= 0 && i + 1 < args.size()) ? args.at(i + 1).toInt() : def;
}

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // A private home: the profile, thumbnails and log stay out of the user's.
    QTemporaryDir home;
    qputenv("HOME", home.path().toUtf8());
    qputenv("XDG_DATA_HOME", (home.path() + "/.local/share").toUtf8());
    qputenv("XDG_CONFIG_HOME", (home.path() + "/.config").toUtf8());
    QApplication app(argc, argv);
    const QStringList args = app.arguments();
    const int nLong = argValue(args, "--files", 12);
    const int nShort = argValue(args, "--short", 200);
    const int rounds = std::max(1, argValue(args, "--rounds", 3));
    // The page runs the programs laid out beside this executable.
    QDir::setCurrent(QCoreApplication::applicationDirPath());

    APP = std::make_unique<KaAudio>();
    const QString work = home.path() + "/work";
    QDir().mkpath(work + "/in");
    QDir().mkpath(work + "/page");
    QDir().mkpath(work + "/bare");
    PROFILE = std::make_unique<Profile>(*APP, Profile::Defaults{{QStringLiteral("outputPath"), work + "/page"}});
    loadAudioTools();

    // ---- conversions ----
    std::printf("Making %d one-minute MP3 files...\n", nLong);
    QStringList longFiles;
    for (int i = 0; i < nLong; ++i)
        longFiles.append(QStringLiteral("%1/in/long%2.mp3").arg(work).arg(i));
    parallel(nLong, 4, [&](int i) { makeTone(longFiles.at(i), 60, 220 + 20 * i); });

    AudioConv conv;
    conv.addFiles(longFiles);
    if (!waitFor([&] { return conv.items.size() == nLong; }, 120000)) {
        std::fprintf(stderr, "the page did not read the files\n");
        return 1;
    }
    conv.cboxFormat->setCurrentText(QStringLiteral("ogg"));
    double pageWall = 1e9, bareWall = 1e9;
    int failed = 0;
    std::atomic<int> bareFailed{0};
    for (int round = 0; round < rounds; ++round) {
        bareWall = std::min(bareWall, parallel(nLong, 3, [&](int i) {
            const QString out = QStringLiteral("%1/bare/long%2-%3.ogg").arg(work).arg(i).arg(round);
            if (!runProcess(kFfmpeg, {"-y", "-i", longFiles.at(i), out}).ok())
                ++bareFailed;
        }));
        QElapsedTimer timer;
        timer.start();
        conv.startTask();
        if (!waitFor([&] { return !conv.running; }, 600000)) {
            std::fprintf(stderr, "the page did not finish\n");
            return 1;
        }
        pageWall = std::min(pageWall, double(timer.nsecsElapsed()) / 1e9);
        for (const ItemPtr &it : conv.items)
            failed += it->status != ToolViewStatus::success;
    }
    std::printf("Convert %d x 1 min MP3 -> OGG, best of %d\n", nLong, rounds);
    std::printf("  page (3 workers):     %8.3f s  (%d failed)\n", pageWall, failed);
    std::printf("  bare ffmpeg (3 par.): %8.3f s  (%d failed)\n", bareWall, bareFailed.load());
    std::printf("  ratio page / bare:    %8.3f\n", pageWall / bareWall);

    // ---- file reader ----
    std::printf("Making %d short audio files...\n", nShort);
    QStringList shortFiles;
    for (int i = 0; i < nShort; ++i)
        shortFiles.append(QStringLiteral("%1/in/short%2.mp3").arg(work).arg(i));
    parallel(nShort, 8, [&](int i) { makeTone(shortFiles.at(i), 1, 300 + i); });

    double readWall = 1e9, probeWall = 1e9;
    for (int round = 0; round < rounds; ++round) {
        QElapsedTimer timer;
        timer.start();
        for (const QString &f : shortFiles)
            runProcess(kFfmpeg, {"-i", f});
        probeWall = std::min(probeWall, double(timer.nsecsElapsed()) / 1e9);

        AudioConv reader;
        timer.restart();
        reader.addFiles(shortFiles);
        if (!waitFor([&] { return reader.items.size() == nShort; }, 600000)) {
            std::fprintf(stderr, "the page did not read the files\n");
            return 1;
        }
        readWall = std::min(readWall, double(timer.nsecsElapsed()) / 1e9);
    }
    std::printf("Add %d short files, best of %d\n", nShort, rounds);
    std::printf("  page reader:          %8.2f ms per file\n", readWall * 1000 / nShort);
    std::printf("  bare ffmpeg -i:       %8.2f ms per file\n", probeWall * 1000 / nShort);
    std::printf("  ratio page / bare:    %8.3f\n", readWall / probeWall);
    return 0;
}
