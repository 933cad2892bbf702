/*
 * Describes the product editions, creates one together with its folders, and keeps its settings in
 * an encrypted file. Settings go from QVariant to ordered JSON, then to ASCII text, then through
 * AES-256-CFB8 into a file that is replaced as a whole. Loading goes the opposite way and accepts
 * only keys that the defaults name. Profile's public methods take the mutex, while the functions
 * of its inner data expect the caller to have done so.
 */
#include "products.h"

#include "widgets/style/style.h"

#include <QFile>
#include <QFileDevice>
#include <QFileInfo>
#include <QSaveFile>
#include <QStringDecoder>

#include <nlohmann/json.hpp>
#include <gcrypt.h>

#include <filesystem>
#include <mutex>
#include <stdexcept>
#include <system_error>

using Json = nlohmann::ordered_json;

// Globals are destroyed in reverse order, so PROFILE, whose data refers to an edition, goes before
// APP.
std::unique_ptr<Base> APP;
std::unique_ptr<Profile> PROFILE;

// ---- editions ---------------------------------------------------------------

namespace {
// Gives each edition a plain function with the same signature, so its class record can hold a
// pointer to it.
template <class T>
std::unique_ptr<Base> make() { return std::make_unique<T>(); }
} // namespace

// constinit has these records filled before any dynamic initialisation runs, so other globals can
// use them. The values follow the field order of EditionClass.
constinit const EditionClass KaSuite::cls{
    "KaSuite", "The product contains all types of tools", "1.1", "Vemora kaSuite",
    &Icons::kaSuite, 1011, 1012, "ka-suite/", &make<KaSuite>};
constinit const EditionClass KaImage::cls{
    "KaImage", "The product contains all image tools", "1.18", "Vemora kaImage",
    &Icons::kaImage, 1013, 1014, "ka-image/", &make<KaImage>};
constinit const EditionClass KaAudio::cls{
    "KaAudio", "The product contains all audio tools", "1.18", "Vemora kaAudio",
    &Icons::kaAudio, 1015, 1016, "ka-audio/", &make<KaAudio>};
constinit const EditionClass KaVideo::cls{
    "KaVideo", "The product contains all video tools", "1.18", "Vemora kaVideo",
    &Icons::kaVideo, 1017, 1018, "ka-video/", &make<KaVideo>};
constinit const EditionClass KaBook::cls{
    "KaBook", "The product contains all book tools", "1.1", "Vemora kaBook",
    &Icons::kaBook, 1019, 1020, "ka-book/", &make<KaBook>};
constinit const EditionClass KaPDF::cls{
    "KaPDF", "The product contains all pdf tools", "1.1", "Vemora kaPDF",
    &Icons::kaPDF, 1021, 1022, "ka-pdf/", &make<KaPDF>};
constinit const EditionClass KaTool::cls{
    "KaTool", "The product contains all misc tools", "1.1", "Vemora kaTool",
    &Icons::kaTool, 1023, 10024, "ka-tool/", &make<KaTool>};

QString EditionClass::productLink() const
{
    // Nothing is inserted between the parts, so the site address must end with a slash.
    return Base::website() + QString::fromLatin1(linkPath);
}

const QList<const EditionClass *> &editionClasses()
{
    // Holds addresses, so callers can recognise an edition by comparing pointers. createEdition()
    // finds only what is listed here.
    static const QList<const EditionClass *> all{&KaSuite::cls, &KaImage::cls, &KaAudio::cls,
                                                 &KaVideo::cls, &KaBook::cls,  &KaPDF::cls,
                                                 &KaTool::cls};
    return all;
}

std::unique_ptr<Base> createEdition(const QString &key)
{
    for (const EditionClass *c : editionClasses()) {
        // The match is exact and case-sensitive: "KaAudio" is found, "kaaudio" gives null.
        if (key == QLatin1String(c->key))
            return c->create();
    }
    return nullptr;
}

QString joinPath(const QString &first, const QString &second)
{
    if (first.isEmpty())
        return second;
    // A backslash separates folders only on Windows; elsewhere it is an ordinary character of a
    // name and a slash is still added.
    if (first.endsWith(QLatin1Char('/')) || (WIN && first.endsWith(QLatin1Char('\\'))))
        return first + second;
    return first + QLatin1Char('/') + second;
}

// With a root of /r and the key "KaAudio" this gives /r/KaAudio; the profile file, thumbnails and
// log lie below it.
QString Base::profilePath() const { return joinPath(PROFILEPATH(), key()); }
QString Base::outputPath() const { return joinPath(doc_path(), key()); }
QString Base::profile() const { return joinPath(profilePath(), QStringLiteral("profile")); }
QString Base::thumbnailPath() const { return joinPath(profilePath(), QStringLiteral("thumbnails")); }
QString Base::logPath() const { return joinPath(profilePath(), QStringLiteral("log")); }

Base::Base(const EditionClass &cls) : m_cls(&cls)
{
    // These paths depend on key(), which reads m_cls, so the initialiser list must have set it
    // before.
    const QString folders[] = {profilePath(), outputPath(), thumbnailPath(), logPath()};
    for (const QString &folder : folders) {
        const std::filesystem::path p(folder.toStdString());
        std::error_code ec;
        // Looks at the link itself, not its target, so a dangling link counts as present and is
        // left alone.
        if (std::filesystem::exists(std::filesystem::symlink_status(p, ec)))
            continue;
        // False alone is no failure, as it also means that nothing had to be created; the error
        // code decides.
        if (!std::filesystem::create_directories(p, ec) && ec) {
            logError(QStringLiteral("Create defaut directories failed - ")
                     + QString::fromStdString(ec.message()) + QStringLiteral(": '") + folder
                     + QLatin1Char('\''));
            return;
        }
    }
}

// ---- cipher -------------------------------------------------------------------

namespace {
// libgcrypt is already in every Qt process here (D-Bus brings it), so the
// cipher costs no library load at start-up; OpenSSL's took milliseconds.
const std::string &gcryptReady()
{
    // A static local is initialised once, even when several threads arrive together, and its
    // result serves all later calls. An empty text means ready.
    static const std::string error = []() -> std::string {
        // Another library in the process may have finished the set-up already; it must not be
        // configured a second time.
        if (gcry_control(GCRYCTL_INITIALIZATION_FINISHED_P))
            return {};
        // This call also initialises the library, so it has to come before the settings below.
        if (!gcry_check_version(GCRYPT_VERSION))
            return "libgcrypt is older than " GCRYPT_VERSION;
        // Only a cipher with a key of the program's own: no secure memory.
        gcry_control(GCRYCTL_DISABLE_SECMEM, 0);
        gcry_control(GCRYCTL_INITIALIZATION_FINISHED, 0);
        return {};
    }();
    return error;
}

// Encrypts or decrypts in one pass. CFB8 works byte by byte and needs no padding, so 5 bytes in
// give 5 bytes out.
QByteArray aesCfb8(const QByteArray &data, const QByteArray &key, const QByteArray &iv, bool enc)
{
    if (key.size() != 32 || iv.size() != 16)
        throw std::runtime_error("AES-256-CFB8 needs a 32-byte key and a 16-byte IV");
    if (!gcryptReady().empty())
        throw std::runtime_error(gcryptReady());
    gcry_cipher_hd_t h = nullptr;
    // Closes the handle before throwing, so a failing step does not leak it. The handle is
    // captured by reference because it is still null here.
    const auto fail = [&h](gcry_error_t err) {
        if (h)
            gcry_cipher_close(h);
        throw std::runtime_error(std::string("AES-256-CFB8: ") + gcry_strerror(err));
    };
    if (gcry_error_t err = gcry_cipher_open(&h, GCRY_CIPHER_AES256, GCRY_CIPHER_MODE_CFB8, 0))
        fail(err);
    if (gcry_error_t err = gcry_cipher_setkey(h, key.constData(), size_t(key.size())))
        fail(err);
    if (gcry_error_t err = gcry_cipher_setiv(h, iv.constData(), size_t(iv.size())))
        fail(err);
    QByteArray out(data.size(), '\0');
    // Empty input skips the cipher call and gives an empty result, though the key and IV have been
    // checked and set.
    if (!data.isEmpty()) {
        const gcry_error_t err =
            enc ? gcry_cipher_encrypt(h, out.data(), size_t(out.size()), data.constData(), size_t(data.size()))
                : gcry_cipher_decrypt(h, out.data(), size_t(out.size()), data.constData(), size_t(data.size()));
        if (err)
            fail(err);
    }
    // Closing wipes the key schedule.
    gcry_cipher_close(h);
    return out;
}
} // namespace

QByteArray aesCfb8Encrypt(const QByteArray &data, const QByteArray &key, const QByteArray &iv)
{
    return aesCfb8(data, key, iv, true);
}

QByteArray aesCfb8Decrypt(const QByteArray &data, const QByteArray &key, const QByteArray &iv)
{
    return aesCfb8(data, key, iv, false);
}

// ---- JSON ---------------------------------------------------------------------

namespace {

void writeString(std::string &out, const std::string &utf8)
{
    static const char hex[] = "0123456789abcdef";
    auto esc = [&](char16_t u) {
        out += "\\u";
        out += hex[(u >> 12) & 0xF];
        out += hex[(u >> 8) & 0xF];
        out += hex[(u >> 4) & 0xF];
        out += hex[u & 0xF];
    };
    out += '"';
    const QString text = QString::fromStdString(utf8);
    for (QChar qc : text) {
        const char16_t c = qc.unicode();
        switch (c) {
        case u'"': out += "\\\""; break;
        case u'\\': out += "\\\\"; break;
        case u'\b': out += "\\b"; break;
        case u'\f': out += "\\f"; break;
        case u'\n': out += "\\n"; break;
        case u'\r': out += "\\r"; break;
        case u'\t': out += "\\t"; break;
        default:
            if (c < 0x20 || c >= 0x7F)
                esc(c);  // UTF-16 units, so characters beyond U+FFFF become pairs
            else
                out += char(c);
        }
    }
    out += '"';
}

// Puts a space after each comma and colon, which the library's compact dump() does not. Containers
// recurse through this function, so {"a":[1,2]} comes out as {"a": [1, 2]} at any depth. A change
// of format here alters the bytes of every saved profile.
void writeJson(std::string &out, const Json &v)
{
    switch (v.type()) {
    case Json::value_t::object: {
        out += '{';
        bool first = true;
        for (auto it = v.begin(); it != v.end(); ++it) {
            if (!first)
                out += ", ";
            first = false;
            writeString(out, it.key());
            out += ": ";
            writeJson(out, it.value());
        }
        out += '}';
        break;
    }
    case Json::value_t::array: {
        out += '[';
        bool first = true;
        for (const Json &e : v) {
            if (!first)
                out += ", ";
            first = false;
            writeJson(out, e);
        }
        out += ']';
        break;
    }
    case Json::value_t::string:
        writeString(out, v.get_ref<const std::string &>());
        break;
    default:
        out += v.dump();
    }
}

Json toJson(const QVariant &v)
{
    // An invalid variant and one holding nullptr become JSON null, which fromJson() gives back as
    // an invalid variant.
    if (!v.isValid() || v.isNull())
        return nullptr;
    switch (v.typeId()) {
    case QMetaType::Bool:
        return v.toBool();
    case QMetaType::Int:
    case QMetaType::Long:
    case QMetaType::LongLong:
    case QMetaType::Short:
        return v.toLongLong();
    case QMetaType::UInt:
    case QMetaType::ULong:
    case QMetaType::ULongLong:
    case QMetaType::UShort:
        return v.toULongLong();
    case QMetaType::Double:
    case QMetaType::Float:
        return v.toDouble();
    case QMetaType::QStringList: {
        // The list type is not recorded: a QStringList comes back from fromJson() as a
        // QVariantList of strings.
        Json a = Json::array();
        for (const QString &s : v.toStringList())
            a.push_back(s.toStdString());
        return a;
    }
    case QMetaType::QVariantList: {
        Json a = Json::array();
        for (const QVariant &e : v.toList())
            a.push_back(toJson(e));
        return a;
    }
    case QMetaType::QVariantMap: {
        Json o = Json::object();
        // QVariantMap iterates in key order, so nested objects are written sorted, whatever order
        // they were filled in.
        const QVariantMap m = v.toMap();
        for (auto it = m.begin(); it != m.end(); ++it)
            o[it.key().toStdString()] = toJson(it.value());
        return o;
    }
    default:
        // Text lands here along with the remaining types; one that has no conversion to text is
        // stored as an empty string.
        return v.toString().toStdString();
    }
}

QVariant fromJson(const Json &v)
{
    switch (v.type()) {
    case Json::value_t::boolean:
        return v.get<bool>();
    case Json::value_t::number_integer:
        return QVariant::fromValue(v.get<qint64>());
    case Json::value_t::number_unsigned:
        // The parser reads non-negative whole numbers as unsigned. A 5 stored as int comes back as
        // qint64 before a reload and as quint64 after it, so callers should convert rather than
        // test the type.
        return QVariant::fromValue(v.get<quint64>());
    case Json::value_t::number_float:
        return v.get<double>();
    case Json::value_t::string:
        return QString::fromStdString(v.get<std::string>());
    case Json::value_t::array: {
        QVariantList l;
        for (const Json &e : v)
            l.append(fromJson(e));
        return l;
    }
    case Json::value_t::object: {
        QVariantMap m;
        for (auto it = v.begin(); it != v.end(); ++it)
            m.insert(QString::fromStdString(it.key()), fromJson(it.value()));
        return m;
    }
    default:
        return {};
    }
}

} // namespace

// ---- profile ------------------------------------------------------------------

struct Profile::Data
{
    // Only a reference: the edition must outlive the profile, as each save asks it for its product
    // number.
    const Base &product;
    QString profile;
    // Keeps the keys in the order they were added, which is also their order in the file.
    std::vector<std::pair<QString, Json>> conf_data;
    // Not recursive: setValue() calls save() below with it held, so nothing in this struct may
    // lock it.
    mutable std::mutex mutex;

    // Searches linearly. The pointer becomes invalid when a key is added, so use it before
    // conf_data grows.
    Json *find(const QString &key)
    {
        for (auto &e : conf_data)
            if (e.first == key)
                return &e.second;
        return nullptr;
    }

    // Writes the outer object by hand, in the same form as writeJson(), because the top level is a
    // vector of pairs and not a Json object.
    QByteArray plainText() const
    {
        std::string out = "{";
        bool first = true;
        for (const auto &[k, v] : conf_data) {
            if (!first)
                out += ", ";
            first = false;
            writeString(out, k.toStdString());
            out += ": ";
            writeJson(out, v);
        }
        out += '}';
        return QByteArray::fromStdString(out);
    }

    QByteArray cipherText() const
    {
        // load() must ask for the same pair, or the saved file cannot be read back.
        const auto [key, iv] = key_iv(product.pid(), Base::plat);
        return aesCfb8Encrypt(plainText(), key, iv);
    }

    // The parsed file; `raw` receives its bytes.
    Json load(QByteArray &raw) const
    {
        const QFileInfo info(profile);
        if (info.isDir())
            throw std::runtime_error("'" + profile.toStdString() + "' is a directory");
        QFile f(profile);
        if (!f.open(QIODevice::ReadOnly))
            throw std::runtime_error(f.errorString().toStdString());
        // readAll() returns what it got even when reading fails, so the error state is checked
        // before the bytes are used.
        raw = f.readAll();
        if (f.error() != QFileDevice::NoError)
            throw std::runtime_error(f.errorString().toStdString());
        const auto [key, iv] = key_iv(product.pid(), Base::plat);
        const QByteArray plain = aesCfb8Decrypt(raw, key, iv);
        QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
        (void)QString(utf8(plain));
        // CFB8 decrypts any bytes without an error, even with a wrong key. This test and the
        // parser are what reject such content.
        if (utf8.hasError())
            throw std::runtime_error("the content is not UTF-8 text");
        return Json::parse(plain.constBegin(), plain.constEnd());
    }

    // Expects the mutex to be held. Failures end in the log, and the settings in memory stay as
    // they are.
    void save()
    {
        try {
            const QByteArray cipher = cipherText();
            // Must be asked before the commit creates the file. Only a new profile gets owner-only
            // access here; for an existing one QSaveFile carries its permissions over.
            const bool existed = QFileInfo::exists(profile);
            // Written beside the file and renamed over it, so a full disk or a
            // crash never leaves a cut or empty profile.
            QSaveFile f(profile);
            if (!f.open(QIODevice::WriteOnly | QIODevice::Unbuffered))
                throw std::runtime_error(f.errorString().toStdString());
            if (!existed)
                f.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
            // Unbuffered, so a short write shows here; the size check catches
            // a write that the file system cut without an error.
            if (f.write(cipher) != cipher.size() || f.size() != cipher.size()) {
                const QString why = f.error() != QFileDevice::NoError
                                        ? f.errorString()
                                        : QStringLiteral("the file could not be written whole");
                // Keeps the incomplete copy from taking the place of the old profile.
                f.cancelWriting();
                throw std::runtime_error(why.toStdString());
            }
            // The rename happens here; until then the old file is untouched.
            if (!f.commit())
                throw std::runtime_error(f.errorString().toStdString());
        } catch (const std::exception &e) {
            logError(QStringLiteral("ERR - save profile: ") + QString::fromUtf8(e.what()));
        }
    }
};

// The order matters: defaults first, since they define the known keys, then the file's values over
// them, then a save if the result differs from the file.
Profile::Profile(const Base &product, const Defaults &conf_data)
    : d(new Data{product, product.profile(), {}, {}})
{
    for (const auto &[k, v] : conf_data) {
        // A key given twice keeps its first place and takes the last value.
        if (Json *e = d->find(k))
            *e = toJson(v);
        else
            d->conf_data.emplace_back(k, toJson(v));
    }
    std::lock_guard lock(d->mutex);
    std::error_code ec;
    QByteArray raw;
    if (std::filesystem::exists(std::filesystem::symlink_status(d->profile.toStdString(), ec))) {
        // An empty object is the fallback, so a file that fails to load leaves the defaults as
        // they are and passes the object test below.
        Json loaded = Json::object();
        try {
            loaded = d->load(raw);
        } catch (const std::exception &e) {
            logError(QStringLiteral("ERR - load profile: ") + QString::fromUtf8(e.what()));
        }
        if (loaded.is_object()) {
            for (auto it = loaded.begin(); it != loaded.end(); ++it) {
                // With defaults for "theme" and "lang", a file holding "theme" and "old" sets
                // "theme", keeps the default "lang" and drops "old", which then disappears from
                // the file at the save.
                if (Json *e = d->find(QString::fromStdString(it.key())))
                    *e = it.value();
            }
        } else {
            logError(QStringLiteral("ERR - load profile2: the content is a JSON ")
                     + QString::fromLatin1(loaded.type_name()) + QStringLiteral(", not an object"));
        }
    }
    // A file that already holds exactly this mapping is left as it is.
    try {
        // A missing or empty file leaves raw empty and so leads to a save. A cipher error here is
        // swallowed, because save() meets it again and logs it.
        if (!raw.isEmpty() && raw == d->cipherText())
            return;
    } catch (const std::exception &) {
    }
    d->save();
}

// Defined here, where Data is complete, since unique_ptr needs the full type to delete it.
Profile::~Profile() = default;

QVariant Profile::value(const QString &key) const
{
    std::lock_guard lock(d->mutex);
    // The result is a converted copy, so it stays valid after the lock is released.
    if (const Json *e = d->find(key))
        return fromJson(*e);
    throw std::out_of_range("no profile key '" + key.toStdString() + "'");
}

bool Profile::contains(const QString &key) const
{
    std::lock_guard lock(d->mutex);
    return d->find(key) != nullptr;
}

QStringList Profile::keys() const
{
    std::lock_guard lock(d->mutex);
    QStringList out;
    for (const auto &e : d->conf_data)
        out.append(e.first);
    return out;
}

void Profile::setValue(const QString &key, const QVariant &value)
{
    std::lock_guard lock(d->mutex);
    if (Json *e = d->find(key))
        *e = toJson(value);
    else
        d->conf_data.emplace_back(key, toJson(value));
    // Saved with the lock still held, so two threads cannot write their files in a different order
    // from their changes.
    d->save();
}

void Profile::save()
{
    std::lock_guard lock(d->mutex);
    d->save();
}

QString Profile::toString() const
{
    std::lock_guard lock(d->mutex);
    // Latin-1 is enough because the text is pure ASCII.
    return QString::fromLatin1(d->plainText());
}

QByteArray Profile::plainText() const
{
    std::lock_guard lock(d->mutex);
    return d->plainText();
}
