/*
 * Declares five image pages and the imagepage functions they lean on. The PDF, animation,
 * compression and icon pages forward getMeta() and their display and search texts to those
 * functions, so a change there reaches all four. The metadata page has its own getMeta(), since it
 * fills an editor instead of a list. Pages that make one result from many pictures override
 * doTask() without a record; compression and icons handle one record per call.
 */
#pragma once

// The image pages that compress, make icons, PDF documents and animations,
// and edit image metadata.

#include <QString>
#include <QStringList>

#include <atomic>

#include "modules/functions.h"
#include "products.h"
#include "widgets/tools/basePages.h"
#include "widgets/tools/baseViewIcon.h"
#include "widgets/tools/baseViewList.h"

// Pointers to these types are all the classes below need; the source files include the full
// headers.
class QComboBox;
class QIntValidator;
class QLabel;
class QLineEdit;
class QRadioButton;
class WMeta;

// Defines the page classes of this file in module order; each registers
// when the running edition offers it. Call once, after APP and PROFILE exist.
void loadImagePages();

// Hooks the image list and grid pages share.
namespace imagepage {
// The profile's output folder, read now.
QString outputFolder();
// Sets the record's cover to its own file and measures it.
OrderedMap getMeta(const ItemPtr &item);
// Task-row texts: name without extension, extension (upper case), size,
// "width * height".
QStringList listDisplay(const ItemPtr &item);
// Grid text: the file name.
QStringList iconDisplay(const ItemPtr &item);
// Search text: the file name without extension.
QStringList searchList(const ItemPtr &item);
// The page template: hasThumbnail on, resolution (0, 0).
Item withImageKeys(Item item);
} // namespace imagepage


// A macro because each page class needs a static member of its own. The semicolon is part of it,
// so the uses carry none, and it is undefined at the end of the header to keep it from leaking
// into includers.
#define KA_IMAGE_SUPPORT static constexpr bool support = WIN || MAC || LINUX;

// Shows and edits the tags of one picture. Edits collect in wMeta, condition() copies them,
// doTask() writes them to the file, and foldWritten() then updates the editor.
class ImageMeta : public ToolPage<ImageMeta, BaseMultiplePage>
{
    Q_OBJECT
public:
    static inline const QList<const EditionClass *> category{&KaSuite::cls, &KaImage::cls};
    KA_IMAGE_SUPPORT
    static inline const QString name = QStringLiteral("Image Metadata");
    static inline const QString description =
        QStringLiteral("View or edit various image files metadata, such as jpg/png/webp/heic, etc.");
    static inline const QStringList inExts{".jpg", ".jpeg", ".png", ".webp", ".svg", ".heic"};
    // Starts from the BaseTool template, as the PDF and animation pages do; the two list pages
    // start from that of BaseViewList.
    static Item initItem() { return imagepage::withImageKeys(BaseTool::initItem()); }

    explicit ImageMeta(QObject *parent = nullptr);
    ~ImageMeta() override;

    void setUI() override;
    void clearUI() override;
    // Returns an empty map and puts the tags in the record's editMeta, so a tag cannot overwrite a
    // record key. For a picture Qt cannot read, it sets a decoded preview as the cover.
    OrderedMap getMeta(const ItemPtr &item) override;
    // Returns false when there are no pending edits; otherwise it copies the edits and the shown
    // record.
    bool condition() override;
    void setItem() override;
    bool doTask() override;

    // Null until the constructor creates it; setUI() checks for that, while clearUI() and
    // condition() need it to exist.
    WMeta *wMeta = nullptr;

private:
    // Queued by doTask() after a successful write. It does nothing if the page or the editor shows
    // another record by then, so the edits never land on the wrong file.
    void foldWritten(const ItemPtr &shown, const OrderedMapT<QString> &written);
    // A copy, so edits typed during the write do not change what is written.
    OrderedMapT<QString> m_taskWrites;
    // The record shown at the start, compared by pointer in foldWritten().
    ItemPtr m_taskShown;
};

// Puts the pictures of the grid into one PDF file.
class ImageToPDF : public ToolPage<ImageToPDF, BaseViewIcon>
{
    Q_OBJECT
public:
    // The one page here that is also listed for KaPDF.
    static inline const QList<const EditionClass *> category{&KaSuite::cls, &KaImage::cls, &KaPDF::cls};
    KA_IMAGE_SUPPORT
    static inline const QString name = QStringLiteral("Image to PDF");
    static inline const QString description = QStringLiteral("Convert images to one PDF file.");
    static inline const QStringList inExts{".jpg", ".jpeg", ".png", ".webp", ".heic"};
    static Item initItem() { return imagepage::withImageKeys(BaseTool::initItem()); }

    explicit ImageToPDF(QObject *parent = nullptr);
    ~ImageToPDF() override;

    OrderedMap getMeta(const ItemPtr &item) override { return imagepage::getMeta(item); }
    // A grid cell has room for one text, the file name; the list pages use listDisplay() with
    // four.
    QStringList getDisplay(const ItemPtr &item) override { return imagepage::iconDisplay(item); }
    QStringList searchList(const ItemPtr &item) override { return imagepage::searchList(item); }
    // Takes no record, because the whole grid makes a single document.
    bool doTask() override;
};

// Builds one animation from the pictures of the grid, with size, delay and loop settings.
class ImageToAnimation : public ToolPage<ImageToAnimation, BaseViewIcon>
{
    Q_OBJECT
public:
    static inline const QList<const EditionClass *> category{&KaSuite::cls, &KaImage::cls};
    KA_IMAGE_SUPPORT
    static inline const QString name = QStringLiteral("Images to GIF");
    static inline const QString description = QStringLiteral("Create GIFs in various formats for easy sharing.");
    // The same formats as the PDF page, plus .svg.
    static inline const QStringList inExts{".svg", ".jpg", ".jpeg", ".png", ".webp", ".heic"};
    static Item initItem() { return imagepage::withImageKeys(BaseTool::initItem()); }

    explicit ImageToAnimation(QObject *parent = nullptr);
    ~ImageToAnimation() override;

    void setUI() override;
    bool condition() override;
    OrderedMap getMeta(const ItemPtr &item) override { return imagepage::getMeta(item); }
    QStringList getDisplay(const ItemPtr &item) override { return imagepage::iconDisplay(item); }
    QStringList searchList(const ItemPtr &item) override { return imagepage::searchList(item); }
    // Without a record, as in ImageToPDF: the pictures are frames of one result.
    bool doTask() override;

    QLabel *labSize = nullptr;
    QLabel *labWidth = nullptr;
    QLineEdit *txtWidth = nullptr;
    QLabel *labHeight = nullptr;
    QLineEdit *txtHeight = nullptr;
    QLabel *labDelay = nullptr;
    QLineEdit *txtDelay = nullptr;
    QLabel *labLoop = nullptr;
    QRadioButton *radioInfinite = nullptr;
    QRadioButton *radioTimes = nullptr;
    QLineEdit *txtTimes = nullptr;
    QIntValidator *validator = nullptr;
};

// Reduces the file size of pictures, one record per doTask() call, at the quality held in
// m_quality.
class ImageCompression : public ToolPage<ImageCompression, BaseViewList>
{
    Q_OBJECT
public:
    static inline const QList<const EditionClass *> category{&KaSuite::cls, &KaImage::cls};
    KA_IMAGE_SUPPORT
    static inline const QString name = QStringLiteral("Compress Image");
    static inline const QString description =
        QStringLiteral("Compress and optimize image to reduce image file size.");
    static inline const QStringList inExts{".jpg", ".jpeg", ".png", ".webp", ".ico", ".icns", ".heic"};
    // withImageKeys() works on the list template, so the base settings stay and the thumbnail flag
    // and resolution are added.
    static Item initItem() { return imagepage::withImageKeys(BaseViewList::initItem()); }

    explicit ImageCompression(QObject *parent = nullptr);
    ~ImageCompression() override;

    void setUI() override;
    OrderedMap getMeta(const ItemPtr &item) override { return imagepage::getMeta(item); }
    QStringList getDisplay(const ItemPtr &item) override { return imagepage::listDisplay(item); }
    QStringList searchList(const ItemPtr &item) override { return imagepage::searchList(item); }
    // Runs on worker threads, so it reads m_quality and not the radio buttons.
    bool doTask(const ItemPtr &item) override;

    QLabel *labQuality = nullptr;
    QRadioButton *radioGeneral = nullptr;
    QRadioButton *radioLow = nullptr;

private:
    // The choice in force, kept current by the GUI thread for the workers.
    std::atomic<int> m_quality{75};
};

// Turns pictures into icon files, one record per doTask() call, with size, DPI and format chosen
// on the page.
class ImageToIcon : public ToolPage<ImageToIcon, BaseViewList>
{
    Q_OBJECT
public:
    static inline const QList<const EditionClass *> category{&KaSuite::cls, &KaImage::cls};
    KA_IMAGE_SUPPORT
    static inline const QString name = QStringLiteral("Image to Icon");
    static inline const QString description = QStringLiteral("Convert image to icon format, such as ico, icns.");
    static inline const QStringList inExts{".jpg", ".jpeg", ".png", ".webp", ".bmp", ".gif", ".tiff", ".heic"};
    // Neither format is in inExts, so an icon made here cannot be fed back in as a source.
    static inline const QStringList outExts{".ico", ".icns"};
    // Size texts of the size box and their pixel sizes, in order.
    static inline const QList<std::pair<QString, int>> iconSizes{
        {"16x16", 16},   {"32x32", 32},   {"48x48", 48},   {"64x64", 64},
        {"128x128", 128}, {"256x256", 256}, {"512x512", 512}, {"1024x1024", 1024}};
    static Item initItem() { return imagepage::withImageKeys(BaseViewList::initItem()); }

    explicit ImageToIcon(QObject *parent = nullptr);
    ~ImageToIcon() override;

    void setUI() override;
    bool condition() override;
    OrderedMap getMeta(const ItemPtr &item) override { return imagepage::getMeta(item); }
    QStringList getDisplay(const ItemPtr &item) override { return imagepage::listDisplay(item); }
    QStringList searchList(const ItemPtr &item) override { return imagepage::searchList(item); }
    bool doTask(const ItemPtr &item) override;

    QLabel *labSize = nullptr;
    // iconSizes links its texts to pixels: "48x48" stands for 48.
    QComboBox *cboxSize = nullptr;
    QLabel *labDPI = nullptr;
    QLineEdit *txtDPI = nullptr;
    QLabel *labFormat = nullptr;
    QComboBox *cboxFormat = nullptr;
};

#undef KA_IMAGE_SUPPORT
