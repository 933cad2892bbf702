#include "shell/start.h"

#include <QApplication>
#include <QVariant>

#include <QFileInfo>

#ifdef KA_HAVE_FONTCONFIG
#include <fontconfig/fontconfig.h>
#endif

#include <cctype>
#include <exception>
#include <future>
#include <optional>
#include <thread>

#include "modules/functions.h"
#include "modules/core/journal.h"
#include "modules/core/paths.h"
#include "modules/core/process.h"
#include "platform/appearance.h"
#include "platform/sessionbus.h"
#include "products.h"
#include "shell/main.h"
#include "widgets/style/style.h"
#include "widgets/toolSet/toolSet.h"
#include "widgets/tools/taskThreads.h"

namespace {

// Reads the font configuration, which the window's first text needs, while
// the main thread connects to the display. A busy side thread slows the main
// one a little, but less than reading it there later.
void warmUp()
{
#ifdef KA_HAVE_FONTCONFIG
    FcInit();
#endif
}

} // namespace

std::unique_ptr<Main> setUp(const QString &key)
{
    std::unique_ptr<Base> edition = createEdition(key);
    if (!edition)
        return nullptr;
    APP = std::move(edition);

    try {
        initLog(APP->logPath());
    } catch (const std::exception &e) {
        // Without the month's file the program still runs, logging to
        // standard error only.
        logError(QStringLiteral("Start logging: ") + QString::fromUtf8(e.what()));
    }
    const Profile::Defaults defaults{
        {QStringLiteral("outputPath"), APP->outputPath()},
        {QStringLiteral("theme"), QStringLiteral("auto")},
        {QStringLiteral("favorites"), QVariantList()},
    };
    logInfo(QStringLiteral("The software is running..."));

    // The profile is read and, under "auto", the desktop asked, on a thread
    // of their own while the window's form is built; the answer is awaited
    // before anything themed. Nothing reads the profile before that.
    struct Themes {
        QVariant saved;
        bool asked = false;
        std::optional<QString> desktop;
    };
    std::promise<Themes> answer;
    std::future<Themes> themes = answer.get_future();
    // Joined when setUp returns: the window is shown by then.
    const std::jthread reader([&answer, defaults, source = appearanceSource()] {
        bool asked = false;
        try {
            PROFILE = std::make_unique<Profile>(*APP, defaults);
            Themes t;
            t.saved = PROFILE->value(QStringLiteral("theme"));
            if (t.saved.typeId() == QMetaType::QString && t.saved.toString() == QLatin1String("auto")) {
                asked = t.asked = true;
                t.desktop = source->current();
            }
            answer.set_value(std::move(t));
        } catch (...) {
            answer.set_exception(std::current_exception());
            return;
        }
        // The bus that the window's accessibility and the appearance
        // listener use is connected here, after the answer, rather than on
        // the main thread.
        if (!asked)
            source->prepare();
    });

    // Temporary files, backups and unfinished outputs of an earlier run of
    // any of the programs that was killed are cleaned up once.
    initTempJournal(tempJournalFolder());
    // Quitting mid-edit leaves no temporary file beside a user's file.
    registerQuitCleanup(removeLiveTempFiles);

    const auto settleTheme = [&themes] {
        const Themes t = themes.get();
        logInfo(QStringLiteral("The saved theme in profile is: ") + t.saved.toString());
        const QString savedTheme = t.saved.typeId() == QMetaType::QString ? t.saved.toString() : QString();
        if (savedTheme == Theme::light || savedTheme == Theme::dark)
            Theme::setTheme(savedTheme);
        if (t.asked) {
            const QString osTheme = t.desktop.value_or(QString()).toLower();
            logInfo(QStringLiteral("The OS theme is: ") + osTheme);
            if (osTheme == Theme::light || osTheme == Theme::dark)
                Theme::setTheme(osTheme);
        }
        logInfo(QStringLiteral("The software theme is: ") + Theme::theme());
    };

    registerResources();
    loadToolFamilies();

    auto main = std::make_unique<Main>(nullptr, settleTheme);
    main->run();

    // The desktop's appearance changes reach the controller while it lives.
    AppearanceSource *source = appearanceSource();
    Main *m = main.get();
    QObject::connect(source, &AppearanceSource::changed, m,
                     [m](const QString &appearance) { m->thChangeTheme(appearance.trimmed()); });
    source->startListening();
    return main;
}

int start(const QString &key)
{
    // Without a desktop session bus, Qt's accessibility bridge would fork
    // dbus-launch while the window is built; the program starts no bus.
    NoOwnSessionBus noBus;
    std::unique_ptr<QApplication> app;
    if (!QCoreApplication::instance()) {
        // No command-line option reaches Qt.
        // The program's name is the edition's, first letter small.
        static QByteArray name;
        name = key.isEmpty() ? QByteArray("ka") : key.toLatin1();
        if (!name.isEmpty())
            name[0] = char(std::tolower(static_cast<unsigned char>(name[0])));
        static int argc = 1;
        static char *argv[] = {name.data(), nullptr};
        // What the first window needs first is readied on a thread of its
        // own while the application connects to the display.
        std::future<void> warm = std::async(std::launch::async, warmUp);
        app = std::make_unique<QApplication>(argc, argv);
        warm.wait();
    }
    std::unique_ptr<Main> main = setUp(key);
    // The outside programs get the environment as it was.
    noBus.release();
    if (!main)
        return 0;
    // Closing the window while page tasks or the version check run ends the
    // program right there.
    installQuitGuard();
    const int code = QCoreApplication::exec();
    main.reset();
    return code;
}

int runProgram(const QString &key, const char *argv0)
{
    // The packaged program runs from its own folder with plugins/ on PATH,
    // wherever it was started from and however it was named.
    QString exe = QFileInfo(QStringLiteral("/proc/self/exe")).symLinkTarget();
    if (exe.isEmpty() && argv0)
        exe = QFileInfo(QString::fromLocal8Bit(argv0)).absoluteFilePath();
    initPackagedRun(exe);
    return start(key);
}
