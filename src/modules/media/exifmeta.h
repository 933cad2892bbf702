// Metadata through ExifTool: every tag of a file, which of them the
// metadata editor may offer, writing edited tags back in place, and the
// tags of its JSON listing.
#pragma once

#include <QHash>
#include <QSet>
#include <QString>
#include <QStringList>

#include "modules/core/item.h"

#include <nlohmann/json.hpp>

#include <optional>

// Tags never offered for editing, compared lower-cased without blanks.
extern const QStringList IMG_READONLY_TAGS;
// ExifTool's pseudo-tags that act on the file system or on system
// attributes instead of the file's content (rename, move, links, dates,
// permissions, owner, geotagging from a track file). Never writable.
extern const QStringList FILE_PSEUDO_TAGS;

// description -> value of every tag ExifTool lists for inPath, in listing
// order. A tag that ExifTool works out itself (its own, file system and
// composite tags) is never replaced by a tag of the same description read
// from the file's content. Empty on failure (logged).
OrderedMapT<QString> getFileMeta(const QString &inPath);

// The tags of the one file that ExifTool's JSON listing ("-j") describes:
// its object, keys as ExifTool gives them ("Group:Name" with "-G").
// Nothing, and why, when the listing cannot be read or describes no file.
std::optional<nlohmann::ordered_json> parseExifToolJson(const QByteArray &listing, QString *why);

// Names of the tags ExifTool can write in each of `groups` (family 0:
// "EXIF", "PNG", ...), minus IMG_READONLY_TAGS and FILE_PSEUDO_TAGS; asked
// once per program path and group (a failed run, logged, gives an empty set
// and is asked again next time).
QHash<QString, QSet<QString>> getWritableTagsOf(const QStringList &groups);

// Names of the tags ExifTool can write, minus IMG_READONLY_TAGS and
// FILE_PSEUDO_TAGS. ExifTool is asked once per program path and process;
// a failed run (logged) gives an empty set and is asked again next time.
QSet<QString> getWritableTags();

struct ImageUIMeta
{
    OrderedMapT<QString> tags;
    EditMeta editMeta;
};
// The tags of inPath and the editor's rows for them.
ImageUIMeta getImageUIMeta(const QString &inPath);

// Writes `writes` (tag description -> new text) into inPath in place. The
// real file behind a symbolic link is written; a file with several links
// keeps them. ExifTool writes the edited copy to a temporary file, which
// then takes the file's place as InPlaceEdit does (a backup kept until the
// copy is complete): a stopped write leaves the original as it was. A WebP
// file, which ExifTool writes only in place, is copied to that temporary
// file first and edited there. True
// when ExifTool ended in time with exit code 0 and wrote a tag; an edit
// that changes nothing fails with ExifTool's reason.
bool setMeta(const QString &inPath, const OrderedMapT<QString> &writes);

// ---- helpers (exposed for tests) ----------------------------------------------

// The record of a listing made with group names ("[Group] Desc : value",
// "[Group:CopyN] ..." for the duplicates that only "-a" lists); `groups`,
// when given, gets each kept row's group.
OrderedMapT<QString> parseFileMeta(const QString &listing, QHash<QString, QString> *groups = nullptr);
// The writable set of a "-listw" output.
QSet<QString> parseWritableTags(const QString &listing);
// Milliseconds a write of a file of `bytes` may take: the base, and 1 s
// more for every 4 MiB that ExifTool copies.
int setMetaTimeoutMs(qint64 bytes);
// The base of that time-out (ExifTool alone may take seconds to start on a
// busy machine); tests shorten it.
extern int SET_META_BASE_TIMEOUT_MS;
