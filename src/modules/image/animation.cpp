#include "modules/image/imagejobs.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSet>
#include <QStorageInfo>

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
    // "convert-im6.q16: <words> `file' @ error/jpeg.c/ReadJPEGImage/1107." says
    // <words> `file': the program's name and its source place go.
    static const QRegularExpression program(QStringLiteral("^[A-Za-z][\\w.-]*: "));
    static const QRegularExpression place(QStringLiteral("\\s*@ (?:error|warning|fatal)/\\S+$"));
    QStringList lines;
    for (QString line : reportText(err).split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        line.remove(program).remove(place);
        line = line.trimmed();
        if (!line.isEmpty() && !lines.contains(line))
            lines << line;
    }
    return lines.mid(std::max<qsizetype>(0, lines.size() - 3)).join(QStringLiteral(" | "));
}

// ImageMagick's report in the user's words: the names handed to it (the
// temporary output, links and converted frames) become the files they
// stand for.
QString userNames(QString text, const QList<QPair<QString, QString>> &names)
{
    for (const auto &[handed, user] : names)
        if (!handed.isEmpty() && handed != user)
            text.replace(handed, user);
    return text;
}

// "no space left on the disk that holds <folder>" when the folder of
// outPath is (nearly) full, else "".
QString diskFull(const QString &outPath)
{
    const QString folder = QFileInfo(outPath).absolutePath();
    const QStorageInfo st(folder);
    if (st.isValid() && st.bytesAvailable() >= 0 && st.bytesAvailable() < (1 << 20))
        return QStringLiteral("no space left on the disk that holds ") + folder;
    return {};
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
    // Every input is read through first: ImageMagick would take a cut file
    // for a whole one, or fail without naming it.
    QSet<QString> toSrgb;
    for (const QString &p : inPaths) {
        bool convert = false;
        const QString why = readAnimationFrame(p, &convert);
        if (!why.isEmpty()) {
            logError(prefix + why);
            return false;
        }
        if (convert)
            toSrgb.insert(p);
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
        if (toSrgb.contains(p)) {
            // Converted to sRGB through its profile first, which
            // ImageMagick would leave out.
            if (!links)
                links.emplace(QDir::tempPath(), QStringLiteral("frames"), QStringLiteral("katmp"));
            const QString frame =
                QDir(links->path()).filePath(QStringLiteral("frame%1.tif").arg(inArgs.size(), 5, 10, QLatin1Char('0')));
            const QString why = links->isValid() ? srgbAnimationFrame(p, frame) : links->errorString();
            if (!why.isEmpty()) {
                logError(prefix + QStringLiteral("cannot convert the colours of ") + p + QStringLiteral(": ") + why);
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
    QList<QPair<QString, QString>> names{{outArg, outPath}, {side.path(), outPath}};
    for (qsizetype i = 0; i < inArgs.size(); ++i)
        names.append({inArgs[i], inPaths[i]});
    if (!r.ok()) {
        QString why = userNames(tail(r.err), names);
        if (why.isEmpty())
            why = QStringLiteral("ImageMagick failed (%1) without saying why, writing ").arg(r.describe()) + outPath;
        // ImageMagick says only that it could not write.
        if (const QString full = diskFull(outPath); !full.isEmpty()) {
            while (why.endsWith(QLatin1Char('.')))
                why.chop(1);
            why += QStringLiteral(": ") + full;
        }
        logError(prefix + why);
        return false;
    }
    if (QFileInfo(side.path()).size() <= 0) {
        const QString full = diskFull(outPath);
        logError(prefix + QStringLiteral("no output was written: ") + (full.isEmpty() ? outPath : full));
        return false;
    }
    if (!side.commit()) {
        logError(prefix + side.errorString());
        return false;
    }
    return true;
}
