#pragma once

// Miscellaneous tools: the Windows menu switch, a placeholder offered only in
// Windows builds.

#include <QString>

#include "modules/functions.h"
#include "products.h"
#include "widgets/tools/basePages.h"

// Defines the miscellaneous page classes; each registers when the running
// edition offers it and the platform supports it.
void loadMiscTools();

class Win11Menu : public ToolPage<Win11Menu, BaseSinglePage>
{
    Q_OBJECT
public:
    static inline const QList<const EditionClass *> category{&KaSuite::cls, &KaTool::cls};
    static constexpr bool support = WIN;
    static inline const QString name = QStringLiteral("Switch Windows 10/11 menu");
    static inline const QString description = QStringLiteral("Convert various image formats.");

    explicit Win11Menu(QObject *parent = nullptr);
    ~Win11Menu() override;

    bool doTask() override;
};
