/*
 * Declares the five audio pages and the helpers they share. A page gives its name, formats and
 * editions as static members and its behaviour as overrides, where getMeta() reads a file into
 * metadata and doTask() does the work. The metadata and split pages build on BaseMultiplePage and
 * keep the settings of a run in m_task members, apart from the widgets. Merging, compression and
 * conversion build on BaseViewList and show their records as rows. Compression and conversion take
 * the record as an argument of doTask() and keep the user's choice in a Guarded member.
 */
#pragma once

// The audio tool pages: convert, compress, merge, split and tag audio files.

#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

#include "modules/functions.h"
#include "modules/media.h"
#include "products.h"
#include "widgets/tools/basePages.h"
#include "widgets/tools/baseViewList.h"
#include "widgets/tools/guarded.h"
#include "widgets/tools/splitPlan.h"
#include "widgets/tools/timeRange.h"
#include "widgets/ui/formatBox.h"

// The classes below hold pointers to these types, so the names are enough here. A source file that
// calls their methods has to include the real headers.
class QBoxLayout;
class QComboBox;
class QLabel;
class QLineEdit;
class QRadioButton;
class QTimeEdit;
class WMeta;

// Defines the audio page classes, in the order AudioMeta, AudioSplit,
// AudioMerge, AudioCompression, AudioConv; each registers when the running
// edition offers it. Call once, after APP exists.
void loadAudioTools();

namespace audiopage {
// The profile's output folder, read now.
QString outputFolder();
// A text key of the record's metadata ("" when missing).
QString metaText(const ItemPtr &item, const QString &key);
// Row texts of the audio list pages: title, author, duration, size.
QStringList display(const ItemPtr &item);
// The reader of the audio pages: one ffmpeg run gives the metadata (returned),
// the cover (to the record's cover path) and the record's streams.
OrderedMap readMeta(const ItemPtr &item);
} // namespace audiopage

// Edits the tags of the shown file. The class passes itself to ToolPage, which lets the template
// reach the static members below without an object.
class AudioMeta : public ToolPage<AudioMeta, BaseMultiplePage>
{
    Q_OBJECT
public:
    // Holds addresses, not copies, so it does not matter whether the edition objects are
    // constructed before or after this list.
    static inline const QList<const EditionClass *> category{&KaSuite::cls, &KaAudio::cls};
    static constexpr bool support = WIN || MAC || LINUX;
    static inline const QString name = QStringLiteral("Audio Metadata");
    static inline const QString description =
        QStringLiteral("View, edit audio metadata for MP3, WAV, AAC, and more.");
    static inline const QStringList inExts{".mp3", ".wav", ".aac", ".m4a", ".flac", ".ogg", ".m4b"};
    // Static, so it hides the base version instead of overriding it, and has to call it to keep
    // the base defaults. The other four audio pages also turn on hasProgress; this one leaves it
    // as the base set it.
    static Item initItem()
    {
        Item it = BaseMultiplePage::initItem();
        it.hasThumbnail = true;
        return it;
    }

    explicit AudioMeta(QObject *parent = nullptr);
    ~AudioMeta() override;

    void setUI() override;
    void clearUI() override;
    OrderedMap getMeta(const ItemPtr &item) override;
    bool condition() override;
    void setItem() override;
    bool doTask() override;

    WMeta *wMeta = nullptr;

private:
    // GUI thread: records a successful write when its file is still shown.
    void foldWritten(const ItemPtr &shown, const OrderedMapT<QString> &written);

    // Taken at Start: the pending edits and the record they belong to.
    OrderedMapT<QString> m_taskWrites;
    // Kept with the edits because another file may be on show when the write ends, and
    // foldWritten() has to tell the two apart.
    ItemPtr m_taskShown;
};

// Splits one file by fixed duration, equal parts, chapters or a time range. The form is read
// through currentPlan() before the run, and the task uses the stored plan.
class AudioSplit : public ToolPage<AudioSplit, BaseMultiplePage>
{
    Q_OBJECT
public:
    using TimeRange = ::TimeRange;

    static inline const QList<const EditionClass *> category{&KaSuite::cls, &KaAudio::cls};
    static constexpr bool support = WIN || MAC || LINUX;
    static inline const QString name = QStringLiteral("Split Audio");
    static inline const QString description =
        QStringLiteral("Easily split and trim audio files with precision, perfect for creating custom "
                       "tracks or isolating specific sections.");
    static inline const QStringList inExts{".mp3", ".wav", ".aac", ".m4a", ".flac", ".ogg", ".m4b"};
    // Goes with the doTask() that takes no record: the split reports one percentage for the whole
    // run through setProgress().
    static constexpr TaskType taskType = TaskType::singleProgress;
    static Item initItem()
    {
        Item it = BaseMultiplePage::initItem();
        it.hasThumbnail = true;
        it.hasProgress = true;
        return it;
    }

    using Plan = SplitPlan;

    explicit AudioSplit(QObject *parent = nullptr);
    ~AudioSplit() override;

    void setUI() override;
    void clearUI() override;
    // Besides returning the metadata, fills the record's editMeta with the rows for the editor.
    OrderedMap getMeta(const ItemPtr &item) override;
    bool condition() override;
    void setItem() override;
    bool doTask() override;

    // Reads the widgets, so call it on the GUI thread; a task uses m_taskPlan instead.
    Plan currentPlan() const;

    QRadioButton *radioFixed = nullptr;
    QTimeEdit *timeFixed = nullptr;
    QRadioButton *radioEqual = nullptr;
    QLineEdit *txtEqual = nullptr;
    QRadioButton *radioChapters = nullptr;
    QRadioButton *radioRange = nullptr;
    TimeRange *timeRange = nullptr;
    // The null start value matters: setUI() tests it to see whether the form has been built.
    WMeta *wMeta = nullptr;

private:
    // Written by condition() and read by doTask(), so changing the form during a run does not
    // alter the split in progress.
    Plan m_taskPlan;
};

// Joins the listed files into one output. Its doTask() therefore takes no record, while
// compression and conversion get one record per call.
class AudioMerge : public ToolPage<AudioMerge, BaseViewList>
{
    Q_OBJECT
public:
    static inline const QList<const EditionClass *> category{&KaSuite::cls, &KaAudio::cls};
    static constexpr bool support = WIN || MAC || LINUX;
    static inline const QString name = QStringLiteral("Merge Audio");
    static inline const QString description =
        QStringLiteral("Merge multiple audio files into one seamlessly, supporting common formats with fast "
                       "processing and high-quality output.");
    static inline const QStringList inExts{".mp3", ".wav", ".aac", ".m4a", ".flac", ".ogg"};
    // Narrower than the input list: .aac, .m4a and .ogg files can be merged but are not offered as
    // the result.
    static inline const QStringList outExts{".mp3", ".wav", ".flac"};
    static constexpr TaskType taskType = TaskType::singleProgress;
    static Item initItem()
    {
        // The base template comes first; the two flags are then switched on in that copy.
        Item it = BaseViewList::initItem();
        it.hasThumbnail = true;
        it.hasProgress = true;
        return it;
    }

    explicit AudioMerge(QObject *parent = nullptr);
    ~AudioMerge() override;

    void setUI() override;
    OrderedMap getMeta(const ItemPtr &item) override;
    QStringList getDisplay(const ItemPtr &item) override;
    QStringList searchList(const ItemPtr &item) override;
    bool doTask() override;

    QLabel *labFormat = nullptr;
    QComboBox *cboxFormat = nullptr;

public slots:
    void slotCboxFormatTextChanged(const QString &text);
    void setOutExt(const QString &ext);
};

// Makes audio files smaller, one record per doTask() call, at one of three quality levels.
class AudioCompression : public ToolPage<AudioCompression, BaseViewList>
{
    Q_OBJECT
public:
    static inline const QList<const EditionClass *> category{&KaSuite::cls, &KaAudio::cls};
    static constexpr bool support = WIN || MAC || LINUX;
    static inline const QString name = QStringLiteral("Compress Audio");
    static inline const QString description =
        QStringLiteral("Compress and optimize audio to reduce audio file size.");
    static inline const QStringList inExts{".mp3", ".flac", ".wav"};
    static Item initItem()
    {
        Item it = BaseViewList::initItem();
        it.hasThumbnail = true;
        it.hasProgress = true;
        return it;
    }

    explicit AudioCompression(QObject *parent = nullptr);
    ~AudioCompression() override;

    void setUI() override;
    OrderedMap getMeta(const ItemPtr &item) override;
    QStringList getDisplay(const ItemPtr &item) override;
    QStringList searchList(const ItemPtr &item) override;
    bool doTask(const ItemPtr &item) override;

    // The quality code the checked button stands for: "0", "5" or "9".
    QString checkedQuality() const;

    QLabel *labQuality = nullptr;
    QRadioButton *radioHigh = nullptr;
    QRadioButton *radioMedium = nullptr;
    QRadioButton *radioLow = nullptr;

private:
    // A copy of the choice that a task can read without touching the buttons. It starts at "5",
    // one of the three codes checkedQuality() can return.
    Guarded<QString> m_quality{QStringLiteral("5")};
};

// Converts files to the format chosen in the combo box, one record per doTask() call.
class AudioConv : public ToolPage<AudioConv, BaseViewList>
{
    Q_OBJECT
public:
    static inline const QList<const EditionClass *> category{&KaSuite::cls, &KaAudio::cls};
    static constexpr bool support = WIN || MAC || LINUX;
    static inline const QString name = QStringLiteral("Convert Audio");
    static inline const QString description =
        QStringLiteral("Supports a wide range of audio formats, allowing files to be converted between MP3, "
                       "WAV, FLAC, and more.");
    // .mp4 and .m4b are accepted here but are missing from outExts, so they can be converted from
    // and not to.
    static inline const QStringList inExts{".mp3", ".wav", ".aac", ".flac", ".ogg", ".mp4", ".m4a", ".m4b"};
    static inline const QStringList outExts{".mp3", ".wav", ".aac", ".flac", ".ogg", ".m4a"};
    static Item initItem()
    {
        Item it = BaseViewList::initItem();
        it.hasThumbnail = true;
        it.hasProgress = true;
        return it;
    }

    explicit AudioConv(QObject *parent = nullptr);
    ~AudioConv() override;

    void setUI() override;
    OrderedMap getMeta(const ItemPtr &item) override;
    QStringList getDisplay(const ItemPtr &item) override;
    QStringList searchList(const ItemPtr &item) override;
    bool doTask(const ItemPtr &item) override;

    QLabel *labFormat = nullptr;
    QComboBox *cboxFormat = nullptr;

public slots:
    void cboxFormatTextChanged(const QString &text);
    void setOutExt(const QString &ext);

private:
    // Has no start value here, unlike m_quality, so a format has to be set before a task uses it.
    Guarded<QString> m_outExt;
};
