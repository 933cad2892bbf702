// Tag edits and covers of MP4-family files (MP4, M4A, M4B, M4V, MOV)
// written by ExifTool into the atoms the tags already live in: items of
// the item list stay items, free-form ("----") items and QuickTime keys
// stay as they are, and no stream is touched. ffmpeg cannot do that: its
// muxer rewrites every tag into one form and drops what it does not know.
#pragma once

#include "modules/core/item.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

// True for .mp4, .m4a, .m4b, .m4v and .mov; quickTime is set for .mov.
bool isMp4Family(const QString &path, bool *quickTime = nullptr);

// One tag as ExifTool lists it. group is where it lives: "ItemList" (the
// item list), "Keys" (QuickTime keys), "UserData" (QuickTime user data) or
// "iTunes" (a free-form item).
struct Mp4Tag {
    QString group;
    QString name;   // ExifTool's name ("Title")
    QString id;     // the atom's name or key ("title", "com.android.version")
    QString value;  // as text; binary data as ExifTool describes it
    bool operator==(const Mp4Tag &) const = default;
};

// The tags of those four groups in `path`; nothing (and why) when ExifTool fails.
std::optional<QList<Mp4Tag>> readMp4Tags(const QString &path, QString *why);

// The ExifTool tags ("ItemList:Title") that an edit of the tag ffmpeg calls
// `key` writes: every place the file holds it now; a tag the file does not
// hold yet goes to the item list (MOV: user data). Empty, with why, when it
// cannot be written without changing its form (a free-form item) or is
// unknown to ExifTool.
QStringList mp4TagTargets(const QList<Mp4Tag> &tags, const QString &key, bool quickTime, QString *why);

// Writes tag edits (every key but "cover"; an empty value removes the tag)
// and, when cover is not empty, a new cover from `source` into `out`, a
// file that must not exist yet. The result is read back: every stream,
// every other tag in its place, the edited tags and the cover. "" when it
// checks out, else why not. logPrefix starts the command's log line.
QString writeMp4Tags(const QString &source, const QString &out, const OrderedMapT<QString> &edits,
                     const QString &cover, const QString &logPrefix);

class InPlaceEdit;
// The same into the temporary file of an in-place edit of the file, which
// then takes its place: "" when it did, else why not.
QString writeMp4TagsInPlace(InPlaceEdit &edit, const OrderedMapT<QString> &edits, const QString &cover,
                            const QString &logPrefix);
