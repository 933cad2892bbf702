#include "modules/media/videoEdit.h"

#include "modules/media/ffjob.h"
#include "modules/functions.h"
#include "modules/core/inplace.h"
#include "modules/media/mp4tags.h"
#include "modules/core/process.h"
#include "modules/core/pyutil.h"
#include "modules/videos.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QRegularExpression>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <exception>

namespace {

const QString S_TRUE = QStringLiteral("True");
const QString S_FALSE = QStringLiteral("False");

QString boolText(bool v)
{
    return v ? S_TRUE : S_FALSE;
}

// Gives `from` the name `to` (same folder), or the next free name when
// another program took it meanwhile, with ordinary file permissions.
bool renameInto(JournaledTemp &from, const QString &to, QString *error)
{
    QFile::setPermissions(from.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup
                                           | QFileDevice::ReadOther);
    QString why;
    if (!from.renameTo(to, &why)) {
        *error = QStringLiteral("cannot move the result to ") + to + QStringLiteral(": ") + why;
        return false;
    }
    return true;
}

} // namespace

// ---- GIF ----------------------------------------------------------------------

GifPasses gifPasses(const QString &inFile, const QString &palette, const QString &out, const QString &start,
                    const QString &end, const QString &fps, const QString &width, const QString &height)
{
    // A side of -1 follows the picture as it is shown (its sample aspect
    // ratio applied): a GIF's pixels are square.
    QString w = width, h = height;
    if (h.toInt() < 0 && w.toInt() > 0)
        h = QStringLiteral("round(ow/dar)");
    else if (w.toInt() < 0 && h.toInt() > 0)
        w = QStringLiteral("round(oh*dar)");
    const QString scale = QStringLiteral("fps=") + fps + QStringLiteral(",scale=") + w + ':' + h
                          + QStringLiteral(":flags=lanczos,setsar=1");
    // The seek and the end stand before the input, so only the range is
    // decoded. The palette is written and read as one plain PNG file
    // ("-update", "png_pipe"), never as a numbered sequence.
    const QStringList input{QStringLiteral("-nostdin"), QStringLiteral("-ss"), start, QStringLiteral("-to"), end,
                            QStringLiteral("-i"), argPath(inFile)};
    GifPasses p;
    p.palette = input
                + QStringList{QStringLiteral("-vf"), scale + QStringLiteral(",palettegen"), QStringLiteral("-update"),
                              QStringLiteral("1"), QStringLiteral("-f"), QStringLiteral("image2"), QStringLiteral("-y"),
                              argPath(palette)};
    p.gif = input
            + QStringList{QStringLiteral("-f"), QStringLiteral("png_pipe"), QStringLiteral("-i"), argPath(palette),
                          QStringLiteral("-lavfi"), QStringLiteral("[0:v]") + scale + QStringLiteral("[x];[x][1:v]paletteuse"),
                          QStringLiteral("-loop"), QStringLiteral("0"), QStringLiteral("-f"), QStringLiteral("gif"),
                          QStringLiteral("-y"), argPath(out)};
    return p;
}

bool gifHasPicture(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return false;
    const QByteArray head = f.read(13); // signature and screen descriptor
    if (head.size() < 13 || !(head.startsWith("GIF87a") || head.startsWith("GIF89a")))
        return false;
    const uchar flags = uchar(head[10]);
    qint64 pos = 13 + ((flags & 0x80) ? 3 * (qint64(1) << ((flags & 7) + 1)) : 0);
    const qint64 size = f.size();
    // Extension blocks up to the first image descriptor.
    while (pos < size && f.seek(pos)) {
        char c = 0, label = 0;
        if (!f.getChar(&c))
            return false;
        if (uchar(c) == 0x2C)
            return pos + 10 <= size;
        if (uchar(c) != 0x21 || !f.getChar(&label))
            return false;
        pos += 2;
        for (;;) {
            char len = 0;
            if (!f.seek(pos) || !f.getChar(&len))
                return false;
            pos += 1 + uchar(len);
            if (len == 0)
                break;
        }
    }
    return false;
}

namespace {

// Why a GIF run found nothing to write: the input cannot be read, has no
// video track, or the range starts after its end; "" when none of these.
QString gifInputProblem(const QString &inFile, const QString &start, qint64 from)
{
    const MediaProbe probe = probeMedia(inFile);
    if (!probe.ok)
        return QStringLiteral("cannot read ") + inFile + QStringLiteral(": ") + probe.error;
    if (!probe.hasVideoTrack())
        return QStringLiteral("no video track in ") + inFile;
    if (probe.duration > 0 && double(from) >= probe.duration)
        return QStringLiteral("the range starts at ") + start + QStringLiteral(", after the end of ") + inFile
               + QStringLiteral(" (%1 s)").arg(probe.duration);
    return {};
}

// The range start..end in seconds; nothing (and logged why) when a time
// cannot be read, inFile cannot be read or the range has no length.
std::optional<QPair<qint64, qint64>> gifRange(const QString &prefix, const QString &inFile, const QString &start,
                                              const QString &end)
{
    qint64 from = 0, to = 0;
    try {
        from = time2second(start);
        to = time2second(end);
    } catch (const std::exception &e) {
        logError(prefix + QStringLiteral("bad time range ") + start + QStringLiteral(" - ") + end + QStringLiteral(": ")
                 + QString::fromUtf8(e.what()));
        return std::nullopt;
    }
    // A file that cannot be read says so before the range is judged.
    if (const QString why = unreadableReason(inFile); !why.isEmpty()) {
        logError(prefix + QStringLiteral("cannot read ") + inFile + QStringLiteral(": ") + why);
        return std::nullopt;
    }
    if (to <= from) {
        const QString why = mediaUnreadable(inFile);
        logError(prefix
                 + (why.isEmpty() ? QStringLiteral("the range ") + start + QStringLiteral(" - ") + end
                                        + QStringLiteral(" has no length")
                                  : QStringLiteral("cannot read ") + inFile + QStringLiteral(": ") + why));
        return std::nullopt;
    }
    return QPair<qint64, qint64>{from, to};
}

// Growing percentages over both runs of a GIF, each run mapped to its part.
class GifProgress {
public:
    explicit GifProgress(const PercentFunc &func) : m_func(func) {}
    // A run's percentages as base + p * span / 100.
    PercentFunc part(int base, int span)
    {
        return PercentFunc([this, base, span](int p) {
            const int v = base + int(qint64(p) * span / 100);
            if (v > m_last && m_func) {
                m_last = v;
                m_func(v);
            }
        });
    }

private:
    const PercentFunc &m_func;
    int m_last = 0;
};

// The palette's run; the lines of its report that are not status lines go
// to *lines.
ProcResult runPalettePass(const QString &name, const QStringList &args, const QString &palette, double seconds,
                          const PercentFunc &report, QStringList *lines)
{
    FFmpegProgress progress(seconds, false);
    ProcOptions opts;
    opts.lines = ProcOptions::Lines::Stderr;
    opts.onLine = ffmpegLineSink(name, progress, report, lines);
    opts.outputs = {palette};
    return runProcess(FFMPEG, args, opts);
}

// Why the palette's run made no palette: the input's problem when it has
// one, else what ffmpeg said.
QString paletteFailure(const ProcResult &first, const QStringList &report, const QString &inFile,
                       const QString &start, qint64 from)
{
    QString why = gifInputProblem(inFile, start, from);
    if (why.isEmpty()) {
        const QString reason = failureReason(report.join('\n'));
        why = (first.ok() ? QStringLiteral("ffmpeg made no palette for ") + inFile
                          : QStringLiteral("the palette of ") + inFile + QStringLiteral(" failed (") + first.describe()
                                + ')')
              + (reason.isEmpty() ? QString() : QStringLiteral(": ") + reason);
    }
    return why;
}

// The last line of a GIF run, with its outcome.
bool gifFinished(const ProcResult &r, bool ok, const QString &outFile)
{
    logInfo(QStringLiteral("Video to gif return code: ") + QString::number(r.exitCode)
            + QStringLiteral(", out file exist: ") + boolText(ok && QFileInfo::exists(outFile)));
    return ok;
}

} // namespace

bool video2gif(const QString &inFile, const QString &outFile, const QString &start, const QString &end,
               const QString &fps, const QString &width, const QString &height, const PercentFunc &func)
{
    const QString name = QStringLiteral("Video to gif");
    const QString prefix = name + QStringLiteral(": ");
    const std::optional<QPair<qint64, qint64>> range = gifRange(prefix, inFile, start, end);
    if (!range)
        return false;
    const qint64 from = range->first;
    const double seconds = double(range->second - range->first);

    // Written aside and renamed over outFile once complete; the palette is
    // a journaled temporary file beside it.
    SideFile tmp(outFile);
    const QFileInfo outInfo(outFile);
    JournaledTemp palette(outInfo.absolutePath(), py::stem(outInfo.fileName()) + QStringLiteral(".png"),
                          QStringLiteral("katmp"));
    if (!tmp.isValid() || !palette.isValid()) {
        logError(prefix + (tmp.isValid() ? palette.errorString() : tmp.errorString()));
        return false;
    }
    const GifPasses passes = gifPasses(inFile, palette.path(), tmp.path(), start, end, fps, width, height);
    // The palette's run counts to 40, the GIF's from there to 100.
    GifProgress progress(func);

    QStringList report;
    const ProcResult first = runPalettePass(name, passes.palette, palette.path(), seconds, progress.part(0, 40), &report);
    if (!first.started) {
        logError(prefix + QStringLiteral("cannot start ") + FFMPEG + QStringLiteral(": ") + first.describe());
        return false;
    }
    if (!first.ok() || QFileInfo(palette.path()).size() <= 0) {
        logError(prefix + paletteFailure(first, report, inFile, start, from));
        return gifFinished(first, false, outFile);
    }

    // A GIF counts once it holds a picture. The input is probed only when a
    // run fails, to say why: a good run costs no more than its two runs.
    const OutputCheck hasPicture = [&](const QString &written) {
        if (gifHasPicture(written))
            return true;
        logError(prefix + QStringLiteral("ffmpeg wrote no picture for ") + inFile);
        if (const QString why = gifInputProblem(inFile, start, from); !why.isEmpty())
            logError(prefix + why);
        return false;
    };
    FFmpegProgress gifProgress(seconds, false);
    ProcResult r;
    bool ok = runFFmpegJob(name, passes.gif, tmp.path(), gifProgress, progress.part(40, 60), &r, hasPicture);
    if (!r.started)
        return false;
    if (ok && !tmp.commit()) {
        logError(prefix + tmp.errorString());
        ok = false;
    }
    return gifFinished(r, ok, outFile);
}

// ---- thumbnail sheet ------------------------------------------------------------

namespace {
// Limits that keep a sheet inside ImageMagick's default resources.
constexpr int SHEET_SIDE = 15000;        // pixels per side
constexpr double SHEET_AREA = 40e6;      // pixels
constexpr int TILE_MAX = 1920;
constexpr int TILE_MIN = 32;
constexpr int LABEL_ROOM = 50;           // label line and spacing per tile row

// Seconds before a moment past the last frame in which that frame is looked for.
constexpr double LAST_FRAME_WINDOW = 1.5;

QString sizeText(const QString &rows, const QString &columns)
{
    return QStringLiteral("(%1, %2)").arg(py::repr(rows), py::repr(columns));
}

} // namespace

std::optional<SheetPlan> sheetPlan(const QString &rows, const QString &columns, const QString &duration,
                                   QString *error)
{
    auto fail = [error](const QString &why) -> std::optional<SheetPlan> {
        if (error)
            *error = why;
        return std::nullopt;
    };
    const std::optional<qint64> r = py::toInt(rows);
    const std::optional<qint64> c = py::toInt(columns);
    if (!r || !c)
        return fail(QStringLiteral("rows and columns must be whole numbers"));
    if (*r < 1 || *c < 1)
        return fail(QStringLiteral("rows and columns must be at least 1"));
    // Each is below 2^63 and checked before the product, which cannot wrap.
    if (*r > MAX_SHEET_FRAMES || *c > MAX_SHEET_FRAMES || *r * *c > MAX_SHEET_FRAMES)
        return fail(QStringLiteral("a sheet takes at most %1 frames").arg(MAX_SHEET_FRAMES));
    const qint64 n = *r * *c;
    if (n < 2)
        return fail(QStringLiteral("a sheet takes at least two frames"));
    bool numeric = false;
    const double d = duration.trimmed().toDouble(&numeric);
    if (!numeric || !std::isfinite(d))
        return fail(QStringLiteral("the duration is not a number: ") + duration);

    SheetPlan plan;
    plan.rows = *r;
    plan.columns = *c;
    plan.seconds = d > 0 ? std::trunc(d) : 0;
    plan.duration = d > 0 ? d : 0;
    // Even steps over the whole seconds, the last one at the end (a moment
    // past the last frame gets the frame before it when grabbed).
    const double whole = plan.seconds >= 1 ? plan.seconds : (d > 0 ? d : 0);
    for (qint64 i = 0; i < n; ++i) {
        const double t = std::round(whole * double(i) / double(n - 1) * 1000) / 1000;
        plan.offsets.append(t);
        plan.labels.append(hmsText(qint64(std::trunc(t))));
    }
    double w = std::min<double>(TILE_MAX, double(SHEET_SIDE) / double(plan.columns) - 10);
    double h = std::min<double>(TILE_MAX, double(SHEET_SIDE - 200) / double(plan.rows) - 10 - LABEL_ROOM);
    const double area = w * h * double(n);
    if (area > SHEET_AREA) {
        const double f = std::sqrt(SHEET_AREA / area);
        w *= f;
        h *= f;
    }
    if (w < TILE_MIN || h < TILE_MIN)
        return fail(QStringLiteral("a grid of %1 by %2 does not fit on one sheet").arg(plan.rows).arg(plan.columns));
    plan.boxWidth = int(w);
    plan.boxHeight = int(h);
    return plan;
}

namespace {

enum class Seek { Exact, LastBefore, Keyframe };

// Grabs one frame of videoFile at `offset` into *frame, a file in `dir`.
ProcResult grabFrame(const QString &videoFile, const QString &dir, int i, double offset, const QString &scale,
                     Seek seek, QString *frame)
{
    const QString at = QString::number(offset, 'f', 3);
    // The frames before a moment are written over one another, the
    // last one staying: uncompressed, as only that one is kept.
    *frame = QDir(dir).filePath(QStringLiteral("image%1").arg(i)
                                + (seek == Seek::LastBefore ? QStringLiteral(".bmp") : QStringLiteral(".jpg")));
    QStringList args{QStringLiteral("-nostdin"), QStringLiteral("-v"), QStringLiteral("error")};
    if (seek == Seek::Keyframe)
        args << QStringLiteral("-noaccurate_seek");
    if (seek == Seek::LastBefore) {
        const double from = std::max(0.0, offset - LAST_FRAME_WINDOW);
        args << QStringLiteral("-ss") << QString::number(from, 'f', 3) << QStringLiteral("-i") << argPath(videoFile)
             << QStringLiteral("-t") << QString::number(offset - from, 'f', 3) << QStringLiteral("-update")
             << QStringLiteral("1");
    } else {
        args << QStringLiteral("-ss") << at << QStringLiteral("-i") << argPath(videoFile) << QStringLiteral("-frames:v")
             << QStringLiteral("1");
    }
    args << QStringLiteral("-vf") << scale;
    if (seek != Seek::LastBefore)
        args << QStringLiteral("-q:v") << QStringLiteral("3");
    args << QStringLiteral("-y") << *frame;
    ProcOptions opts;
    opts.outputs = {*frame};
    return runProcess(FFMPEG, args, opts);
}

// The frame of tile i. The end of the video is past its last frame: the
// last frame before it is taken at once. A moment past the last frame
// elsewhere (a slow or cut-short video) gets the same, else the keyframe
// before it.
ProcResult grabTile(const QString &videoFile, const QString &dir, const SheetPlan &plan, int i, const QString &scale,
                    QString *frame)
{
    const double offset = plan.offsets[i];
    const bool atEnd = offset > 0 && offset >= plan.duration - 0.001;
    ProcResult r = grabFrame(videoFile, dir, i, offset, scale, atEnd ? Seek::LastBefore : Seek::Exact, frame);
    if (r.ok() && QFileInfo(*frame).size() <= 0 && offset > 0 && !atEnd)
        r = grabFrame(videoFile, dir, i, offset, scale, Seek::LastBefore, frame);
    if (r.ok() && QFileInfo(*frame).size() <= 0)
        r = grabFrame(videoFile, dir, i, offset, scale, Seek::Keyframe, frame);
    return r;
}

// The frames of the sheet with their labels, in order, up to the first
// that cannot be had (logged why).
QList<QPair<QString, QString>> grabTiles(const QString &errPrefix, const QString &videoFile, const QString &dir,
                                         const SheetPlan &plan)
{
    QList<QPair<QString, QString>> tiles;
    // Each frame is scaled while it is grabbed, never enlarged, so large
    // videos and grids stay small enough for the montage; its pixels are
    // made square, so a tile has the shape a player shows.
    const QString scale = QStringLiteral("scale='min(%1,min(iw*sar,%2*dar))':'round(ow/dar)',setsar=1")
                              .arg(plan.boxWidth)
                              .arg(plan.boxHeight);
    for (int i = 0; i < plan.offsets.size(); ++i) {
        QString frame;
        const ProcResult r = grabTile(videoFile, dir, plan, i, scale, &frame);
        if (!r.started) {
            logError(errPrefix + r.describe());
            break;
        }
        if (!r.ok() || QFileInfo(frame).size() <= 0) {
            const QString at = QString::number(plan.offsets[i], 'f', 3);
            logError(errPrefix + QStringLiteral("no frame at %1 s of %2 (%3)").arg(at, videoFile, r.describe())
                     + (r.err.isEmpty() ? QString() : QStringLiteral(": ") + failureReason(reportText(r.err), 3)));
            break;
        }
        tiles.append({frame, plan.labels[i]});
    }
    return tiles;
}

// ImageMagick's montage of the tiles, titled, into thumbnailFile; false
// (logged why) when it fails.
bool montageSheet(const QString &errPrefix, const QList<QPair<QString, QString>> &tiles, const SheetPlan &plan,
                  const QString &title, const QString &ext, const QString &thumbnailFile)
{
    // The sheet is written under a plain, journaled temporary name beside
    // its place (ImageMagick never reads a pattern out of the user's file
    // name), so a quit or a kill leaves nothing in the output folder.
    const QString outDir = QFileInfo(thumbnailFile).absolutePath();
    JournaledTemp sheet(outDir, QStringLiteral("sheet") + ext, QStringLiteral("katmp"));
    if (!sheet.isValid()) {
        logError(errPrefix + QStringLiteral("cannot write in ") + outDir + QStringLiteral(": ") + sheet.errorString());
        return false;
    }
    QStringList montage{QStringLiteral("montage"), QStringLiteral("-font"), QStringLiteral("DejaVu-Sans")};
    for (const auto &[frame, label] : tiles)
        montage << QStringLiteral("-label") << label << frame;
    montage << QStringLiteral("-title") << title << QStringLiteral("-tile")
            << QStringLiteral("%1x%2").arg(plan.columns).arg(plan.rows) << QStringLiteral("-geometry")
            << QStringLiteral("+5+5") << QStringLiteral("-pointsize") << QStringLiteral("30") << sheet.path();
    ProcOptions opts;
    opts.outputs = {sheet.path()};
    const ProcResult m = runProcess(MAGICK, montage, opts);
    QString moveError;
    if (!m.started)
        logError(errPrefix + m.describe());
    else if (!m.ok() || QFileInfo(sheet.path()).size() <= 0)
        logError(errPrefix + QStringLiteral("montage failed (") + m.describe() + QStringLiteral(")")
                 + (m.err.isEmpty() ? QString() : QStringLiteral(": ") + failureReason(reportText(m.err), 3)));
    else if (!renameInto(sheet, thumbnailFile, &moveError))
        logError(errPrefix + moveError);
    else
        return true;
    return false;
}

} // namespace

bool genVideoThumbnail(const QString &videoFile, const QString &thumbnailFile, const QString &duration,
                       const QPair<QString, QString> &size)
{
    const QString errPrefix = QStringLiteral("Error generating video thumbnail: ");
    QString why;
    const std::optional<SheetPlan> plan = sheetPlan(size.first, size.second, duration, &why);
    if (!plan) {
        logError(QStringLiteral("Invalid thumbnail size: ") + sizeText(size.first, size.second)
                 + QStringLiteral(", error: ") + why);
        return false;
    }
    const QString ext = py::splitext(thumbnailFile).second.toLower();
    if (!QRegularExpression(QStringLiteral("^\\.[a-z0-9]{1,5}$")).match(ext).hasMatch()) {
        logError(errPrefix + QStringLiteral("no picture format in the name ") + thumbnailFile);
        return false;
    }
    const QFileInfo videoInfo(videoFile);
    if (!videoInfo.isFile()) {
        logError(errPrefix + QStringLiteral("no such file: ") + videoFile);
        return false;
    }

    // In the journal while it lives: a quit or a kill leaves no frames behind.
    JournaledTempDir tmpDir(QDir::tempPath(), QStringLiteral("frames"), QStringLiteral("katmp"));
    if (!tmpDir.isValid()) {
        logError(errPrefix + QStringLiteral("cannot create a temporary folder: ") + tmpDir.errorString());
        return false;
    }
    QStringList offsetTexts;
    for (double t : plan->offsets)
        offsetTexts << QString::number(t);
    logInfo(QStringLiteral("Extract video thumbnail with offsets: [") + offsetTexts.join(QStringLiteral(", "))
            + QStringLiteral("]"));

    const QList<QPair<QString, QString>> tiles = grabTiles(errPrefix, videoFile, tmpDir.path(), *plan);
    QStringList records;
    for (const auto &[frame, label] : tiles)
        records << QStringLiteral("(%1, %2)").arg(py::repr(frame), py::repr(label));
    logInfo(QStringLiteral("Create video thumbnail from images: [") + records.join(QStringLiteral(", "))
            + QStringLiteral("]"));

    bool result = false;
    if (tiles.size() == plan->offsets.size()) {
        const QString title = hmsText(qint64(plan->seconds)) + QStringLiteral(" - ") + formatBytes(videoInfo.size());
        result = montageSheet(errPrefix, tiles, *plan, title, ext, thumbnailFile);
    }
    const QString dirPath = tmpDir.path();
    tmpDir.remove();
    logInfo(QStringLiteral("tmpDir: ") + dirPath + QStringLiteral(", exist: ") + boolText(QFileInfo::exists(dirPath)));
    return result;
}

// ---- tags ---------------------------------------------------------------------------

bool nativeMovTag(const QString &name, bool quickTime)
{
    static const QStringList common{
        QStringLiteral("major_brand"), QStringLiteral("minor_version"), QStringLiteral("compatible_brands"),
        QStringLiteral("creation_time"), QStringLiteral("encoder"), QStringLiteral("title"), QStringLiteral("artist"),
        QStringLiteral("album"), QStringLiteral("date"), QStringLiteral("comment"), QStringLiteral("genre"),
        QStringLiteral("copyright"), QStringLiteral("location"), QStringLiteral("location-eng"),
        QStringLiteral("timecode")};
    static const QStringList mp4{
        QStringLiteral("album_artist"), QStringLiteral("composer"), QStringLiteral("grouping"),
        QStringLiteral("lyrics"), QStringLiteral("description"), QStringLiteral("synopsis"), QStringLiteral("show"),
        QStringLiteral("episode_id"), QStringLiteral("network"), QStringLiteral("keywords"),
        QStringLiteral("episode_sort"), QStringLiteral("season_number"), QStringLiteral("media_type"),
        QStringLiteral("hd_video"), QStringLiteral("gapless_playback"), QStringLiteral("compilation"),
        QStringLiteral("track"), QStringLiteral("disc")};
    static const QStringList mov{QStringLiteral("make"), QStringLiteral("model")};
    return common.contains(name) || (quickTime ? mov : mp4).contains(name);
}

namespace {

// The tag of that name (any letter case: Matroska writes names in capitals).
std::optional<QString> findTag(const QList<QPair<QString, QString>> &tags, const QString &name)
{
    for (const auto &[k, v] : tags)
        if (k.compare(name, Qt::CaseInsensitive) == 0)
            return v;
    return std::nullopt;
}

// Tags the muxers write by themselves, whatever the input held.
bool muxerTag(const QString &name)
{
    static const QStringList own{QStringLiteral("major_brand"), QStringLiteral("minor_version"),
                                 QStringLiteral("compatible_brands"), QStringLiteral("encoder")};
    return own.contains(name.toLower());
}

} // namespace

VideoTagClasses classifyVideoMeta(const QString &videoFile)
{
    VideoTagClasses out;
    const QString prefix = QStringLiteral("Classify video meta: ");
    const MediaProbe orig = probeMedia(videoFile);
    if (!orig.ok) {
        logError(prefix + QStringLiteral("cannot read ") + videoFile + QStringLiteral(": ") + orig.error);
        return out;
    }
    if (orig.tags.isEmpty())
        return out;
    QString error;
    const JournaledTemp probeFile(QDir::tempPath(), QStringLiteral("probe") + py::splitext(videoFile).second,
                                  QStringLiteral("katmp"));
    const QString tmp = probeFile.path();
    if (tmp.isEmpty()) {
        logError(prefix + QStringLiteral("no temporary file: ") + probeFile.errorString());
        for (const auto &t : orig.tags)
            out.nonEditable << t.first;
        return out;
    }
    // One second is enough: the tags a muxer writes by itself do not depend
    // on the length, and a large video is not copied whole.
    const ProcResult r = runProcess(FFMPEG, {QStringLiteral("-nostdin"), QStringLiteral("-v"), QStringLiteral("error"),
                                             QStringLiteral("-y"), QStringLiteral("-i"), argPath(videoFile),
                                             QStringLiteral("-map_metadata"), QStringLiteral("-1"), QStringLiteral("-c"),
                                             QStringLiteral("copy"), QStringLiteral("-t"), QStringLiteral("1"), tmp});
    const MediaProbe stripped = r.ok() ? probeMedia(tmp) : MediaProbe{};
    rmFile(tmp);
    if (!stripped.ok) {
        // Nothing known of what a rewrite keeps: nothing is offered for editing.
        logError(prefix + QStringLiteral("cannot copy ") + videoFile + QStringLiteral(" (") + r.describe()
                 + QStringLiteral(")") + (r.err.isEmpty() ? QString() : QStringLiteral(": ") + failureReason(reportText(r.err), 3)));
        for (const auto &t : orig.tags)
            out.nonEditable << t.first;
        return out;
    }
    // MP4 files: only the tags ExifTool can write in their own form.
    bool quickTime = false;
    std::optional<QList<Mp4Tag>> atoms;
    if (isMp4Family(videoFile, &quickTime)) {
        atoms = readMp4Tags(videoFile, &error);
        if (!atoms) {
            logError(prefix + QStringLiteral("cannot read the tags of ") + videoFile + QStringLiteral(": ") + error);
            atoms = QList<Mp4Tag>();
        }
    }
    for (const auto &[name, value] : orig.tags) {
        // Matroska writes the names back in capitals.
        bool fixed = findTag(stripped.tags, name).has_value();
        if (atoms && !fixed)
            fixed = mp4TagTargets(*atoms, name, quickTime, &error).isEmpty();
        (fixed ? out.nonEditable : out.editable) << name;
    }
    return out;
}

namespace {

// Puts the checked temporary file in place.
bool replaceInput(InPlaceEdit &tmp, QString *error)
{
    if (tmp.commit())
        return true;
    *error = tmp.errorString();
    return false;
}

// A QuickTime file whose tags all sit in its user data, as ffmpeg's muxer
// writes them, without pictures or data tracks: ffmpeg rewrites it as it
// was (ExifTool would mark its texts as English ones).
bool ffmpegKeepsMovTags(const QString &path, const MediaProbe &in, const OrderedMapT<QString> &editMeta, bool newCover)
{
    bool quickTime = false;
    if (!isMp4Family(path, &quickTime) || !quickTime || newCover || in.pictures() > 0
        || in.count(QStringLiteral("data")) > 0)
        return false;
    for (const auto &t : in.tags)
        if (!nativeMovTag(t.first, true))
            return false;
    for (const QString &k : editMeta.keys())
        if (k != QLatin1String("cover") && !nativeMovTag(k, true))
            return false;
    QString why;
    const auto tags = readMp4Tags(path, &why);
    if (!tags)
        return false;
    for (const Mp4Tag &t : *tags)
        if (t.group != QLatin1String("UserData"))
            return false;
    return true;
}

// What a tag rewrite must show: why it does not check out, or "".
QString checkRewrite(const MediaProbe &in, const MediaProbe &out, const QList<int> &dropped, bool newCover,
                     const OrderedMapT<QString> &editMeta)
{
    if (!out.ok)
        return QStringLiteral("the rewritten file cannot be read: ") + out.error;
    for (const QString &type : {QStringLiteral("video"), QStringLiteral("audio"), QStringLiteral("subtitle"),
                                QStringLiteral("attachment")}) {
        if (out.count(type) != in.count(type))
            return QStringLiteral("%1 streams: %2, before: %3").arg(type).arg(out.count(type)).arg(in.count(type));
    }
    const int pictures = in.pictures() - int(dropped.size()) + (newCover ? 1 : 0);
    if (out.pictures() != pictures)
        return QStringLiteral("pictures: %1, expected: %2").arg(out.pictures()).arg(pictures);
    for (const auto &[name, value] : in.tags) {
        if (muxerTag(name))
            continue;
        bool edited = false;
        for (const QString &k : editMeta.keys())
            edited = edited || k.compare(name, Qt::CaseInsensitive) == 0;
        if (edited)
            continue;
        const std::optional<QString> got = findTag(out.tags, name);
        if (!got)
            return QStringLiteral("the tag %1 was lost").arg(name);
        if (*got != value)
            return QStringLiteral("the tag %1 changed").arg(name);
    }
    for (const QString &k : editMeta.keys()) {
        if (k == QLatin1String("cover"))
            continue;
        const QString want = editMeta.value(k);
        const std::optional<QString> got = findTag(out.tags, k);
        if (want.isEmpty() ? (got && !got->isEmpty()) : got != want)
            return QStringLiteral("the tag %1 was not written").arg(k);
    }
    return {};
}

void logVideoTagError(const QString &text)
{
    logError(QStringLiteral("Error setting video metadata: ") + text);
}

// MP4 files: ExifTool edits the atoms in place, every stream and every tag
// in its form.
bool setMp4VideoTags(const QString &target, const OrderedMapT<QString> &editMeta, const QString &cover)
{
    InPlaceEdit tmp(target);
    const QString why = tmp.isValid()
                            ? writeMp4TagsInPlace(tmp, editMeta, cover, QStringLiteral("Set video meta command: "))
                            : tmp.errorString();
    if (!why.isEmpty())
        logVideoTagError(why);
    return why.isEmpty();
}

// A new cover goes only into Matroska files, and must be a picture; *pic
// gets its probe. False, logged, when it cannot be used.
bool probeNewCover(const QString &inFile, bool mkv, const QString &cover, MediaProbe *pic)
{
    if (!mkv) {
        logVideoTagError(QStringLiteral("this kind of file takes no cover: ") + inFile);
        return false;
    }
    *pic = probeMedia(cover);
    if (!pic->ok || pic->streams.isEmpty() || pic->streams.first().type != QLatin1String("video")) {
        logVideoTagError(QStringLiteral("not a picture: ") + cover);
        return false;
    }
    return true;
}

// The file's cover pictures, which a new cover takes the place of.
QList<int> coverStreams(const MediaProbe &in)
{
    QList<int> covers;
    for (const MediaStream &s : in.streams)
        if (s.isPicture() && py::stem(s.filename).compare(QStringLiteral("cover"), Qt::CaseInsensitive) == 0)
            covers << s.index;
    return covers;
}

// Matroska: the new cover as an attachment with its own type and name,
// the output's stream `stream`.
QStringList coverAttachArgs(const QString &cover, const MediaProbe &pic, int stream)
{
    static const QHash<QString, QPair<QString, QString>> types{
        {QStringLiteral("mjpeg"), {QStringLiteral("image/jpeg"), QStringLiteral(".jpg")}},
        {QStringLiteral("png"), {QStringLiteral("image/png"), QStringLiteral(".png")}},
        {QStringLiteral("webp"), {QStringLiteral("image/webp"), QStringLiteral(".webp")}},
        {QStringLiteral("gif"), {QStringLiteral("image/gif"), QStringLiteral(".gif")}},
        {QStringLiteral("bmp"), {QStringLiteral("image/bmp"), QStringLiteral(".bmp")}},
    };
    const auto type = types.value(pic.streams.first().codec, {QStringLiteral("image/jpeg"), QStringLiteral(".jpg")});
    const QString spec = QStringLiteral("-metadata:s:%1").arg(stream);
    return {QStringLiteral("-attach"), argPath(cover), spec, QStringLiteral("mimetype=") + type.first, spec,
            QStringLiteral("filename=cover") + type.second};
}

// Runs ffmpeg with `args`, which end with the output file, and checks what
// it wrote: why it failed or does not check out, or "".
QString runVideoTagRewrite(const QStringList &args, const QString &output, const MediaProbe &in,
                           const QList<int> &dropped, bool newCover, const OrderedMapT<QString> &editMeta)
{
    logInfo(QStringLiteral("Set video meta command: ") + (QStringList{FFMPEG} + args).join(' '));
    const ProcResult r = runProcess(FFMPEG, args);
    if (!r.ok())
        return QStringLiteral("Command '") + FFMPEG + QStringLiteral("' returned ") + r.describe()
               + (r.err.isEmpty() ? QString() : QStringLiteral(": ") + failureReason(reportText(r.err), 3));
    if (QFileInfo(output).size() <= 0)
        return QStringLiteral("ffmpeg wrote an empty file");
    return checkRewrite(in, probeMedia(output), dropped, newCover, editMeta);
}

} // namespace

bool setVideoMeta(const QString &inFile, const OrderedMapT<QString> &editMeta, const QString &cover)
{
    const QFileInfo inInfo(inFile);
    if (!inInfo.isFile()) {
        logVideoTagError(QStringLiteral("no such file: ") + inFile);
        return false;
    }
    // The real file (a link is followed) is the one rewritten.
    const QString target = inInfo.canonicalFilePath();
    const QString refusal = InPlaceEdit::refusal(target);
    if (!refusal.isEmpty()) {
        logVideoTagError(refusal);
        return false;
    }
    const MediaProbe in = probeMedia(target);
    if (!in.ok) {
        logVideoTagError(QStringLiteral("cannot read ") + inFile + QStringLiteral(": ") + in.error);
        return false;
    }
    const bool newCover = !cover.isEmpty();
    if (isMp4Family(target) && !ffmpegKeepsMovTags(target, in, editMeta, newCover))
        return setMp4VideoTags(target, editMeta, cover);
    if (in.count(QStringLiteral("data")) > 0) {
        // Camera telemetry or a time code track would not be copied.
        logVideoTagError(QStringLiteral("the file holds %1 data track(s) (such as telemetry or time codes) that rewriting "
                                        "its tags would lose; nothing was changed")
                             .arg(in.count(QStringLiteral("data"))));
        return false;
    }
    MediaProbe pic;
    if (newCover && !probeNewCover(inFile, isMatroska(target), cover, &pic))
        return false;
    const QList<int> dropped = newCover ? coverStreams(in) : QList<int>();

    JournaledTempDir work(QDir::tempPath(), QStringLiteral("attachments"), QStringLiteral("katmp"));
    // Renamed over the file where that changes nothing else about it, else
    // copied into it, so links, owner and inode stay.
    InPlaceEdit tmp(target);
    if (!tmp.isValid() || !work.isValid()) {
        logVideoTagError(tmp.isValid() ? work.errorString() : tmp.errorString());
        return false;
    }
    const StreamCopy copy = streamCopyArgs(target, in, target, work.path(), dropped);
    if (!copy.error.isEmpty()) {
        logVideoTagError(copy.error);
        return false;
    }

    QStringList args{QStringLiteral("-nostdin"), QStringLiteral("-y"), QStringLiteral("-v"), QStringLiteral("error"),
                     QStringLiteral("-i"), argPath(target)};
    args << copy.args << QStringLiteral("-c") << QStringLiteral("copy");
    if (newCover)
        args << coverAttachArgs(cover, pic, copy.outStreams);
    for (const QString &key : editMeta.keys()) {
        if (key == QLatin1String("cover"))
            continue;
        args << QStringLiteral("-metadata") << key + '=' + editMeta.value(key);
    }
    args << tmp.path();

    QString why = runVideoTagRewrite(args, tmp.path(), in, dropped, newCover, editMeta);
    if (!why.isEmpty() || !replaceInput(tmp, &why)) {
        logVideoTagError(why);
        return false;
    }
    return true;
}
