// PDF jobs and readers on Poppler's pdfinfo and pdftoppm and on qpdf:
// document information, first-page cover, merging and page rendering.
#pragma once

#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

#include "modules/core/item.h"

using PdfInfo = OrderedMapT<QString>;

// The document information pdfinfo prints: title, author, creator, producer,
// date, pages, encrypted, pageSize, pdfVersion, in that order. Empty when
// pdfinfo printed nothing on its standard output (no PDF, a password);
// only `title` (the file's stem) when pdfinfo could not be run. `why`, when
// given, receives pdfinfo's complaint when the record is empty.
PdfInfo pdfMeta(const QString &inPath, QString *why = nullptr);

// Why inPath cannot be read as a whole document, "" when it can: the file
// itself cannot be opened, pdfinfo cannot read it (a password, no PDF) or
// finds no page in it, or qpdf, which merges, cannot read all the pages
// pdfinfo counts (a file cut short, whose first part pdfinfo still reads).
// Without qpdf the pdfinfo verdict stands. `info`, when given, receives the
// document's pdfMeta.
QString pdfUnreadable(const QString &inPath, PdfInfo *info = nullptr);

// Renders the first page of inPath as a JPEG picture at cover, at most 1024
// pixels on its longer side, unless something exists there already. The
// picture appears at cover whole or not at all.
void getPDFCover(const QString &inPath, const QString &cover);

// A document and the page entries to take from it: page numbers or qpdf
// page ranges ("1-z" is every page).
using PdfPages = QPair<QString, QStringList>;

// Logs, when several documents cannot be read, one line naming them all
// with their reasons ("cannot read <path>: <why>").
void logUnreadDocuments(const QStringList &names, const QStringList &reasons);

// Joins the chosen pages of inPaths, in order, into a new PDF at outPath.
// True when qpdf ended with code 0 and wrote the file; the file appears
// whole or not at all. Documents pdfinfo cannot read fail the merge before
// qpdf runs (as pdfUnreadable says), each logged with its path and the
// reason ("cannot read ...").
bool mergePdf(const QList<PdfPages> &inPaths, const QString &outPath);

// Renders pages of inPath into the existing folder outPath, named from
// option["prefix"] (required). Optional option keys: outExt ("jpeg",
// "png"), first, last, resolution. A document pdfinfo cannot read (a
// password, damage) fails before anything runs, with the reason. With a
// last page and a readable page count, the range is split over up to
// WORKERS pdftoppm runs at once, which write the same files as one run
// would; one run failing stops the others. func gets the percentage of the
// pages finished by all runs, each value once and rising, below 100 until
// every run ended well, then 100. True when every run ended with code 0.
// Throws std::invalid_argument when prefix is missing or first/last is no
// whole number.
// `known`: the document's pdfMeta when the caller has read it already.
bool pdf2Image(const QString &inPath, const QString &outPath, const OrderedMap &option,
               const std::function<void(int)> &func = {}, const PdfInfo *known = nullptr);

// Consecutive ranges that cover first..last, at most `runs` of them and
// none shorter than minPages unless there is one; first..last itself when
// it holds fewer than two ranges' worth or no page.
QList<QPair<qint64, qint64>> pageRanges(qint64 first, qint64 last, int runs, qint64 minPages = 4);

// The percentage for a finished page of the range first..last (whole part,
// divide first); nothing when the range holds no page.
std::optional<int> pagePercent(qint64 page, qint64 first, qint64 last);
