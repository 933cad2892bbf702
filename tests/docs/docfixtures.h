// Small PDF and e-book fixtures made by the tests themselves.
#pragma once

#include <QByteArray>
#include <QList>
#include <QSize>
#include <QString>
#include <QStringList>

namespace docfix {

// A one-page PDF with an Info dictionary (title written as UTF-16 text).
QByteArray minimalPdf(const QString &title, const QString &author, QSize page = QSize(200, 100));
// A PDF of `pages` copies of the minimal page, made with qpdf from it.
bool makePdf(const QString &path, int pages, QSize page = QSize(200, 100),
             const QString &title = QStringLiteral("Café: a:b"), const QString &author = QStringLiteral("Ann Lee"));
// A PDF of `pages` pages of 200 x 100 points that all differ: page n holds
// a box n points further to the right than page n - 1.
bool makeNumberedPdf(const QString &path, int pages);
// A PDF of `pages` numbered pages, linearized by qpdf, then cut inside its
// page tree: pdfinfo still counts every page from the first part, qpdf
// cannot read them.
bool makeCutLinearizedPdf(const QString &path, int pages);
// A copy with a user password (empty for none) and an owner password.
bool encryptPdf(const QString &in, const QString &out, const QString &user, const QString &owner);
// The sample documents of the PDF tests, in `dir`: twelve.pdf (12 pages of
// 200 x 100 points), wide.pdf (2 pages of 300 x 150 points, "Wide" by
// "Bo"), user.pdf (twelve.pdf behind the user password "user"), owner.pdf
// (wide.pdf with an owner password alone) and text.pdf (text, no document).
bool makeSamplePdfs(const QString &dir);
// Page count and page sizes as the installed pdfinfo reads them.
int pdfPages(const QString &path);
QList<QSize> pdfPageSizes(const QString &path);
// Names in a folder, sorted; hidden files included.
QStringList entries(const QString &dir);

} // namespace docfix
