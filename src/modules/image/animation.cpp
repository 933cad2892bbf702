#include "modules/image/imagejobs.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <optional>

#include "modules/functions.h"
#include "modules/images.h"
#include "modules/media.h"
#include "modules/core/journal.h"
#include "modules/core/process.h"
#include "modules/core/pyutil.h"

namespace {

constexpr int ANIMATION_TIMEOUT_MS = 1800 * 1000;

QString tail(const QByteArray &err)
{
    const QStringList lines = reportText(err).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    return lines.mid(std::max<qsizetype>(0, lines.size() - 3)).join(QStringLiteral(" | "));
}

// A JPEG of CMYK pixels (four components) that carries an ICC profile.
bool cmykJpegWithProfile(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly) || f.read(2) != QByteArray("\xFF\xD8", 2))
        return false;
    bool profile = false;
    for (;;) {
        const QByteArray marker = f.read(4);
        if (marker.size() < 4 || uchar(marker[0]) != 0xFF)
            return false;
        const uchar type = uchar(marker[1]);
        const int length = (uchar(marker[2]) << 8) | uchar(marker[3]);
        if (length < 2)
            return false;
        const qint64 next = f.pos() + length - 2;
        if (type == 0xE2 && f.peek(12) == QByteArray("ICC_PROFILE\0", 12))
            profile = true;
        // A frame header: precision, height, width, then the component count.
        if (type >= 0xC0 && type <= 0xCF && type != 0xC4 && type != 0xC8 && type != 0xCC) {
            const QByteArray frame = f.read(6);
            return profile && frame.size() == 6 && uchar(frame[5]) == 4;
        }
        if (type == 0xDA || !f.seek(next))
            return false;
    }
}

} // namespace

QStringList animationArgs(const QStringList &inPaths, const QString &outArg, const QString &width,
                          const QString &height, const QString &delay, const QString &loop)
{
    const QString size = width + QLatin1Char('x') + height;
    QStringList args{QStringLiteral("-background"), QStringLiteral("none"), QStringLiteral("-dispose"),
                     QStringLiteral("background"), QStringLiteral("-size"), size,
                     // The delay is in milliseconds: ticks of 1/1000 s.
                     QStringLiteral("-delay"), delay + QStringLiteral("x1000"), QStringLiteral("-loop"), loop};
    for (const QString &p : inPaths)
        args << argPath(p);
    // Photos upright as their EXIF orientation shows them; then no profile
    // or tag is carried over (ImageMagick writes an empty animated WebP for
    // frames with a profile).
    args << QStringLiteral("-auto-orient") << QStringLiteral("-strip");
    // "-size" sizes vector inputs only; raster frames are fitted here, each
    // inside the frame size and centred on a canvas of exactly that size
    // (transparent where the format has transparency).
    args << QStringLiteral("-resize") << size << QStringLiteral("-gravity") << QStringLiteral("center")
         << QStringLiteral("-extent") << size << QStringLiteral("+repage");
    if (outArg.endsWith(QLatin1String(".gif"), Qt::CaseInsensitive)) {
        // A GIF pixel is opaque or clear: partly clear pixels are blended on
        // white (colours of a copy flattened on white, in the shape of any
        // alpha above 0), never dropped.
        args << QStringLiteral("(") << QStringLiteral("-clone") << QStringLiteral("0--1") << QStringLiteral("-background")
             << QStringLiteral("white") << QStringLiteral("-alpha") << QStringLiteral("remove") << QStringLiteral(")")
             << QStringLiteral("-channel") << QStringLiteral("A") << QStringLiteral("-threshold") << QStringLiteral("0")
             << QStringLiteral("+channel") << QStringLiteral("null:") << QStringLiteral("-insert")
             << QString::number(inPaths.size()) << QStringLiteral("-compose") << QStringLiteral("SrcIn")
             << QStringLiteral("-layers") << QStringLiteral("composite") << QStringLiteral("-background")
             << QStringLiteral("none");
    }
    args << outArg;
    return args;
}

bool images2animation(const QStringList &inPaths, const QString &outPath, const OrderedMap &option)
{
    const QString prefix = QStringLiteral("Convert images to animation image: ");
    logInfo(QStringLiteral("Start images to gif."));
    const QString width = option.value(QStringLiteral("width")).toString().trimmed();
    const QString height = option.value(QStringLiteral("height")).toString().trimmed();
    const QString delay = option.value(QStringLiteral("delay")).toString().trimmed();
    const QString loop = option.value(QStringLiteral("loop")).toString().trimmed();

    auto whole = [](const QString &s, qint64 min) {
        const auto v = py::toInt(s);
        return v && *v >= min && *v <= 99999 && !s.startsWith(QLatin1Char('+'));
    };
    QString bad;
    if (!whole(width, 1))
        bad = QStringLiteral("the frame width is not a whole number from 1 to 99999: ") + py::repr(width);
    else if (!whole(height, 1))
        bad = QStringLiteral("the frame height is not a whole number from 1 to 99999: ") + py::repr(height);
    else if (!whole(delay, 0))
        bad = QStringLiteral("the delay is not a whole number of milliseconds: ") + py::repr(delay);
    else if (!whole(loop, 0))
        bad = QStringLiteral("the loop count is not a whole number: ") + py::repr(loop);
    else if (inPaths.isEmpty())
        bad = QStringLiteral("no images");
    if (!bad.isEmpty()) {
        logError(prefix + bad);
        return false;
    }
    for (const QString &p : inPaths) {
        if (!QFileInfo(p).isFile()) {
            logError(prefix + QStringLiteral("no such file: ") + p);
            return false;
        }
    }

    // Written under a temporary name and renamed only after a good run.
    SideFile side(outPath);
    if (!side.isValid()) {
        logError(prefix + side.errorString());
        return false;
    }
    // "%" in an output name is a frame-number pattern to ImageMagick.
    QString outArg = argPath(side.path());
    outArg.replace(QLatin1Char('%'), QStringLiteral("%%"));
    // ImageMagick may read "[...]" in a name as a choice of frames: such
    // inputs are handed over under plain names, links to the files.
    std::optional<JournaledTempDir> links;
    QStringList inArgs;
    for (const QString &p : inPaths) {
        if (cmykJpegWithProfile(p)) {
            // Converted to sRGB through its profile first, which
            // ImageMagick would leave out.
            if (!links)
                links.emplace(QDir::tempPath(), QStringLiteral("frames"), QStringLiteral("katmp"));
            const QString frame =
                QDir(links->path()).filePath(QStringLiteral("frame%1.png").arg(inArgs.size(), 5, 10, QLatin1Char('0')));
            if (!links->isValid() || !convImage(p, frame)) {
                logError(prefix + QStringLiteral("cannot convert the colours of ") + p);
                return false;
            }
            inArgs << frame;
            continue;
        }
        if (!p.contains(QLatin1Char('[')) && !p.contains(QLatin1Char(']'))) {
            inArgs << p;
            continue;
        }
        QString ext = py::suffix(p);
        static const QRegularExpression plain(QStringLiteral("^\\.[A-Za-z0-9]{1,8}$"));
        if (!plain.match(ext).hasMatch())
            ext.clear();
        if (!links)
            links.emplace(QDir::tempPath(), QStringLiteral("frames"), QStringLiteral("katmp"));
        const QString link =
            QDir(links->path()).filePath(QStringLiteral("frame%1%2").arg(inArgs.size(), 5, 10, QLatin1Char('0')).arg(ext));
        if (!links->isValid() || !QFile::link(QFileInfo(p).absoluteFilePath(), link)) {
            logError(prefix + QStringLiteral("cannot make a link to ") + p + QStringLiteral(" in ") + links->path());
            return false;
        }
        inArgs << link;
    }
    const QStringList args = animationArgs(inArgs, outArg, width, height, delay, loop);
    logInfo(QStringLiteral("The full command: ") + (QStringList{MAGICK} + args).join(QLatin1Char(' ')));

    ProcOptions opt;
    opt.timeoutMs = ANIMATION_TIMEOUT_MS;
    opt.outputs << side.path();
    const ProcResult r = runProcess(MAGICK, args, opt);
    if (!r.started || r.timedOut) {
        logError(prefix + r.describe());
        return false;
    }
    logInfo(QStringLiteral("Images to gif return code: ") + QString::number(r.exitCode));
    if (!r.ok()) {
        if (!r.err.isEmpty())
            logError(prefix + tail(r.err));
        return false;
    }
    if (QFileInfo(side.path()).size() <= 0) {
        logError(prefix + QStringLiteral("no output was written"));
        return false;
    }
    if (!side.commit()) {
        logError(prefix + side.errorString());
        return false;
    }
    return true;
}
