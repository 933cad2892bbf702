// Editions of the suite and the encrypted settings profile.
#pragma once

#include "modules/functions.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QVariant>

#include <memory>
#include <utility>
#include <vector>

#ifndef KA_API_LINK
#define KA_API_LINK "http://127.0.0.1/api/"
#endif
#ifndef KA_SITE
#define KA_SITE "https://example.org/"
#endif
#ifndef KA_CONTACT
#define KA_CONTACT "support@example.org"
#endif

class Base;

// Class-level data of one edition class. Each edition class has exactly one
// instance (`KaAudio::cls`, ...); edition classes are held in lists and
// compared by the address of that instance.
struct EditionClass
{
    const char *key;        // the class name, also the edition key
    const char *doc;
    const char *ver;
    const char *title;
    QString (*iconPath)();  // icon resource path
    int pidWin;
    int pidMac;
    const char *linkPath;   // appended to Base::website
    std::unique_ptr<Base> (*create)();

    // Product number for the given platform flags: Windows, macOS, else 0.
    static constexpr int pidFor(const EditionClass &c, bool win, bool mac)
    {
        return win ? c.pidWin : (mac ? c.pidMac : 0);
    }
    int pid() const { return pidFor(*this, WIN, MAC); }
    QString productLink() const;
};

// Define the base product class, all products are derived from the class.
class Base
{
public:
    // Platform number: 1 on Windows, 2 on macOS, else 3.
    static constexpr int platFor(bool win, bool mac) { return win ? 1 : (mac ? 2 : 3); }
    static const int plat;

    static QString website() { return QStringLiteral(KA_SITE); }
    static QString apiLink() { return QStringLiteral(KA_API_LINK); }
    static QString contact() { return QStringLiteral(KA_CONTACT); }

    virtual ~Base() = default;
    Base(const Base &) = delete;
    Base &operator=(const Base &) = delete;

    // The edition class of this object.
    const EditionClass &editionClass() const { return *m_cls; }
    QString key() const { return QString::fromLatin1(m_cls->key); }
    QString ver() const { return QString::fromLatin1(m_cls->ver); }
    QString title() const { return QString::fromUtf8(m_cls->title); }
    QString productName() const { return title(); }
    QString icon() const { return m_cls->iconPath(); }
    int pid() const { return m_cls->pid(); }
    QString productLink() const { return m_cls->productLink(); }

    // Folders, computed on every read, never cached.
    QString profilePath() const;
    QString outputPath() const;
    QString profile() const;
    QString thumbnailPath() const;
    QString logPath() const;

protected:
    // Makes the profile, output, thumbnail and log folders where nothing
    // exists yet; the first failure is logged and ends the creation.
    explicit Base(const EditionClass &cls);

private:
    const EditionClass *m_cls;
};

inline constexpr int Base::plat = Base::platFor(WIN, MAC);

// Joins two path parts with "/", adding none when the first is empty or
// already ends in a separator.
QString joinPath(const QString &first, const QString &second);

#define KA_EDITION(Name)                                                   \
    class Name final : public Base                                         \
    {                                                                      \
    public:                                                                \
        static const EditionClass cls;                                     \
        Name() : Base(cls) {}                                              \
    };

KA_EDITION(KaSuite)
KA_EDITION(KaImage)
KA_EDITION(KaAudio)
KA_EDITION(KaVideo)
KA_EDITION(KaBook)
KA_EDITION(KaPDF)
KA_EDITION(KaTool)

#undef KA_EDITION

// The seven edition classes in table order.
const QList<const EditionClass *> &editionClasses();

// Constructs the first edition whose key equals `key` exactly; null when
// none does.
std::unique_ptr<Base> createEdition(const QString &key);

// ---- settings profile ---------------------------------------------------

// AES-256 in CFB mode with 8-bit segments. `key` must be 32 bytes and `iv`
// 16 bytes; throws std::runtime_error otherwise or when the cipher fails.
QByteArray aesCfb8Encrypt(const QByteArray &data, const QByteArray &key, const QByteArray &iv);
QByteArray aesCfb8Decrypt(const QByteArray &data, const QByteArray &key, const QByteArray &iv);

// The user's lasting settings of an edition, mirrored into the encrypted
// file `product.profile()`. Values are JSON values seen as QVariant (text,
// number, bool, null, lists, maps). Every write saves the whole file. Safe to
// use from several threads.
class Profile
{
public:
    using Defaults = std::vector<std::pair<QString, QVariant>>;

    // Loads the file into the defaults (known keys only) and saves at once.
    // Never fails towards the caller; failures are logged.
    Profile(const Base &product, const Defaults &conf_data);
    ~Profile();
    Profile(const Profile &) = delete;
    Profile &operator=(const Profile &) = delete;

    // Value stored under `key`; throws std::out_of_range for an unknown key.
    QVariant value(const QString &key) const;
    bool contains(const QString &key) const;
    QStringList keys() const;
    // Stores `value` under `key` (added when new) and saves.
    void setValue(const QString &key, const QVariant &value);
    // Writes the whole mapping to the file; a failure is logged.
    void save();
    // Printable form of the mapping, for diagnostics.
    QString toString() const;

    // The JSON text written for the current mapping (before encryption).
    QByteArray plainText() const;

private:
    struct Data;
    std::unique_ptr<Data> d;
};

// The running edition and its settings profile; set once at start-up.
extern std::unique_ptr<Base> APP;
extern std::unique_ptr<Profile> PROFILE;
