// Timing of the image pages against bare libvips programs (not a test).
//
//   image_bench [--rounds R]
//
// Makes 50 images (40 JPEG of 3000 x 2000, 10 RGBA PNG of 1600 x 1200).
// 1. Converts them to PNG through the converter page's reader and task path
//    (three workers), against 50 bare "vips copy in out.png" runs three at a
//    time; prints both wall times and their ratio.
// 2. Adds them through the page's file reader with an empty thumbnail cache
//    (size, hash, thumbnail), against one bare "vipsthumbnail" per file;
//    prints the time per file of each and their ratio.
// Each measure runs R (3) times, bare and page runs taking turns; the best
// time of each side counts.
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

#include "benchutil.h"
#include "modules/functions.h"
#include "modules/image/imageio.h"
#include "modules/images.h"
#include "modules/core/process.h"
#include "products.h"
#include "widgets/imageTools/imageTools.h"

using vips::VImage;

using namespace bench;

namespace {

// A photo-like picture: colour gradients with some grain.
VImage picture(int w, int h, int seed, bool alpha)
{
    VImage xy = VImage::xyz(w, h);
    VImage x = xy.extract_band(0), y = xy.extract_band(1);
    VImage r = x * (255.0 / w), g = y * (255.0 / h), b = (x + y + seed * 7) * (127.0 / (w + h));
    std::vector<VImage> bands{r, g, b};
    if (alpha)
        bands.push_back(x * 0 + 180);
    VImage img = VImage::bandjoin(bands) + VImage::gaussnoise(w, h, VImage::option()->set("sigma", 6.0));
    return img.cast(VIPS_FORMAT_UCHAR).copy(VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB));
}

} // namespace

int main(int argc, char **argv)
{
    QTemporaryDir home;
    privateSession(home);
    QApplication app(argc, argv);
    const int rounds = std::max(1, argValue(app.arguments(), "--rounds", 3));
    initImages();

    APP = std::make_unique<KaImage>();
    const QString work = home.path() + "/work";
    for (const char *d : {"/in", "/page", "/bare", "/thumbs"})
        QDir().mkpath(work + d);
    PROFILE = std::make_unique<Profile>(*APP, Profile::Defaults{{QStringLiteral("outputPath"), work + "/page"}});
    loadImageTools();

    std::printf("Making 40 JPEG of 3000 x 2000 and 10 RGBA PNG of 1600 x 1200...\n");
    QStringList files;
    for (int i = 0; i < 50; ++i)
        files.append(i < 40 ? QStringLiteral("%1/in/photo%2.jpg").arg(work).arg(i)
                            : QStringLiteral("%1/in/layer%2.png").arg(work).arg(i));
    parallel(50, 4, [&](int i) {
        const bool png = i >= 40;
        picture(png ? 1600 : 3000, png ? 1200 : 2000, i, png).write_to_file(files.at(i).toUtf8().constData());
    }, releaseImageThread);

    // ---- conversions ----
    ImageConv conv;
    conv.addFiles(files);
    if (!waitFor([&] { return conv.items.size() == 50; }, 600000)) {
        std::fprintf(stderr, "the page did not read the files\n");
        return 1;
    }
    conv.cboxFormat->setCurrentText(QStringLiteral("png"));
    double pageWall = 1e9, bareWall = 1e9;
    int failed = 0;
    std::atomic<int> bareFailed{0};
    for (int round = 0; round < rounds; ++round) {
        bareWall = std::min(bareWall, parallel(50, 3, [&](int i) {
            const QString out = QStringLiteral("%1/bare/%2-%3.png").arg(work).arg(i).arg(round);
            if (!runProcess(QStringLiteral("/usr/bin/vips"), {"copy", files.at(i), out}).ok())
                ++bareFailed;
        }));
        QElapsedTimer timer;
        timer.start();
        conv.startTask();
        if (!waitFor([&] { return !conv.running; }, 1800000)) {
            std::fprintf(stderr, "the page did not finish\n");
            return 1;
        }
        pageWall = std::min(pageWall, double(timer.nsecsElapsed()) / 1e9);
        for (const ItemPtr &it : conv.items)
            failed += it->status != ToolViewStatus::success;
    }
    std::printf("Convert 50 images to PNG, best of %d\n", rounds);
    std::printf("  page (3 workers):        %8.3f s  (%d failed)\n", pageWall, failed);
    std::printf("  bare vips copy (3 par.): %8.3f s  (%d failed)\n", bareWall, bareFailed.load());
    std::printf("  ratio page / bare:       %8.3f  (aim: at most 0.8)\n", pageWall / bareWall);

    // ---- thumbnails through the file reader ----
    double readWall = 1e9, thumbWall = 1e9;
    for (int round = 0; round < rounds; ++round) {
        QElapsedTimer timer;
        timer.start();
        for (int i = 0; i < 50; ++i)
            runProcess(QStringLiteral("/usr/bin/vipsthumbnail"),
                       {files.at(i), "-s", "200x200", "-o", QStringLiteral("%1/thumbs/%2-%3.png").arg(work).arg(i).arg(round)});
        thumbWall = std::min(thumbWall, double(timer.nsecsElapsed()) / 1e9);

        QDir(APP->thumbnailPath()).removeRecursively();
        QDir().mkpath(APP->thumbnailPath());
        ImageConv reader;
        timer.restart();
        reader.addFiles(files);
        if (!waitFor([&] { return reader.items.size() == 50; }, 600000)) {
            std::fprintf(stderr, "the page did not read the files\n");
            return 1;
        }
        readWall = std::min(readWall, double(timer.nsecsElapsed()) / 1e9);
    }
    std::printf("Thumbnails of 50 images, best of %d\n", rounds);
    std::printf("  page reader:             %8.2f ms per file\n", readWall * 1000 / 50);
    std::printf("  bare vipsthumbnail:      %8.2f ms per file\n", thumbWall * 1000 / 50);
    std::printf("  ratio page / bare:       %8.3f  (aim: at most 1.0)\n", readWall / thumbWall);
    return 0;
}
