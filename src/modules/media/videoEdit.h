// Video jobs that make pictures of a video or edit it in place: animated
// GIFs (media/gif.cpp), thumbnail sheets (media/contactsheet.cpp), and
// container tags (media/videotags.cpp).
#pragma once

#include "modules/audios.h"
#include "modules/media/ffjob.h"
#include "modules/core/item.h"
#include "modules/media.h"

#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

#include <optional>
#include <type_traits>

// ---- GIF ----------------------------------------------------------------------

// The two ffmpeg runs of a GIF. The first makes one palette from the frames
// of the range (frame rate reduced, Lanczos scaling) and writes it to
// `palette`; the second maps the same frames through it into `out`. Neither
// run holds more than a few frames, whatever the range's length. File names
// are never read as patterns.
struct GifPasses {
    QStringList palette;
    QStringList gif;
};
GifPasses gifPasses(const QString &inFile, const QString &palette, const QString &out, const QString &start,
                    const QString &end, const QString &fps, const QString &width, const QString &height);

// Turns the range start..end ("h:m:s") of inFile into a looping GIF at
// outFile, in two runs (gifPasses). Only the range is decoded (the seek is
// on the input). A range without length fails without running ffmpeg; one
// that starts past the end, or an input without a video track, fails with
// that reason. The palette is a temporary file beside outFile, and the GIF
// replaces outFile only once it holds a picture, so a failure leaves nothing
// behind. Progress: the palette's run counts for the first 40%.
bool video2gif(const QString &inFile, const QString &outFile, const QString &start, const QString &end,
               const QString &fps, const QString &width, const QString &height, const PercentFunc &func);
template <typename K>
bool video2gif(const QString &inFile, const QString &outFile, const QString &start, const QString &end,
               const QString &fps, const QString &width, const QString &height,
               const std::type_identity_t<KeyPercentFunc<K>> &func, const K &key)
{
    return video2gif(inFile, outFile, start, end, fps, width, height,
                     PercentFunc([&](int p) { if (func) func(key, p); }));
}

// ---- thumbnail sheet ------------------------------------------------------------

// Most frames one sheet takes.
inline constexpr qint64 MAX_SHEET_FRAMES = 1000;

// The frame plan of a sheet: n = rows × columns frames at i × ⌊D⌋ / (n − 1)
// (the first at 0, the last at the whole seconds of the duration D; a video
// shorter than a second spreads them over its length).
struct SheetPlan {
    qint64 rows = 0;
    qint64 columns = 0;
    double seconds = 0;        // the duration used, whole seconds
    double duration = 0;       // the duration as given, seconds (0 when not above 0)
    QList<double> offsets;     // seconds
    QStringList labels;        // "h:m:s" of each offset
    int boxWidth = 0;          // largest size of one tile
    int boxHeight = 0;
};
// Nothing (and `error` set) when rows or columns are not whole numbers of
// at least 1, give fewer than two or more than MAX_SHEET_FRAMES frames, or
// the duration is not a number.
std::optional<SheetPlan> sheetPlan(const QString &rows, const QString &columns, const QString &duration,
                                   QString *error = nullptr);

// A contact sheet of videoFile: rows × columns labelled frames in that grid,
// titled with the duration and file size. A moment past the video's last
// frame gets the last frame before it. The sheet is written under a
// journaled temporary name beside thumbnailFile and renamed to it once
// complete. True only when the sheet was written to thumbnailFile.
bool genVideoThumbnail(const QString &videoFile, const QString &thumbnailFile, const QString &duration = QStringLiteral("0"),
                       const QPair<QString, QString> &size = {QStringLiteral("5"), QStringLiteral("5")});

// ---- tags ---------------------------------------------------------------------------

// Container tags that can be written, and those the file's format writes
// by itself; names in the file's order.
struct VideoTagClasses {
    QStringList editable;
    QStringList nonEditable;
};
VideoTagClasses classifyVideoMeta(const QString &videoFile);

// Writes tag edits (every entry but "cover"; an empty value removes the
// tag) and, when cover is not empty, a new cover picture into inFile.
// MP4-family files (MP4, M4V, MOV) are edited by ExifTool: every tag stays
// in its form (item list, QuickTime keys, user data, free-form items),
// every stream stays, the cover goes into the item list. A QuickTime file
// whose tags all live in its user data, and other files, are rewritten by
// ffmpeg stream copy (Matroska covers are attachments with their own type
// and name; other formats take none); a file with a data track ffmpeg
// would drop is refused before anything runs. The result replaces the
// input only once it is checked.
bool setVideoMeta(const QString &inFile, const OrderedMapT<QString> &editMeta = {}, const QString &cover = {});

// ---- helpers (exposed for tests) ----------------------------------------------------

// The file is a GIF with at least one picture in it.
bool gifHasPicture(const QString &path);

// True when a tag of this name lives in the MP4/MOV muxer's own list, so
// ffmpeg writes it back in its own place (a time code is its own track).
bool nativeMovTag(const QString &name, bool quickTime);
