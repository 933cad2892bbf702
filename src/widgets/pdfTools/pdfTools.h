/*
 * Declares two tool pages as compile-time facts plus overrides. Each class passes itself to
 * ToolPage as a template argument, so the shared base can read its static members (category,
 * support, name, extensions, task type) without an instance. PDFToImage also carries form widgets
 * for a page range, a resolution and a format; PDFMerge declares no widgets and overrides getMeta,
 * getDisplay and doTask.
 */
#pragma once

// The PDF tool pages: render a document's pages to images, merge documents.

#include <QString>
#include <QStringList>

#include "modules/functions.h"
#include "products.h"
#include "widgets/tools/basePages.h"
#include "widgets/tools/baseViewList.h"

// Pointer members need only these names; code that uses the widgets must include the real headers.
class QComboBox;
class QLabel;
class QLineEdit;
class QRadioButton;
class WMeta;

// Defines the PDF page classes; each registers when the running edition
// offers it. Call once, after APP exists.
void loadPdfTools();

class PDFToImage : public ToolPage<PDFToImage, BaseMultiplePage>
{
    Q_OBJECT
public:
    // Holds addresses, so it does not depend on the edition objects being constructed first.
    // ToolSet tests an edition by comparing such pointers.
    static inline const QList<const EditionClass *> category{&KaSuite::cls, &KaPDF::cls, &KaImage::cls};
    static constexpr bool support = WIN || MAC || LINUX;
    // inline gives one shared object however many sources include this header.
    static inline const QString name = QStringLiteral("PDF to Image");
    static inline const QString description = QStringLiteral("Extract and convert PDF to images.");
    static inline const QStringList inExts{".pdf"};
    static inline const QStringList outExts{".jpeg", ".png"};
    static constexpr TaskType taskType = TaskType::singleProgress;

    explicit PDFToImage(QObject *parent = nullptr);
    ~PDFToImage() override;

    void setUI() override;
    void clearUI() override;
    OrderedMap getMeta(const ItemPtr &item) override;
    bool condition() override;
    void setItem() override;
    bool doTask() override;

private:
    void clearFields();
    // Forgets the file shown, keeping the choices; GUI thread.
    void dropItem();

public:
    // The form widgets are null until assigned, so nothing may use them before that.
    QRadioButton *radioAll = nullptr;
    QRadioButton *radioPage = nullptr;
    QLabel *labFrom = nullptr;
    QLineEdit *txtFrom = nullptr;
    QLabel *labTo = nullptr;
    QLineEdit *txtTo = nullptr;
    QLabel *labResolution = nullptr;
    QLineEdit *txtResolution = nullptr;
    QLabel *labFormat = nullptr;
    QComboBox *cboxFormat = nullptr;
    WMeta *wMeta = nullptr;
};

class PDFMerge : public ToolPage<PDFMerge, BaseViewList>
{
    Q_OBJECT
public:
    // Unlike PDFToImage, not offered under KaImage.
    static inline const QList<const EditionClass *> category{&KaSuite::cls, &KaPDF::cls};
    static constexpr bool support = WIN || MAC || LINUX;
    static inline const QString name = QStringLiteral("Merge PDF");
    static inline const QString description = QStringLiteral("Merge multiple PDF files into one PDF file.");
    static inline const QStringList inExts{".pdf"};
    static constexpr TaskType taskType = TaskType::singleProgress;

    explicit PDFMerge(QObject *parent = nullptr);
    ~PDFMerge() override;

    OrderedMap getMeta(const ItemPtr &item) override;
    QStringList getDisplay(const ItemPtr &item) override;
    bool doTask() override;
};
