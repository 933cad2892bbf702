// Timing of the video converter and merger against bare ffmpeg (not a test).
//
//   transcode_bench [--clips N] [--seconds S] [--rounds R] [--only conv,merge]
//
// conv   Makes N (6) S-second (20) 1280x720 clips with sound and converts
//        them to MP4 through VideoConv's own task path (three workers); the
//        same conversions, with the same ffmpeg arguments, run as three
//        parallel bare ffmpeg processes.
// merge  Joins the N clips into one MP4 through VideoMerge's task path; one
//        bare ffmpeg run of the same filter graph is the yardstick.
//
// Every measure runs R (3) rounds; in each round the page and the bare run
// follow each other, their order alternating. Printed: every round's times
// and ratio page/bare, the best time of each side, the ratio of the bests
// (aim: at most 1.03) and the median of the rounds' ratios.
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <functional>
#include <thread>
#include <vector>

#include <sys/resource.h>

#include "benchutil.h"
#include "modules/functions.h"
#include "modules/core/process.h"
#include "modules/videos.h"
#include "products.h"
#include "widgets/videoTools/videoTools.h"

using namespace bench;

namespace {

// Drives the video pages in-process and weighs their wall time against plain ffmpeg processes
// doing the same encoding. main builds the application state, generates the source clips and then
// runs the conversion and merge measures, which share those clips and the two output folders. Each
// measure loads its page with the clips, prepares the bare argument lists ahead of time and hands
// two callbacks to a Rounds object, which times them in turn and prints the figures. The output
// folders are emptied after a completed round, so the next one starts from the same state.
const QString kFfmpeg = QStringLiteral("/usr/bin/ffmpeg");
const QString kFfprobe = QStringLiteral("/usr/bin/ffprobe");

// Matches the item text without regard to case, so "mp4" finds "MP4". With no match the box keeps
// its present choice; with several, the last one wins.
void chooseFormat(QComboBox *box, const QString &ext)
{
    for (int i = 0; i < box->count(); ++i)
        if (box->itemText(i).compare(ext, Qt::CaseInsensitive) == 0)
            box->setCurrentIndex(i);
}

// Gives the container and stream description of a file as JSON. A failed ffprobe run and output
// that does not parse both end as nullopt, so the caller has one case to check and no exception to
// catch.
std::optional<nlohmann::ordered_json> probe(const QString &path)
{
    const ProcResult r = runProcess(kFfprobe, {"-v", "error", "-print_format", "json", "-show_format", "-show_streams", path});
    if (!r.ok())
        return std::nullopt;
    try {
        return nlohmann::ordered_json::parse(r.out.toStdString());
    } catch (const std::exception &) {
        return std::nullopt;
    }
}

// Deletes the files directly inside the folder but keeps the folder itself, which main creates
// only once, before the rounds.
void removeOutputs(const QString &folder)
{
    QDir dir(folder);
    for (const QString &name : dir.entryList(QDir::Files))
        dir.remove(name);
}

// CPU seconds of the ended child processes so far.
double childrenCpu()
{
    // RUSAGE_CHILDREN covers only children that have ended and been waited for, and it is a
    // running total, so callers take the difference of two readings. User and system time are
    // added: 2.7 s and 0.5 s give whole seconds 2 + 0 and microseconds 700000 + 500000, hence 3.2.
    rusage usage{};
    getrusage(RUSAGE_CHILDREN, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec)
           + double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

struct Rounds {
    // These two vectors and the two CPU ones below run in parallel: index i is round i in all
    // four, and print relies on that.
    std::vector<double> page, bare;
    // One round: the bare run first in even rounds, the page first in odd
    // ones. False when the page did not finish (viaPage gave a negative time).
    std::vector<double> pageCpu, bareCpu;
    bool run(int round, const std::function<double()> &viaPage, const std::function<double()> &viaBare)
    {
        double p = 0, b = 0, pc = 0, bc = 0;
        // The side measures its own wall time, so the two CPU readings around it are not part of
        // that time. The CPU figure takes in whatever child programs ended meanwhile, not just
        // ffmpeg.
        auto timed = [](const std::function<double()> &side, double &cpu) {
            const double before = childrenCpu();
            const double wall = side();
            cpu = childrenCpu() - before;
            return wall;
        };
        // With a fixed order, whatever the first side leaves behind, such as warm file caches,
        // would favour the same side in each round. With three rounds the bare run goes first in
        // rounds 0 and 2.
        if (round % 2) {
            p = timed(viaPage, pc);
            b = timed(viaBare, bc);
        } else {
            b = timed(viaBare, bc);
            p = timed(viaPage, pc);
        }
        // Returning before the first push keeps the four vectors equally long.
        if (p < 0)
            return false;
        page.push_back(p);
        bare.push_back(b);
        pageCpu.push_back(pc);
        bareCpu.push_back(bc);
        return true;
    }
    // Needs at least one stored round, since the minima below are dereferenced. A failed run still
    // contributes its time, so the ratios mean little unless the failed count is 0.
    void print(const char *what, int failed) const
    {
        std::printf("%s\n", what);
        // The parity of i tells which side went first, as in run; only the printed number starts
        // from 1.
        for (size_t i = 0; i < page.size(); ++i)
            std::printf("  round %zu (%s first): page %8.3f s, bare %8.3f s, ratio %.3f  (CPU of the programs: "
                        "page %.1f s, bare %.1f s)\n",
                        i + 1, i % 2 ? "page" : "bare", page[i], bare[i], page[i] / bare[i], pageCpu[i], bareCpu[i]);
        // The two bests may come from different rounds. Page 10.2 and 10.0 s against bare 10.0 and
        // 10.4 s give 10.0 / 10.0 = 1.000 here, while the ratios within the rounds are 1.020 and
        // 0.962.
        const double p = *std::min_element(page.begin(), page.end());
        const double b = *std::min_element(bare.begin(), bare.end());
        std::printf("  best: page %.3f s, bare %.3f s  (%d failed)\n", p, b, failed);
        std::printf("  ratio of the bests, page / bare: %.3f  (aim: at most 1.03)\n", p / b);
        std::vector<double> ratios;
        for (size_t i = 0; i < page.size(); ++i)
            ratios.push_back(page[i] / bare[i]);
        std::printf("  median of the rounds' ratios:    %.3f\n", median(ratios));
        std::fflush(stdout);
    }
};

} // namespace

int main(int argc, char **argv)
{
    // Declared before app and so destroyed after it: the clips and outputs below this directory
    // outlast the application object and are removed on any return from main.
    QTemporaryDir home;
    privateSession(home);
    QApplication app(argc, argv);
    const QStringList args = app.arguments();
    const int nClips = std::max(1, argValue(args, "--clips", 6));
    const int seconds = std::max(1, argValue(args, "--seconds", 20));
    // At least one round, because Rounds::print cannot work on empty vectors.
    const int rounds = std::max(1, argValue(args, "--rounds", 3));
    // Without the option, or with it as the last argument and no value after it, both measures
    // run. A word that is neither conv nor merge selects nothing.
    const qsizetype onlyAt = args.indexOf("--only");
    const QStringList only = onlyAt >= 0 && onlyAt + 1 < args.size() ? args.at(onlyAt + 1).split(',')
                                                                      : QStringList{"conv", "merge"};
    QDir::setCurrent(QCoreApplication::applicationDirPath());

    APP = std::make_unique<KaVideo>();
    const QString work = home.path() + "/work";
    for (const char *d : {"/in", "/page", "/bare"})
        QDir().mkpath(work + d);
    // Profile takes *APP, so APP must exist first. The output path set here is the folder that the
    // merge check and removeOutputs look in.
    PROFILE = std::make_unique<Profile>(*APP, Profile::Defaults{{QStringLiteral("outputPath"), work + "/page"}});
    loadVideoTools();

    std::printf("Making %d clips of %d s at 1280x720 with sound...\n", nClips, seconds);
    QStringList clips;
    std::atomic<int> makeFailed{0};
    for (int i = 0; i < nClips; ++i)
        clips.append(QStringLiteral("%1/in/clip%2.mp4").arg(work).arg(i));
    // The clip names are all in the list before the threads start, so these only read it; the
    // failure count is atomic because several threads may raise it. The tone rises by 50 Hz a
    // clip: 300 for the first, 550 for the sixth.
    parallel(nClips, 3, [&](int i) {
        const ProcResult r = runProcess(
            kFfmpeg, {"-y", "-v", "error", "-f", "lavfi", "-i",
                      QStringLiteral("testsrc2=d=%1:s=1280x720:r=30").arg(seconds), "-f", "lavfi", "-i",
                      QStringLiteral("sine=f=%1:d=%2").arg(300 + 50 * i).arg(seconds), "-c:v", "libx264", "-preset",
                      "veryfast", "-pix_fmt", "yuv420p", "-c:a", "aac", "-shortest", clips.at(i)});
        if (!r.ok())
            ++makeFailed;
    });
    if (makeFailed) {
        std::fprintf(stderr, "cannot make the clips\n");
        return 1;
    }

    if (only.contains("conv")) {
        VideoConv page;
        chooseFormat(page.cboxFormat, "mp4");
        page.addFiles(clips);
        // The items may appear only after addFiles has returned, and a round started earlier would
        // convert fewer clips than the bare side.
        if (!waitFor([&] { return page.items.size() == nClips; }, 120000)) {
            std::fprintf(stderr, "the converter did not read the files\n");
            return 1;
        }
        // The bare side runs the converter's own arguments, without its
        // probes before and after.
        std::vector<QStringList> bareArgs;
        // Probing happens once, ahead of the rounds, so its cost stays out of the bare time. Entry
        // i belongs to clip i, which the workers below rely on.
        for (const QString &clip : clips) {
            const auto doc = probe(clip);
            if (!doc) {
                std::fprintf(stderr, "cannot probe %s\n", qPrintable(clip));
                return 1;
            }
            QStringList a{"-y", "-i", clip};
            a << videoStreamArgs(*doc, "x.mp4");
            bareArgs.push_back(a);
        }
        Rounds result;
        int failed = 0;
        std::atomic<int> bareFailed{0};
        for (int round = 0; round < rounds; ++round) {
            auto bare = [&] {
                // The limit of 3 has to equal the page's number of workers, or the ratio would
                // show the difference in parallelism instead of the page's overhead.
                return parallel(nClips, 3, [&](int i) {
                    const QString out = QStringLiteral("%1/bare/clip%2.mp4").arg(work).arg(i);
                    if (!runProcess(kFfmpeg, bareArgs[size_t(i)] + QStringList{out, "-hide_banner"}).ok())
                        ++bareFailed;
                });
            };
            auto viaPage = [&]() -> double {
                QElapsedTimer timer;
                timer.start();
                page.startTask();
                if (!waitFor([&] { return !page.running; }, 3600000))
                    return -1;
                // The time is taken before the statuses are counted, so the counting is not
                // charged to the page.
                const double t = double(timer.nsecsElapsed()) / 1e9;
                for (const ItemPtr &it : page.items)
                    failed += it->status != ToolViewStatus::success;
                return t;
            };
            if (!result.run(round, viaPage, bare)) {
                std::fprintf(stderr, "the converter did not finish\n");
                return 1;
            }
            removeOutputs(work + "/page");
            removeOutputs(work + "/bare");
        }
        // The pointer from qPrintable stays valid during print because the temporary string lives
        // to the end of the whole statement.
        result.print(qPrintable(QStringLiteral("Convert %1 x %2 s 1280x720 to MP4, three workers against three parallel "
                                               "bare ffmpeg runs")
                                    .arg(nClips)
                                    .arg(seconds)),
                     failed + bareFailed);
        std::fflush(stdout);
    }

    if (only.contains("merge")) {
        VideoMerge page;
        chooseFormat(page.cboxFormat, "mp4");
        page.addFiles(clips);
        if (!waitFor([&] { return page.items.size() == nClips; }, 120000)) {
            std::fprintf(stderr, "the merger did not read the files\n");
            return 1;
        }
        // Size, frame rate and graph come from the items the page has read, so they can be worked
        // out only after the wait above.
        const QSize size = mergeFrameSize(page.items);
        QStringList bareArgs{"-y"};
        // ffmpeg numbers its inputs in the order of the -i options, so this order has to agree
        // with that of page.items, from which the graph is built. The graph must name its outputs
        // [v] and [a] for the two -map options.
        for (const QString &clip : clips)
            bareArgs << "-i" << clip;
        bareArgs << "-filter_complex" << mergeFilter(page.items, size, mergeFrameRate(page.items)) << "-map" << "[v]"
                 << "-map" << "[a]" << work + "/bare/merged.mp4" << "-hide_banner";
        Rounds result;
        int failed = 0;
        for (int round = 0; round < rounds; ++round) {
            auto bare = [&] {
                QElapsedTimer timer;
                timer.start();
                // A plain int is enough here, unlike in the conversion, as this callback runs on
                // the main thread.
                if (!runProcess(kFfmpeg, bareArgs).ok())
                    ++failed;
                return double(timer.nsecsElapsed()) / 1e9;
            };
            auto viaPage = [&]() -> double {
                QElapsedTimer timer;
                timer.start();
                page.startTask();
                if (!waitFor([&] { return !page.running; }, 3600000))
                    return -1;
                const double t = double(timer.nsecsElapsed()) / 1e9;
                // Success is judged by the output file being there, adding 0 or 1 a round.
                failed += !QFileInfo::exists(work + "/page/Merge_video.mp4");
                return t;
            };
            if (!result.run(round, viaPage, bare)) {
                std::fprintf(stderr, "the merger did not finish\n");
                return 1;
            }
            // Without this, a merged file left from an earlier round would pass the existence
            // check above.
            removeOutputs(work + "/page");
            removeOutputs(work + "/bare");
        }
        result.print(qPrintable(QStringLiteral("Merge %1 x %2 s 1280x720 into one MP4 against one bare ffmpeg run of "
                                               "the same filter graph")
                                    .arg(nClips)
                                    .arg(seconds)),
                     failed);
    }
    // Failed runs show only in the printed counts; the exit code is 1 only when the preparation
    // fails or a page does not finish in time.
    return 0;
}
