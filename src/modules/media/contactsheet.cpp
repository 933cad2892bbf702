// Contact sheets of a video: labelled frames in a grid, made by
// ImageMagick's montage.
#include "modules/media/videoEdit.h"
#include "modules/media/videoEdit_p.h"

#include "modules/functions.h"
#include "modules/core/process.h"
#include "modules/core/pyutil.h"
#include "modules/videos.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <cmath>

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

// n moments in even steps over the whole seconds of duration d, the last
// one at the end (a moment past the last frame gets the frame before it
// when grabbed), with their labels.
void spreadOffsets(SheetPlan *plan, double d, qint64 n)
{
    const double whole = plan->seconds >= 1 ? plan->seconds : (d > 0 ? d : 0);
    for (qint64 i = 0; i < n; ++i) {
        const double t = std::round(whole * double(i) / double(n - 1) * 1000) / 1000;
        plan->offsets.append(t);
        plan->labels.append(hmsText(qint64(std::trunc(t))));
    }
}

// The largest tile of the plan's grid that keeps the sheet inside the
// limits; false when it would be smaller than TILE_MIN.
bool fitTiles(SheetPlan *plan)
{
    double w = std::min<double>(TILE_MAX, double(SHEET_SIDE) / double(plan->columns) - 10);
    double h = std::min<double>(TILE_MAX, double(SHEET_SIDE - 200) / double(plan->rows) - 10 - LABEL_ROOM);
    const double area = w * h * double(plan->rows * plan->columns);
    if (area > SHEET_AREA) {
        const double f = std::sqrt(SHEET_AREA / area);
        w *= f;
        h *= f;
    }
    if (w < TILE_MIN || h < TILE_MIN)
        return false;
    plan->boxWidth = int(w);
    plan->boxHeight = int(h);
    return true;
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
    spreadOffsets(&plan, d, n);
    if (!fitTiles(&plan))
        return fail(QStringLiteral("a grid of %1 by %2 does not fit on one sheet").arg(plan.rows).arg(plan.columns));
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

namespace {

// The plan of a sheet of videoFile into thumbnailFile; nothing (logged
// why) when the grid or the duration is wrong, the name gives no picture
// format or the video is not there.
std::optional<SheetPlan> sheetRequest(const QString &errPrefix, const QString &videoFile, const QString &thumbnailFile,
                                      const QString &duration, const QPair<QString, QString> &size)
{
    QString why;
    std::optional<SheetPlan> plan = sheetPlan(size.first, size.second, duration, &why);
    if (!plan) {
        logError(QStringLiteral("Invalid thumbnail size: ") + sizeText(size.first, size.second)
                 + QStringLiteral(", error: ") + why);
        return std::nullopt;
    }
    const QString ext = py::splitext(thumbnailFile).second.toLower();
    if (!QRegularExpression(QStringLiteral("^\\.[a-z0-9]{1,5}$")).match(ext).hasMatch()) {
        logError(errPrefix + QStringLiteral("no picture format in the name ") + thumbnailFile);
        return std::nullopt;
    }
    if (!QFileInfo(videoFile).isFile()) {
        logError(errPrefix + QStringLiteral("no such file: ") + videoFile);
        return std::nullopt;
    }
    return plan;
}

void logOffsets(const SheetPlan &plan)
{
    QStringList offsetTexts;
    for (double t : plan.offsets)
        offsetTexts << QString::number(t);
    logInfo(QStringLiteral("Extract video thumbnail with offsets: [") + offsetTexts.join(QStringLiteral(", "))
            + QStringLiteral("]"));
}

void logTiles(const QList<QPair<QString, QString>> &tiles)
{
    QStringList records;
    for (const auto &[frame, label] : tiles)
        records << QStringLiteral("(%1, %2)").arg(py::repr(frame), py::repr(label));
    logInfo(QStringLiteral("Create video thumbnail from images: [") + records.join(QStringLiteral(", "))
            + QStringLiteral("]"));
}

} // namespace

bool genVideoThumbnail(const QString &videoFile, const QString &thumbnailFile, const QString &duration,
                       const QPair<QString, QString> &size)
{
    const QString errPrefix = QStringLiteral("Error generating video thumbnail: ");
    const std::optional<SheetPlan> plan = sheetRequest(errPrefix, videoFile, thumbnailFile, duration, size);
    if (!plan)
        return false;

    // In the journal while it lives: a quit or a kill leaves no frames behind.
    JournaledTempDir tmpDir(QDir::tempPath(), QStringLiteral("frames"), QStringLiteral("katmp"));
    if (!tmpDir.isValid()) {
        logError(errPrefix + QStringLiteral("cannot create a temporary folder: ") + tmpDir.errorString());
        return false;
    }
    logOffsets(*plan);
    const QList<QPair<QString, QString>> tiles = grabTiles(errPrefix, videoFile, tmpDir.path(), *plan);
    logTiles(tiles);

    bool result = false;
    if (tiles.size() == plan->offsets.size()) {
        const QString title =
            hmsText(qint64(plan->seconds)) + QStringLiteral(" - ") + formatBytes(QFileInfo(videoFile).size());
        const QString ext = py::splitext(thumbnailFile).second.toLower();
        result = montageSheet(errPrefix, tiles, *plan, title, ext, thumbnailFile);
    }
    const QString dirPath = tmpDir.path();
    tmpDir.remove();
    logInfo(QStringLiteral("tmpDir: ") + dirPath + QStringLiteral(", exist: ") + boolText(QFileInfo::exists(dirPath)));
    return result;
}
