// Timing of the GIF and thumbnail-sheet pages against bare runs of the same
// commands (not a test).
//
//   video_bench [--copies N] [--minutes M] [--sheet-seconds S] [--rounds R]
//               [--long-minutes L]
//
// 1. Makes one M-minute (4) 640x360 clip and N (6) copies of it, then makes a
//    GIF of a 2-second range in the middle of each at the Medium preset
//    through VideoToGIF's own task path (three workers), and the same two
//    ffmpeg runs (palette, then GIF) as three parallel bare jobs; prints both
//    wall times, their ratio (aim: at most 1.10) and the peak memory of one
//    job (aim: under 200 MB).
// 2. Makes one S-second (60) 1080p clip and a 3x3 sheet of it through
//    VideoThumbnail, and through the same bare frame grabs and montage;
//    prints both wall times and their ratio (aim: at most 1.10).
// 3. Makes one L-minute (10; 0 skips it) 1280x720 clip and prints the peak
//    memory of each run of its Full Video GIF at High (aim: under 300 MB).
// Each timed measure runs R (3) times, bare and page runs taking turns; the
// best time of each side counts.
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLineEdit>
#include <QRadioButton>
#include <QTemporaryDir>
#include <QTimeEdit>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include "benchutil.h"
#include "modules/functions.h"
#include "modules/core/journal.h"
#include "modules/core/process.h"
#include "modules/media/videoEdit.h"
#include "modules/videos.h"
#include "products.h"
#include "widgets/videoTools/videoEditPages.h"
#include "widgets/videoTools/videoTools.h"

extern char **environ;

using namespace bench;

namespace {

const QString kFfmpeg = QStringLiteral("/usr/bin/ffmpeg");

// Peak resident memory of one run of program, in MB (-1 when it did not run).
long peakMemoryMB(const QString &program, const QStringList &args)
{
    std::vector<QByteArray> store{QFile::encodeName(program)};
    for (const QString &a : args)
        store.push_back(a.toUtf8());
    std::vector<char *> argv;
    for (QByteArray &b : store)
        argv.push_back(b.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0)
        return -1;
    int status = 0;
    rusage usage{};
    if (wait4(pid, &status, 0, &usage) < 0)
        return -1;
    return usage.ru_maxrss / 1024;
}

// The runs of one GIF, as the page makes them.
GifPasses gifRuns(const QString &in, const QString &out, const QString &start, const QString &end,
                  const QString &fps = "10", const QString &width = "320")
{
    return gifPasses(in, out + ".palette.png", out, start, end, fps, width, "-1");
}

// Peak memory of a GIF's runs: the larger of the two.
long gifPeakMB(const GifPasses &runs)
{
    return std::max(peakMemoryMB(kFfmpeg, runs.palette), peakMemoryMB(kFfmpeg, runs.gif));
}

} // namespace

int main(int argc, char **argv)
{
    QTemporaryDir home;
    privateSession(home);
    QApplication app(argc, argv);
    const QStringList args = app.arguments();
    const int copies = std::max(1, argValue(args, "--copies", 6));
    const int minutes = std::max(1, argValue(args, "--minutes", 4));
    const int sheetSeconds = std::max(2, argValue(args, "--sheet-seconds", 60));
    const int rounds = std::max(1, argValue(args, "--rounds", 3));
    const int longMinutes = std::max(0, argValue(args, "--long-minutes", 10));
    QDir::setCurrent(QCoreApplication::applicationDirPath());

    APP = std::make_unique<KaVideo>();
    const QString work = home.path() + "/work";
    for (const char *d : {"/in", "/page", "/bare"})
        QDir().mkpath(work + d);
    PROFILE = std::make_unique<Profile>(*APP, Profile::Defaults{{QStringLiteral("outputPath"), work + "/page"}});
    loadVideoTools();
    // Temporary files are journaled on disk, as in the program.
    initTempJournal(work + "/journal");

    // ---- GIFs ----
    std::printf("Making a %d-minute 640x360 clip and %d copies...\n", minutes, copies);
    const QString master = work + "/in/master.mp4";
    if (!runProcess(kFfmpeg, {"-y", "-v", "error", "-f", "lavfi", "-i",
                              QStringLiteral("testsrc2=d=%1:s=640x360:r=25").arg(minutes * 60), "-c:v", "libx264",
                              "-preset", "veryfast", master})
             .ok()) {
        std::fprintf(stderr, "cannot make the clip\n");
        return 1;
    }
    QStringList clips;
    for (int i = 0; i < copies; ++i) {
        clips.append(QStringLiteral("%1/in/clip%2.mp4").arg(work).arg(i));
        QFile::copy(master, clips.last());
    }
    const qint64 mid = minutes * 30;
    const QString start = hmsText(mid), end = hmsText(mid + 2);

    VideoToGIF gif;
    gif.addFiles(clips);
    if (!waitFor([&] { return gif.items.size() == copies; }, 120000)) {
        std::fprintf(stderr, "the page did not read the files\n");
        return 1;
    }
    gif.radioCustomRange->click();
    gif.timeFrom->setTime(QTime(0, 0).addSecs(int(mid)));
    gif.timeTo->setTime(QTime(0, 0).addSecs(int(mid + 2)));
    double pageWall = 1e9, bareWall = 1e9;
    int failed = 0;
    std::atomic<int> bareFailed{0};
    for (int round = 0; round < rounds; ++round) {
        bareWall = std::min(bareWall, parallel(copies, 3, [&](int i) {
            const QString out = QStringLiteral("%1/bare/clip%2-%3.gif").arg(work).arg(i).arg(round);
            const GifPasses runs = gifRuns(clips.at(i), out, start, end);
            if (!runProcess(kFfmpeg, runs.palette).ok() || !runProcess(kFfmpeg, runs.gif).ok())
                ++bareFailed;
        }));
        QElapsedTimer timer;
        timer.start();
        gif.startTask();
        if (!waitFor([&] { return !gif.running; }, 1800000)) {
            std::fprintf(stderr, "the page did not finish\n");
            return 1;
        }
        pageWall = std::min(pageWall, double(timer.nsecsElapsed()) / 1e9);
        for (const ItemPtr &it : gif.items)
            failed += it->status != ToolViewStatus::success;
    }
    const long peak = gifPeakMB(gifRuns(clips.first(), work + "/bare/peak.gif", start, end));
    std::printf("GIF of %s-%s, Medium, %d x %d-minute 640x360 clips, best of %d\n", qPrintable(start),
                qPrintable(end), copies, minutes, rounds);
    std::printf("  page (3 workers):     %8.3f s  (%d failed)\n", pageWall, failed);
    std::printf("  bare ffmpeg (3 par.): %8.3f s  (%d failed)\n", bareWall, bareFailed.load());
    std::printf("  ratio page / bare:    %8.3f  (aim: at most 1.10)\n", pageWall / bareWall);
    std::printf("  peak memory, one job: %8ld MB (aim: under 200 MB)\n", peak);

    // ---- thumbnail sheet ----
    std::printf("Making a %d-second 1080p clip...\n", sheetSeconds);
    const QString big = work + "/in/big.mp4";
    if (!runProcess(kFfmpeg, {"-y", "-v", "error", "-f", "lavfi", "-i",
                              QStringLiteral("testsrc2=d=%1:s=1920x1080:r=25").arg(sheetSeconds), "-c:v", "libx264",
                              "-preset", "veryfast", big})
             .ok()) {
        std::fprintf(stderr, "cannot make the clip\n");
        return 1;
    }
    VideoThumbnail sheet;
    sheet.addFiles({big});
    if (!waitFor([&] { return sheet.items.size() == 1; }, 120000)) {
        std::fprintf(stderr, "the page did not read the file\n");
        return 1;
    }
    const QString duration = videopage::probeDuration(sheet.items.first());
    const auto plan = sheetPlan("3", "3", duration);
    if (!plan) {
        std::fprintf(stderr, "no sheet plan for %s s\n", qPrintable(duration));
        return 1;
    }
    const QString scale = QStringLiteral("scale='min(iw,%1)':'min(ih,%2)':force_original_aspect_ratio=decrease")
                              .arg(plan->boxWidth)
                              .arg(plan->boxHeight);
    double sheetPage = 1e9, sheetBare = 1e9;
    int sheetFailed = 0;
    for (int round = 0; round < rounds; ++round) {
        QElapsedTimer timer;
        timer.start();
        QStringList montage{"-font", "DejaVu-Sans"};
        for (int i = 0; i < plan->offsets.size(); ++i) {
            const double at = plan->offsets[i];
            // The page's grabs: the frame at a moment, and at the very end
            // the last frame of the moments before it.
            const bool end = at > 0 && at >= plan->duration - 0.001;
            const QString frame = QStringLiteral("%1/bare/image%2.%3").arg(work).arg(i).arg(end ? "bmp" : "jpg");
            if (end)
                runProcess(kFfmpeg, {"-nostdin", "-v", "error", "-ss", QString::number(at - 1.5, 'f', 3), "-i", big,
                                     "-t", "1.500", "-update", "1", "-vf", scale, "-y", frame});
            else
                runProcess(kFfmpeg, {"-nostdin", "-v", "error", "-ss", QString::number(at, 'f', 3), "-i", big,
                                     "-frames:v", "1", "-vf", scale, "-q:v", "3", "-y", frame});
            montage << "-label" << plan->labels[i] << frame;
        }
        montage << "-title" << "title" << "-tile" << "3x3" << "-geometry" << "+5+5" << "-pointsize" << "30"
                << work + "/bare/sheet.jpg";
        runProcess(QStringLiteral("/usr/bin/montage"), montage);
        sheetBare = std::min(sheetBare, double(timer.nsecsElapsed()) / 1e9);

        timer.restart();
        sheet.startTask();
        if (!waitFor([&] { return !sheet.running; }, 1800000)) {
            std::fprintf(stderr, "the page did not finish\n");
            return 1;
        }
        sheetPage = std::min(sheetPage, double(timer.nsecsElapsed()) / 1e9);
        sheetFailed += sheet.items.first()->status != ToolViewStatus::success;
    }
    std::printf("3x3 sheet of a %d-second 1080p clip, best of %d\n", sheetSeconds, rounds);
    std::printf("  page:                 %8.3f s  (%d failed)\n", sheetPage, sheetFailed);
    std::printf("  bare commands:        %8.3f s\n", sheetBare);
    std::printf("  ratio page / bare:    %8.3f  (aim: at most 1.10)\n", sheetPage / sheetBare);

    // ---- memory of a long GIF ----
    if (longMinutes > 0) {
        std::printf("Making a %d-minute 1280x720 clip...\n", longMinutes);
        const QString longClip = work + "/in/long.mp4";
        if (!runProcess(kFfmpeg, {"-y", "-v", "error", "-f", "lavfi", "-i",
                                  QStringLiteral("testsrc2=d=%1:s=1280x720:r=25").arg(longMinutes * 60), "-c:v",
                                  "libx264", "-preset", "ultrafast", longClip})
                 .ok()) {
            std::fprintf(stderr, "cannot make the clip\n");
            return 1;
        }
        // High: 15 frames a second, 640 wide (the source is wider).
        const GifPasses runs = gifRuns(longClip, work + "/bare/long.gif", "0:0:0", hmsText(longMinutes * 60), "15", "640");
        QElapsedTimer timer;
        timer.start();
        const long palettePeak = peakMemoryMB(kFfmpeg, runs.palette);
        const long gifPeak = peakMemoryMB(kFfmpeg, runs.gif);
        std::printf("Full Video GIF at High of a %d-minute 1280x720 clip (%.0f s)\n", longMinutes,
                    double(timer.elapsed()) / 1000);
        std::printf("  peak memory, palette: %8ld MB\n", palettePeak);
        std::printf("  peak memory, GIF:     %8ld MB\n", gifPeak);
        std::printf("  peak memory, the job: %8ld MB (aim: under 300 MB)\n", std::max(palettePeak, gifPeak));
    }
    return 0;
}
