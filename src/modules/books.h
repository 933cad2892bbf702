// E-book jobs and readers on Calibre's ebook-meta and ebook-convert.
#pragma once

#include <QString>

#include <functional>
#include <optional>

#include "modules/core/item.h"

using BookInfo = OrderedMapT<QString>;

// The book's title, author, publisher, languages, published, identifiers
// and comments, in that order, "" where ebook-meta gives none; its cover
// picture is written to cover (when given, not there yet, and the book has
// one), whole or not at all.
BookInfo getBookMeta(const QString &inPath, const QString &cover = {});

// Why inPath cannot be a book of the kind its extension names, "" when it
// can: the file itself cannot be opened, or its first bytes are not those
// of that kind (an EPUB or DOCX is a ZIP archive, a MOBI or AZW3 has a
// Mobipocket header, a PDF starts as one). Damage further in is left to the
// converter, which names it.
QString bookUnreadable(const QString &inPath);

// The percentage on one line of ebook-convert's output: the first one to
// three digits directly before "%", never above 100.
std::optional<int> bookPercent(const QString &line);

// Converts inPath into the format of outPath's extension, reading the
// converter's output as it comes: every line with a percentage gives
// func(percent). True when the converter ended with code 0 and wrote
// outPath; the output appears whole or not at all. A failure is logged with
// what the converter said last, as "cannot read <inPath>: ..." when it
// failed while still reading the book.
bool convertBookRun(const QString &inPath, const QString &outPath, const std::function<void(int)> &func);

// The same with a key handed back with every report: func(key, percent).
template <typename K>
bool convertBook(const QString &inPath, const QString &outPath, const K &key,
                 const std::function<void(const K &, int)> &func)
{
    return convertBookRun(inPath, outPath, [&](int p) {
        if (func)
            func(key, p);
    });
}
