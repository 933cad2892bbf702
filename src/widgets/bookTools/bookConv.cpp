/*
 * Converts books and documents to MOBI and shows them in a searchable list. getMeta() refuses an
 * unreadable book by throwing, and otherwise returns the metadata whose keys the row and search
 * texts look up. doTask() reserves an output name, ties it to the record and reports progress for
 * that record.
 */
#include "widgets/bookTools/bookTools.h"

#include "modules/books.h"
#include "modules/core/pyutil.h"

#include <stdexcept>

namespace {
QString text(const ItemPtr &item, const QString &key)
{
    // A missing key gives an empty text, so a book without an author still gets a full row.
    return item->meta.value(key).toString();
}
} // namespace

void loadBookTools()
{
    BaseTool::define<BookConv>();
}

BookConv::BookConv(QObject *parent)
    : ToolPage(parent)
{
    setUI();
}

BookConv::~BookConv()
{
    // The progress callback in doTask() captures this page, so workers must end before it is
    // destroyed.
    waitForThreads();
}

OrderedMap BookConv::getMeta(const ItemPtr &item)
{
    // A file that is no book of its kind is refused here, in words.
    if (const QString why = bookUnreadable(item->inPath); !why.isEmpty())
        throw std::runtime_error(why.toStdString());
    const BookInfo info = getBookMeta(item->inPath, item->getCover());
    OrderedMap meta;
    for (const QString &key : info.keys())
        meta.insert(key, info.value(key));
    return meta;
}

QStringList BookConv::getDisplay(const ItemPtr &item)
{
    return {text(item, QStringLiteral("title")), text(item, QStringLiteral("author")),
            text(item, QStringLiteral("publisher")), formatBytes(item->size)};
}

QStringList BookConv::searchList(const ItemPtr &item)
{
    return {text(item, QStringLiteral("title")), text(item, QStringLiteral("author"))};
}

bool BookConv::doTask(const ItemPtr &item)
{
    const QString folder = PROFILE ? PROFILE->value(QStringLiteral("outputPath")).toString() : QString();
    // Reserved while the conversion runs, so two books of one stem never
    // share an output.
    const NameReservation out(genUniqueFileName(joinPath(folder, py::stem(item->inPath) + QStringLiteral(".mobi"))));
    out.showOn(item);
    // The record itself serves as the progress key, so the callback can hand it straight to
    // progress().
    return convertBook<ItemPtr>(item->inPath, out.path(), item,
                                [this](const ItemPtr &key, int value) { progress(key, value); });
}
