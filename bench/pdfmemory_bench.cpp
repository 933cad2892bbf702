// Peak memory of the images-to-PDF job (not a test).
//
//   pdfmemory_bench [--count N] [--width W] [--height H]
//
// Makes one photo-like JPEG of W x H (6000 x 4000) at quality 90 (about 6 MB) and N (60)
// copies of it, then puts them all into one PDF through imageToPDF. Prints
// the input size, the output size, the time, and the process's peak
// resident memory during the job (the peak is reset just before it starts).
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <cstdio>

#include "benchutil.h"
#include "modules/image/imageio.h"
#include "modules/images.h"
#include "modules/image/imagejobs.h"

using vips::VImage;

namespace {

// kB of a field of /proc/self/status ("VmHWM", "VmRSS").
long statusKb(const char *field)
{
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : f.readAll().split('\n')) {
        if (line.startsWith(QByteArray(field) + ':'))
            return line.mid(int(strlen(field)) + 1).trimmed().split(' ').value(0).toLong();
    }
    return -1;
}

// Starts the peak count again from the present use (Linux 4.0 and later).
bool resetPeak()
{
    QFile f(QStringLiteral("/proc/self/clear_refs"));
    return f.open(QIODevice::WriteOnly) && f.write("5") == 1;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    const int count = std::max(1, bench::argValue(args, "--count", 60));
    const int width = std::max(16, bench::argValue(args, "--width", 6000));
    const int height = std::max(16, bench::argValue(args, "--height", 4000));
    initImages();

    QTemporaryDir dir;
    std::printf("Making %d JPEG of %d x %d...\n", count, width, height);
    const QString first = dir.filePath(QStringLiteral("photo000.jpg"));
    {
        VImage xy = VImage::xyz(width, height);
        VImage x = xy.extract_band(0), y = xy.extract_band(1);
        VImage img = VImage::bandjoin({x * (255.0 / width), y * (255.0 / height), (x + y) * (127.0 / (width + height))})
                     + VImage::gaussnoise(width, height, VImage::option()->set("sigma", 8.0));
        img.cast(VIPS_FORMAT_UCHAR)
            .copy(VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB))
            .jpegsave(QFile::encodeName(first).constData(), VImage::option()->set("Q", 90));
    }
    QStringList files{first};
    for (int i = 1; i < count; ++i) {
        files << dir.filePath(QStringLiteral("photo%1.jpg").arg(i, 3, 10, QLatin1Char('0')));
        QFile::copy(first, files.last());
    }
    const qint64 each = QFileInfo(first).size();
    std::printf("Input: %d files of %.1f MB, %.1f MB in all\n", count, each / 1e6, count * each / 1e6);

    const QString out = dir.filePath(QStringLiteral("out.pdf"));
    const bool reset = resetPeak();
    const long before = statusKb("VmRSS");
    QElapsedTimer timer;
    timer.start();
    const bool ok = imageToPDF(files, out);
    const double secs = bench::seconds(timer);
    const long peak = statusKb("VmHWM");
    std::printf("imageToPDF: %s in %.2f s, output %.1f MB\n", ok ? "ok" : "FAILED", secs,
                QFileInfo(out).size() / 1e6);
    std::printf("Resident memory before: %.1f MB; peak during the job: %.1f MB (%.1f MB more)%s\n",
                before / 1024.0, peak / 1024.0, (peak - before) / 1024.0,
                reset ? "" : " (peak not reset: counted from the start)");
    releaseImageThread();
    return ok ? 0 : 1;
}
