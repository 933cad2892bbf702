/*
 * Sets up and tears down the process-wide state that the shell tests share, and supplies tool
 * types to fill it with. Env comes first, since editions and profiles take their paths from the
 * variables it redirects; buildMain then fills APP, PROFILE and the controller in that order, and
 * the Env destructor removes them in reverse. storeProfile and storedValue work on the same
 * encrypted file through a short-lived edition and Profile, so a test can prepare or inspect it
 * without touching the globals.
 */
#include "shell_env.h"

#include <QFileInfo>

#include "modules/functions.h"
#include "widgets/style/style.h"

namespace shelltest {

Env::Env()
{
    for (const char *name : {"HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME"})
        m_saved.emplace_back(name, qgetenv(name));
    qputenv("HOME", home.path().toUtf8());
    qputenv("XDG_DATA_HOME", home.file(QStringLiteral(".local/share")).toUtf8());
    qputenv("XDG_CONFIG_HOME", home.file(QStringLiteral(".config")).toUtf8());
    setAppearanceSource(&appearance);
    Theme::setTheme(QStringLiteral("light"));
    // A closed local port makes the controller's version check fail without reaching a real
    // server.
    Main::apiLinkOverride = QStringLiteral("http://127.0.0.1:%1/api/").arg(test::closedPort());
}

Env::~Env()
{
    // The controller goes first, then the profile, which was built from *APP, and then the
    // edition. The appearance source is cleared in this body because the appearance member is
    // destroyed right after it.
    endMain();
    PROFILE.reset();
    APP.reset();
    Main::apiLinkOverride.clear();
    setAppearanceSource(nullptr);
    Theme::setTheme(QStringLiteral("light"));
    for (const auto &[name, value] : m_saved) {
        // A null value marks a variable that was not set; it is removed again instead of being
        // left empty.
        if (value.isNull())
            qunsetenv(name.constData());
        else
            qputenv(name.constData(), value);
    }
}

QString Env::dataRoot() const
{
    return home.file(QStringLiteral(".local/share"));
}

void Env::endMain()
{
    // Lets a test end the controller early: the later call from the destructor finds none and
    // returns.
    if (!main)
        return;
    test::waitFor([this] { return !main->versionCheckRunning(); });
    main.reset();
}

Profile::Defaults defaultsOf(const Base &edition)
{
    return {{QStringLiteral("outputPath"), edition.outputPath()},
            {QStringLiteral("theme"), QStringLiteral("auto")},
            {QStringLiteral("favorites"), QVariantList()}};
}

// key must name an edition exactly, because createEdition returns null otherwise and the result is
// dereferenced on the next line.
void buildMain(Env &env, const QString &key, void (*load)())
{
    APP = createEdition(key);
    PROFILE = std::make_unique<Profile>(*APP, defaultsOf(*APP));
    if (load)
        load();
    registerResources();
    env.main = std::make_unique<Main>();
}

void storeProfile(const QString &key, const std::vector<std::pair<QString, QVariant>> &values)
{
    std::unique_ptr<Base> edition = createEdition(key);
    Profile profile(*edition, defaultsOf(*edition));
    // Each setValue saves, so the file is complete when the function returns.
    for (const auto &[name, value] : values)
        profile.setValue(name, value);
}

QVariant storedValue(const QString &key, const QString &name)
{
    std::unique_ptr<Base> edition = createEdition(key);
    // Reading is not passive: loading rewrites the file and drops keys without a default, so value
    // throws for such a name even if storeProfile wrote it.
    Profile profile(*edition, defaultsOf(*edition));
    return profile.value(name);
}

FakePage::FakePage(QObject *parent, const ToolType &type)
    : BaseSinglePage(parent, type)
{
    // built is static and is not reset here, so it goes on counting from one test to the next.
    ++built;
}

void FakePage::search(const QString &txt)
{
    searches.append(txt);
}

void FakePage::setUI()
{
    BaseSinglePage::setUI();
    ++setUICalls;
}

std::unique_ptr<ToolType> fakeType(const QString &className, const QString &name,
                                   QList<const EditionClass *> category, const QString &description)
{
    ToolType::Values v;
    v.className = className;
    v.name = name;
    v.description = description;
    v.category = std::move(category);
    v.support = true;
    v.singlePage = true;
    // The page needs its own type, which exists only after the values.
    auto self = std::make_shared<const ToolType *>(nullptr);
    // The closure shares the holder and reads it when a page is made; capturing the pointer itself
    // would fix it at null. The type must outlive calls to create, as the holder does not own it.
    v.create = [self](QObject *parent) -> BaseTool * { return new FakePage(parent, **self); };
    auto type = std::make_unique<ToolType>(std::move(v));
    *self = type.get();
    return type;
}

std::vector<std::unique_ptr<ToolType>> audioTypes()
{
    const QList<const EditionClass *> audio{&KaSuite::cls, &KaAudio::cls};
    std::vector<std::unique_ptr<ToolType>> out;
    out.push_back(fakeType(QStringLiteral("AudioMeta"), QStringLiteral("Audio Metadata"), audio,
                           QStringLiteral("View, edit audio metadata.")));
    out.push_back(fakeType(QStringLiteral("AudioSplit"), QStringLiteral("Split Audio"), audio,
                           QStringLiteral("Cut tracks with precision.")));
    out.push_back(fakeType(QStringLiteral("AudioMerge"), QStringLiteral("Merge Audio"), audio,
                           QStringLiteral("Join files into one.")));
    out.push_back(fakeType(QStringLiteral("AudioCompression"), QStringLiteral("Compress Audio"), audio,
                           QStringLiteral("Reduce audio file size.")));
    out.push_back(fakeType(QStringLiteral("AudioConv"), QStringLiteral("Convert Audio"), audio,
                           QStringLiteral("Convert between MP3, WAV, FLAC.")));
    out.push_back(fakeType(QStringLiteral("VideoExtractAudio"), QStringLiteral("Extract Audio From Video"),
                           {&KaSuite::cls, &KaVideo::cls, &KaAudio::cls},
                           QStringLiteral("Take the sound track out.")));
    return out;
}

// The pointers are borrowed and stay valid only while the vector keeps its types.
QList<const ToolType *> pointers(const std::vector<std::unique_ptr<ToolType>> &types)
{
    QList<const ToolType *> out;
    for (const auto &t : types)
        out.append(t.get());
    return out;
}

QStringList classNames(const QList<const ToolType *> &types)
{
    QStringList out;
    for (const ToolType *t : types)
        out.append(t->className());
    return out;
}

} // namespace shelltest
