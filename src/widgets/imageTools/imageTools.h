#pragma once

// The image tool pages, in module order: ImageMeta, ImageToPDF,
// ImageToAnimation, ImageConv, ImageCompression, ImageResize, ImageToIcon.

#include <QList>
#include <QPair>
#include <QSize>
#include <QString>
#include <QStringList>

#include <atomic>

#include "modules/functions.h"
#include "products.h"
#include "widgets/tools/basePages.h"
#include "widgets/tools/baseViewIcon.h"
#include "widgets/tools/baseViewList.h"
#include "widgets/tools/guarded.h"

class QCheckBox;
class QComboBox;
class QHBoxLayout;
class QIntValidator;
class QLabel;
class QLineEdit;
class QRadioButton;
class WMeta;

// Defines the image page classes this build carries, in module order; each
// registers when the running edition offers it. Call once, after APP
// exists.
void loadImageTools();

// Hooks and template shared by the image list and grid pages.
namespace imagepage {
// The profile's output folder, read now.
QString outputFolder();
// The image pages' record template: `base` with a thumbnail and the
// "resolution" key (QSize 0 x 0).
Item initItem(Item base);
// The image is its own cover; gives {"resolution": QSize} of the file.
OrderedMap getMeta(const ItemPtr &item);
// The item's "resolution" (0 x 0 when missing).
QSize resolution(const ItemPtr &item);
// List form: stem (before the last dot), extension upper case without the
// dot, size text, "<width> * <height>".
QStringList displayList(const ItemPtr &item);
// Grid form: the file name.
QStringList displayIcon(const ItemPtr &item);
// The stem, as the list form's first column.
QStringList searchList(const ItemPtr &item);
} // namespace imagepage

class ImageMeta : public ToolPage<ImageMeta, BaseMultiplePage>
{
    Q_OBJECT
public:
    static inline const QList<const EditionClass *> category{&KaSuite::cls, &KaImage::cls};
    static constexpr bool support = WIN || MAC || LINUX;
    static inline const QString name = QStringLiteral("Image Metadata");
    static inline const QString description =
        QStringLiteral("View or edit the metadata of jpg/png/webp/heic images, or view that of svg images.");
    static inline const QStringList inExts{".jpg", ".jpeg", ".png", ".svg", ".heic", ".webp"};
    static Item initItem() { return imagepage::initItem(BaseTool::initItem()); }

    explicit ImageMeta(QObject *parent = nullptr);
    ~ImageMeta() override;

    void setUI() override;
    // Click clear button(status area) to clear item(s)
    void clearUI() override;
    OrderedMap getMeta(const ItemPtr &item) override;
    // The condition for start task
    bool condition() override;
    // Set item UI in the task page
    void setItem() override;
    bool doTask() override;

    WMeta *wMeta = nullptr;

private:
    // GUI thread: records a successful write when its file is still shown.
    void foldWritten(const ItemPtr &shown, const OrderedMapT<QString> &written);
    // Taken at Start: the pending edits and the record they belong to.
    OrderedMapT<QString> m_taskWrites;
    ItemPtr m_taskShown;
};

class ImageToPDF : public ToolPage<ImageToPDF, BaseViewIcon>
{
    Q_OBJECT
public:
    static inline const QList<const EditionClass *> category{&KaSuite::cls, &KaImage::cls, &KaPDF::cls};
    static constexpr bool support = WIN || MAC || LINUX;
    static inline const QString name = QStringLiteral("Image to PDF");
    static inline const QString description = QStringLiteral("Convert images to one PDF file.");
    static inline const QStringList inExts{".jpg", ".jpeg", ".png", ".webp", ".heic"};
    static Item initItem() { return imagepage::initItem(BaseTool::initItem()); }

    explicit ImageToPDF(QObject *parent = nullptr);
    ~ImageToPDF() override;

    void setUI() override;
    OrderedMap getMeta(const ItemPtr &item) override;
    QStringList getDisplay(const ItemPtr &item) override;
    // Search text in the list
    QStringList searchList(const ItemPtr &item) override;
    bool doTask() override;
};

class ImageToAnimation : public ToolPage<ImageToAnimation, BaseViewIcon>
{
    Q_OBJECT
public:
    static inline const QList<const EditionClass *> category{&KaSuite::cls, &KaImage::cls};
    static constexpr bool support = WIN || MAC || LINUX;
    static inline const QString name = QStringLiteral("Images to GIF");
    static inline const QString description = QStringLiteral("Create GIFs in various formats for easy sharing.");
    static inline const QStringList inExts{".svg", ".jpg", ".jpeg", ".png", ".webp", ".heic"};
    static Item initItem() { return imagepage::initItem(BaseTool::initItem()); }

    explicit ImageToAnimation(QObject *parent = nullptr);
    ~ImageToAnimation() override;

    void setUI() override;
    OrderedMap getMeta(const ItemPtr &item) override;
    QStringList getDisplay(const ItemPtr &item) override;
    // Search text in the list
    QStringList searchList(const ItemPtr &item) override;
    bool doTask() override;
    // The condition for start task, set self.option for starting task
    bool condition() override;

    QLabel *labSize = nullptr;
    QHBoxLayout *laySize = nullptr;
    QLabel *labWidth = nullptr;
    QLineEdit *txtWidth = nullptr;
    QLabel *labHeight = nullptr;
    QLineEdit *txtHeight = nullptr;
    QIntValidator *validator = nullptr;
    QLabel *labDelay = nullptr;
    QLineEdit *txtDelay = nullptr;
    QLabel *labLoop = nullptr;
    QHBoxLayout *layLoop = nullptr;
    QRadioButton *radioInfinite = nullptr;
    QRadioButton *radioTimes = nullptr;
    QLineEdit *txtTimes = nullptr;
};

class ImageConv : public ToolPage<ImageConv, BaseViewList>
{
    Q_OBJECT
public:
    static inline const QList<const EditionClass *> category{&KaSuite::cls, &KaImage::cls};
    static constexpr bool support = WIN || MAC || LINUX;
    static inline const QString name = QStringLiteral("Convert Image");
    static inline const QString description = QStringLiteral("Convert various image formats.");
    static inline const QStringList inExts{".jpg", ".jpeg", ".png", ".webp", ".svg", ".ico", ".icns", ".heic",
                                                 ".gif", ".bmp", ".tif", ".tiff"};
    static inline const QStringList outExts{".jpg", ".png", ".webp", ".heic"};
    static Item initItem() { return imagepage::initItem(BaseViewList::initItem()); }

    explicit ImageConv(QObject *parent = nullptr);
    ~ImageConv() override;

    void setUI() override;
    OrderedMap getMeta(const ItemPtr &item) override;
    QStringList getDisplay(const ItemPtr &item) override;
    // Search text in the list
    QStringList searchList(const ItemPtr &item) override;
    bool doTask(const ItemPtr &item) override;

    QLabel *labFormat = nullptr;
    QComboBox *cboxFormat = nullptr;

public slots:
    void slotCboxFormatTextChanged(const QString &text);
    void setOutExt(const QString &ext);

private:
    // The format as the GUI thread last set it; each task reads it as it
    // starts.
    Guarded<QString> m_outExt;
};

class ImageCompression : public ToolPage<ImageCompression, BaseViewList>
{
    Q_OBJECT
public:
    static inline const QList<const EditionClass *> category{&KaSuite::cls, &KaImage::cls};
    static constexpr bool support = WIN || MAC || LINUX;
    static inline const QString name = QStringLiteral("Compress Image");
    static inline const QString description =
        QStringLiteral("Compress and optimize image to reduce image file size.");
    static inline const QStringList inExts{".jpg", ".jpeg", ".png", ".webp", ".ico", ".icns", ".heic"};
    static Item initItem() { return imagepage::initItem(BaseViewList::initItem()); }

    explicit ImageCompression(QObject *parent = nullptr);
    ~ImageCompression() override;

    void setUI() override;
    OrderedMap getMeta(const ItemPtr &item) override;
    QStringList getDisplay(const ItemPtr &item) override;
    // Search text in the list
    QStringList searchList(const ItemPtr &item) override;
    bool doTask(const ItemPtr &item) override;

    QLabel *labQuality = nullptr;
    QRadioButton *radioGeneral = nullptr;
    QRadioButton *radioLow = nullptr;
    QHBoxLayout *layQuality = nullptr;

private:
    // The level in force, kept current by the GUI thread for the workers.
    std::atomic<int> m_quality{75};
};

class ImageResize : public ToolPage<ImageResize, BaseViewList>
{
    Q_OBJECT
public:
    static inline const QList<const EditionClass *> category{&KaSuite::cls, &KaImage::cls};
    static constexpr bool support = WIN || MAC || LINUX;
    static inline const QString name = QStringLiteral("Resize Image");
    static inline const QString description = QStringLiteral("Resize image in BMP, GIF, JPEG, PNG, TIFF, etc.");
    static inline const QStringList inExts{".jpg", ".jpeg", ".png", ".webp", ".bmp", ".gif", ".tif", ".tiff"};
    static Item initItem() { return imagepage::initItem(BaseViewList::initItem()); }

    // The lock's ratio: width / height to two decimals, ties to even.
    static double roundRatio(qint64 width, qint64 height);

    explicit ImageResize(QObject *parent = nullptr);
    ~ImageResize() override;

    void changeRatio();
    void setUI() override;
    void itemsChanged() override;
    // Click clear button(status area) to clear item(s)
    void clearUI() override;
    OrderedMap getMeta(const ItemPtr &item) override;
    QStringList getDisplay(const ItemPtr &item) override;
    // Search text in the list
    QStringList searchList(const ItemPtr &item) override;
    bool doTask(const ItemPtr &item) override;
    // Width text changed
    void widthChanged(const QString &txt);
    // Height text changed
    void heightChanged(const QString &txt);
    void setOption();

    double sizeRatio = 0;
    QLabel *labWidth = nullptr;
    QLineEdit *txtWidth = nullptr;
    QLabel *labHeight = nullptr;
    QLineEdit *txtHeight = nullptr;
    QCheckBox *cboxRatio = nullptr;

    // The size one image gets: with the ratio kept, the width given (else
    // the height) and the other side from the image's own shape; else the
    // size given. `image` is the image's upright size (invalid: unknown).
    static QSize targetSize(QSize given, bool keepRatio, QSize image);

private:
    // width and height as the GUI thread last stored them.
    Guarded<QSize> m_size;
    // The ratio lock as the GUI thread last set it.
    std::atomic<bool> m_keepRatio{true};
};

class ImageToIcon : public ToolPage<ImageToIcon, BaseViewList>
{
    Q_OBJECT
public:
    static inline const QList<const EditionClass *> category{&KaSuite::cls, &KaImage::cls};
    static constexpr bool support = WIN || MAC || LINUX;
    static inline const QString name = QStringLiteral("Image to Icon");
    static inline const QString description = QStringLiteral("Convert image to icon format, such as ico, icns.");
    static inline const QStringList inExts{".jpg", ".jpeg", ".png", ".webp", ".bmp", ".gif", ".tif", ".tiff", ".heic"};
    static inline const QStringList outExts{".ico", ".icns"};
    static Item initItem() { return imagepage::initItem(BaseViewList::initItem()); }
    // Size label to edge length, in table order.
    static inline const QList<QPair<QString, int>> iconSizes{
        {"16x16", 16},   {"32x32", 32},   {"48x48", 48},     {"64x64", 64},
        {"128x128", 128}, {"256x256", 256}, {"512x512", 512}, {"1024x1024", 1024}};

    explicit ImageToIcon(QObject *parent = nullptr);
    ~ImageToIcon() override;

    void setUI() override;
    // Click clear button(status area) to clear item(s)
    void clearUI() override;
    OrderedMap getMeta(const ItemPtr &item) override;
    QStringList getDisplay(const ItemPtr &item) override;
    // Search text in the list
    QStringList searchList(const ItemPtr &item) override;
    bool doTask(const ItemPtr &item) override;
    // The condition for start task, set self.option for starting task
    bool condition() override;

    QLabel *labSize = nullptr;
    QComboBox *cboxSize = nullptr;
    QLabel *labDPI = nullptr;
    QLineEdit *txtDPI = nullptr;
    QLabel *labFormat = nullptr;
    QComboBox *cboxFormat = nullptr;
};
