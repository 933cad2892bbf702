#pragma once

// The e-book tool page: converts books and documents to MOBI.

#include <QString>
#include <QStringList>

#include "modules/functions.h"
#include "products.h"
#include "widgets/tools/baseViewList.h"

// Defines the e-book page class; it registers when the running edition
// offers it. Call once, after APP exists.
void loadBookTools();

class BookConv : public ToolPage<BookConv, BaseViewList>
{
    Q_OBJECT
public:
    static inline const QList<const EditionClass *> category{&KaSuite::cls, &KaBook::cls};
    static constexpr bool support = WIN || MAC || LINUX;
    static inline const QString name = QStringLiteral("Convert Book");
    static inline const QString description = QStringLiteral("Convert various book formats.");
    static inline const QStringList inExts{".epub", ".mobi", ".azw3", ".pdf", ".txt", ".docx"};
    static Item initItem()
    {
        Item it = BaseViewList::initItem();
        it.hasThumbnail = true;
        it.hasProgress = true;
        return it;
    }

    explicit BookConv(QObject *parent = nullptr);
    ~BookConv() override;

    OrderedMap getMeta(const ItemPtr &item) override;
    QStringList getDisplay(const ItemPtr &item) override;
    QStringList searchList(const ItemPtr &item) override;
    bool doTask(const ItemPtr &item) override;
};
