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
// and ratio page/bare, the best time of each side and the ratio of the
// bests (aim: at most 1.03).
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

#include "modules/functions.h"
#include "modules/process.h"
#include "modules/videos.h"
#include "products.h"
#include "widgets/videoTools/videoTools.h"

namespace {

const QString kFfmpeg = QStringLiteral("/usr/bin/ffmpeg");
const QString kFfprobe = QStringLiteral("/usr/bin/ffprobe");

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

// Waits for pred in the event loop without spinning a core.
bool waitFor(const std::function<bool()> &pred, int ms)
{
    bool late = false;
    QTimer deadline;
    deadline.setSingleShot(true);
    QObject::connect(&deadline, &QTimer::timeout, [&late] { late = true; });
    deadline.start(ms);
    while (!pred()) {
        if (late)
            return false;
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    return true;
}

int argValue(const QStringList &args, const QString &name, int def)
{
    const qsizetype i = args.indexOf(name);
    return (i >= 0 && i + 1 < args.size()) ? args.at(i + 1).toInt() : def;
}

void chooseFormat(QComboBox *box, const QString &ext)
{
    for (int i = 0; i < box->count(); ++i)
        if (box->itemText(i).compare(ext, Qt::CaseInsensitive) == 0)
            box->setCurrentIndex(i);
}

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

void removeOutputs(const QString &folder)
{
    QDir dir(folder);
    for (const QString &name : dir.entryList(QDir::Files))
        dir.remove(name);
}

struct Rounds {
    std::vector<double> page, bare;
    void print(const char *what, int failed) const
    {
        std::printf("%s\n", what);
        for (size_t i = 0; i < page.size(); ++i)
            std::printf("  round %zu (%s first): page %8.3f s, bare %8.3f s, ratio %.3f\n", i + 1,
                        i % 2 ? "page" : "bare", page[i], bare[i], page[i] / bare[i]);
        const double p = *std::min_element(page.begin(), page.end());
        const double b = *std::min_element(bare.begin(), bare.end());
        std::printf("  best: page %.3f s, bare %.3f s  (%d failed)\n", p, b, failed);
        std::printf("  ratio page / bare: %.3f  (aim: at most 1.03)\n", p / b);
    }
};

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QTemporaryDir home;
    qputenv("HOME", home.path().toUtf8());
    qputenv("XDG_DATA_HOME", (home.path() + "/.local/share").toUtf8());
    qputenv("XDG_CONFIG_HOME", (home.path() + "/.config").toUtf8());
    QApplication app(argc, argv);
    const QStringList args = app.arguments();
    const int nClips = std::max(1, argValue(args, "--clips", 6));
    const int seconds = std::max(1, argValue(args, "--seconds", 20));
    const int rounds = std::max(1, argValue(args, "--rounds", 3));
    const qsizetype onlyAt = args.indexOf("--only");
    const QStringList only = onlyAt >= 0 && onlyAt + 1 < args.size() ? args.at(onlyAt + 1).split(',')
                                                                      : QStringList{"conv", "merge"};
    QDir::setCurrent(QCoreApplication::applicationDirPath());

    APP = std::make_unique<KaVideo>();
    const QString work = home.path() + "/work";
    for (const char *d : {"/in", "/page", "/bare"})
        QDir().mkpath(work + d);
    PROFILE = std::make_unique<Profile>(*APP, Profile::Defaults{{QStringLiteral("outputPath"), work + "/page"}});
    loadVideoTools();

    std::printf("Making %d clips of %d s at 1280x720 with sound...\n", nClips, seconds);
    QStringList clips;
    std::atomic<int> makeFailed{0};
    for (int i = 0; i < nClips; ++i)
        clips.append(QStringLiteral("%1/in/clip%2.mp4").arg(work).arg(i));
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
        if (!waitFor([&] { return page.items.size() == nClips; }, 120000)) {
            std::fprintf(stderr, "the converter did not read the files\n");
            return 1;
        }
        // The bare side runs the converter's own arguments, without its
        // probes before and after.
        std::vector<QStringList> bareArgs;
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
                const double t = double(timer.nsecsElapsed()) / 1e9;
                for (const ItemPtr &it : page.items)
                    failed += it->status != ToolViewStatus::success;
                return t;
            };
            double p = 0, b = 0;
            if (round % 2) {
                p = viaPage();
                b = bare();
            } else {
                b = bare();
                p = viaPage();
            }
            if (p < 0) {
                std::fprintf(stderr, "the converter did not finish\n");
                return 1;
            }
            result.page.push_back(p);
            result.bare.push_back(b);
            removeOutputs(work + "/page");
            removeOutputs(work + "/bare");
        }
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
        const QSize size = mergeFrameSize(page.items);
        QStringList bareArgs{"-y"};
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
                failed += !QFileInfo::exists(work + "/page/Merge_video.mp4");
                return t;
            };
            double p = 0, b = 0;
            if (round % 2) {
                p = viaPage();
                b = bare();
            } else {
                b = bare();
                p = viaPage();
            }
            if (p < 0) {
                std::fprintf(stderr, "the merger did not finish\n");
                return 1;
            }
            result.page.push_back(p);
            result.bare.push_back(b);
            removeOutputs(work + "/page");
            removeOutputs(work + "/bare");
        }
        result.print(qPrintable(QStringLiteral("Merge %1 x %2 s 1280x720 into one MP4 against one bare ffmpeg run of "
                                               "the same filter graph")
                                    .arg(nClips)
                                    .arg(seconds)),
                     failed);
    }
    return 0;
}
