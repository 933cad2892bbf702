/*
 * Writes small PDF files for the tests as raw bytes and reads facts back from finished ones. The
 * byte builders list their objects by number and pass them through one assembler that works out
 * the cross-reference table. Multi-page copies, encryption and linearizing are left to the
 * installed qpdf, while page counts and sizes come from the text pdfinfo prints. Helpers that
 * write a file need an existing folder, and intermediate files sit beside the target.
 */
#include "docfixtures.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>

#include "common/testutil.h"
#include "modules/core/process.h"

namespace docfix {

namespace {

// A PDF file of the objects numbered 1, 2, ... in order, object 1 the
// catalogue; `trailer` adds entries to the trailer.
QByteArray assemblePdf(const QList<QByteArray> &objs, const QByteArray &trailer)
{
    QByteArray out = "%PDF-1.4\n";
    QList<qsizetype> offsets;
    for (int i = 0; i < objs.size(); ++i) {
        // The offset is taken before the object is appended, because the table must point at the
        // first byte of "N 0 obj".
        offsets.append(out.size());
        out += QByteArray::number(i + 1) + " 0 obj\n" + objs.at(i) + "\nendobj\n";
    }
    const qsizetype xref = out.size();
    // Entry 0 is the fixed head of the free list, so five objects give "0 6" here and /Size 6
    // below.
    out += "xref\n0 " + QByteArray::number(objs.size() + 1) + "\n0000000000 65535 f \n";
    // A table entry must be exactly 20 bytes: ten padded digits plus the ten characters that
    // follow, final space included.
    for (qsizetype o : offsets)
        out += QByteArray::number(o).rightJustified(10, '0') + " 00000 n \n";
    out += "trailer\n<< /Size " + QByteArray::number(objs.size() + 1) + " /Root 1 0 R" + trailer + " >>\nstartxref\n"
           + QByteArray::number(xref) + "\n%%EOF\n";
    return out;
}

} // namespace

QByteArray minimalPdf(const QString &title, const QString &author, QSize page)
{
    // FEFF marks the hex string as big-endian UTF-16. Each code unit becomes four digits, so "é"
    // adds 00E9.
    QByteArray utf16 = "FEFF";
    for (QChar c : title)
        utf16 += QByteArray::number(c.unicode(), 16).rightJustified(4, '0').toUpper();
    const QByteArray content = "0 0 1 rg 10 10 50 50 re f";
    // The position in this list is the object number that the "N 0 R" references use, so a new
    // object belongs at the end.
    const QList<QByteArray> objs{
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 " + QByteArray::number(page.width()) + ' '
            + QByteArray::number(page.height()) + "] /Contents 4 0 R >>",
        "<< /Length " + QByteArray::number(content.size()) + " >>\nstream\n" + content + "\nendstream",
        "<< /Title <" + utf16 + "> /Author (" + author.toLatin1()
            + ") /Creator (Tiny Writer) /Producer (Test Maker) /CreationDate (D:20240102030405Z) >>",
    };
    return assemblePdf(objs, " /Info 5 0 R");
}

bool makePdf(const QString &path, int pages, QSize page, const QString &title, const QString &author)
{
    const QString one = path + QStringLiteral(".one.pdf");
    QFile f(one);
    if (!f.open(QIODevice::WriteOnly) || f.write(minimalPdf(title, author, page)) < 0)
        return false;
    // Closing flushes the page to disk before qpdf opens it.
    f.close();
    QStringList list;
    // Page 1 is asked for once per wanted page: three pages give "1,1,1", and "." stands for the
    // input file itself.
    for (int i = 0; i < pages; ++i)
        list.append(QStringLiteral("1"));
    const bool ok = runProcess(QStringLiteral("/usr/bin/qpdf"),
                               {one, QStringLiteral("--pages"), QStringLiteral("."), list.join(','), QStringLiteral("--"), path})
                        .ok();
    QFile::remove(one);
    return ok;
}

bool makeNumberedPdf(const QString &path, int pages)
{
    // Slot 2 is held for the page tree, which can only be written once the numbers of its pages
    // are known.
    QList<QByteArray> objs{"<< /Type /Catalog /Pages 2 0 R >>", QByteArray()};
    QByteArray kids;
    for (int i = 0; i < pages; ++i) {
        // Each round adds a page and then its content, so pages get 3, 5, 7 and their contents 4,
        // 6, 8.
        const int page = int(objs.size()) + 1;
        const QByteArray content = "1 0 0 rg " + QByteArray::number(5 + i) + " 20 40 60 re f";
        kids += QByteArray::number(page) + " 0 R ";
        objs.append("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 100] /Contents " + QByteArray::number(page + 1)
                    + " 0 R >>");
        objs.append("<< /Length " + QByteArray::number(content.size()) + " >>\nstream\n" + content + "\nendstream");
    }
    objs[1] = "<< /Type /Pages /Kids [" + kids + "] /Count " + QByteArray::number(pages) + " >>";
    const QByteArray out = assemblePdf(objs, {});
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(out) == out.size();
}

bool makeCutLinearizedPdf(const QString &path, int pages)
{
    const QString whole = path + QStringLiteral(".whole"), linear = path + QStringLiteral(".linear");
    const bool made = makeNumberedPdf(whole, pages)
                      && runProcess(QStringLiteral("/usr/bin/qpdf"), {QStringLiteral("--linearize"), whole, linear}).ok();
    // A failed step leaves no bytes, so the search below finds nothing and returns false.
    const QByteArray bytes = made ? test::readFile(linear) : QByteArray();
    QFile::remove(whole);
    QFile::remove(linear);
    const qsizetype tree = bytes.indexOf("/Count " + QByteArray::number(pages) + " /Kids [");
    if (tree < 0)
        return false;
    // For 30 pages the matched text is 17 bytes long, so 23 bytes of the page list survive and its
    // bracket never closes.
    test::writeFile(path, bytes.left(tree + 40));
    return true;
}

bool encryptPdf(const QString &in, const QString &out, const QString &user, const QString &owner)
{
    return runProcess(QStringLiteral("/usr/bin/qpdf"),
                      {QStringLiteral("--encrypt"), user, owner, QStringLiteral("256"), QStringLiteral("--"), in, out})
        .ok();
}

bool makeSamplePdfs(const QString &dir)
{
    const QDir d(dir);
    test::writeFile(d.filePath(QStringLiteral("text.pdf")), "just some words\n");
    // The order matters: the encrypted copies are made from twelve.pdf and wide.pdf, and the first
    // failure stops the chain.
    return makePdf(d.filePath(QStringLiteral("twelve.pdf")), 12)
           && makePdf(d.filePath(QStringLiteral("wide.pdf")), 2, QSize(300, 150), QStringLiteral("Wide"),
                      QStringLiteral("Bo"))
           && encryptPdf(d.filePath(QStringLiteral("twelve.pdf")), d.filePath(QStringLiteral("user.pdf")),
                         QStringLiteral("user"), QStringLiteral("owner"))
           && encryptPdf(d.filePath(QStringLiteral("wide.pdf")), d.filePath(QStringLiteral("owner.pdf")), QString(),
                         QStringLiteral("owner"));
}

int pdfPages(const QString &path)
{
    const ProcResult r = runProcess(QStringLiteral("/usr/bin/pdfinfo"), {path});
    const QRegularExpressionMatch m =
        QRegularExpression(QStringLiteral("^Pages:\\s+(\\d+)"), QRegularExpression::MultilineOption).match(r.outText());
    // No "Pages:" line, as when pdfinfo fails, gives -1.
    return m.hasMatch() ? m.captured(1).toInt() : -1;
}

QList<QSize> pdfPageSizes(const QString &path)
{
    const int n = pdfPages(path);
    QList<QSize> sizes;
    if (n < 1)
        return sizes;
    // Given a page range, pdfinfo prints one size line per page instead of a single one.
    const ProcResult r = runProcess(QStringLiteral("/usr/bin/pdfinfo"),
                                    {QStringLiteral("-f"), QStringLiteral("1"), QStringLiteral("-l"), QString::number(n), path});
    const QRegularExpression re(QStringLiteral("^Page\\s+\\d+ size:\\s+([\\d.]+) x ([\\d.]+)"),
                                QRegularExpression::MultilineOption);
    for (auto it = re.globalMatch(r.outText()); it.hasNext();) {
        const QRegularExpressionMatch m = it.next();
        // Fractions are cut off, so 595.28 becomes 595.
        sizes.append(QSize(int(m.captured(1).toDouble()), int(m.captured(2).toDouble())));
    }
    return sizes;
}

QStringList entries(const QString &dir)
{
    // Hidden names are listed too, so a leftover temporary file shows up in a comparison.
    QStringList names = QDir(dir).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
    names.sort();
    return names;
}

} // namespace docfix
