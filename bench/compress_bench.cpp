// Timing of the image compression page against bare libvips runs (not a
// test).
//
//   compress_bench [--jpegs 40] [--pngs 10] [--rounds 3]
//
// Makes 40 JPEG photos of 3000 x 2000 and 10 RGBA PNG of 1600 x 1200, then
// compresses them at the page's "General" level through the compression
// page's own task path (three workers), and the same files with bare
// "vips jpegsave --Q 75 --optimize-coding" and "vips flatten ... out.png"
// (flatten onto white, then the PNG save), three processes at a time.
// Prints both wall times, the output sizes and the page/bare ratio; the
// best of R rounds counts for each side, the sides taking turns.
// libvips first: its GLib headers use names that Qt defines as macros.
#include <vips/vips8>

#include <QApplication>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <thread>
#include <vector>

#include "benchutil.h"
#include "modules/functions.h"
#include "modules/core/process.h"
#include "products.h"
#include "widgets/imageTools/imageTools.h"

using vips::VImage;

using namespace bench;

namespace {

const QString kVips = QStringLiteral("/usr/bin/vips");

// A photo-like picture: smooth colour gradients with fine noise.
VImage picture(int w, int h, int seed)
{
    VImage xy = VImage::xyz(w, h);
    VImage r = (xy[0] * (255.0 / w) + seed * 7) % 256;
    VImage g = (xy[1] * (255.0 / h) + seed * 13) % 256;
    VImage b = ((xy[0] + xy[1]) * (255.0 / (w + h)) + seed) % 256;
    VImage noise = VImage::gaussnoise(w, h, VImage::option()->set("sigma", 12.0)->set("mean", 0.0)->set("seed", seed));
    return (r.bandjoin(g).bandjoin(b) + noise)
        .cast(VIPS_FORMAT_UCHAR)
        .copy(VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB));
}

qint64 folderBytes(const QString &dir)
{
    qint64 total = 0;
    QDirIterator it(dir, QDir::Files);
    while (it.hasNext())
        total += QFileInfo(it.next()).size();
    return total;
}

} // namespace

int main(int argc, char **argv)
{
    QTemporaryDir home;
    privateSession(home);
    QApplication app(argc, argv);
    if (VIPS_INIT(argv[0]))
        return 1;
    const QStringList args = app.arguments();
    const int nJpeg = argValue(args, "--jpegs", 40);
    const int nPng = argValue(args, "--pngs", 10);
    const int rounds = std::max(1, argValue(args, "--rounds", 3));
    QDir::setCurrent(QCoreApplication::applicationDirPath());

    APP = std::make_unique<KaImage>();
    const QString work = home.path() + "/work";
    QDir().mkpath(work + "/in");
    PROFILE = std::make_unique<Profile>(*APP, Profile::Defaults{{QStringLiteral("outputPath"), work + "/page"}});
    loadImageTools();

    std::printf("Making %d JPEG of 3000 x 2000 and %d RGBA PNG of 1600 x 1200...\n", nJpeg, nPng);
    QStringList files;
    for (int i = 0; i < nJpeg; ++i)
        files << QStringLiteral("%1/in/photo%2.jpg").arg(work).arg(i);
    for (int i = 0; i < nPng; ++i)
        files << QStringLiteral("%1/in/shot%2.png").arg(work).arg(i);
    parallel(int(files.size()), 4, [&](int i) {
        const QByteArray path = QFile::encodeName(files.at(i));
        if (i < nJpeg) {
            picture(3000, 2000, i).jpegsave(path.constData(), VImage::option()->set("Q", 92));
        } else {
            VImage rgb = picture(1600, 1200, i);
            VImage alpha = (VImage::xyz(1600, 1200)[0] > 400).ifthenelse(255, 0).cast(VIPS_FORMAT_UCHAR);
            rgb.bandjoin(alpha).pngsave(path.constData());
        }
    });
    const qint64 inBytes = folderBytes(work + "/in");

    ImageCompression page;
    page.addFiles(files);
    if (!waitFor([&] { return page.items.size() == files.size(); }, 600000)) {
        std::fprintf(stderr, "the page did not read the files\n");
        return 1;
    }

    double pageWall = 1e9, bareWall = 1e9;
    int failed = 0;
    std::atomic<int> bareFailed{0};
    qint64 pageBytes = 0, bareBytes = 0;
    for (int round = 0; round < rounds; ++round) {
        const QString bareDir = QStringLiteral("%1/bare%2").arg(work).arg(round);
        QDir().mkpath(bareDir);
        bareWall = std::min(bareWall, parallel(int(files.size()), 3, [&](int i) {
            const QString in = files.at(i);
            const QString out = bareDir + QLatin1Char('/') + QFileInfo(in).fileName();
            const ProcResult r = i < nJpeg
                ? runProcess(kVips, {"jpegsave", in, out, "--Q", "75", "--optimize-coding"})
                : runProcess(kVips, {"flatten", in, out, "--background", "255"});
            if (!r.ok())
                ++bareFailed;
        }));
        bareBytes = folderBytes(bareDir);
        QDir(bareDir).removeRecursively();

        const QString pageDir = QStringLiteral("%1/page").arg(work);
        QDir(pageDir).removeRecursively();
        QDir().mkpath(pageDir);
        QElapsedTimer timer;
        timer.start();
        page.startTask();
        if (!waitFor([&] { return !page.running; }, 1800000)) {
            std::fprintf(stderr, "the page did not finish\n");
            return 1;
        }
        pageWall = std::min(pageWall, double(timer.nsecsElapsed()) / 1e9);
        for (const ItemPtr &it : page.items)
            failed += it->status != ToolViewStatus::success;
        pageBytes = folderBytes(pageDir);
    }
    std::printf("Compress %d JPEG + %d PNG at \"General\" (quality 75), best of %d\n", nJpeg, nPng, rounds);
    std::printf("  input:                            %8.1f MB\n", inBytes / 1e6);
    std::printf("  page (3 workers):     %8.3f s  %8.1f MB  (%d failed)\n", pageWall, pageBytes / 1e6, failed);
    std::printf("  bare vips (3 par.):   %8.3f s  %8.1f MB  (%d failed)\n", bareWall, bareBytes / 1e6,
                bareFailed.load());
    std::printf("  ratio page / bare:    %8.3f\n", pageWall / bareWall);
    return 0;
}
