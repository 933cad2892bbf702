/*
 * Sets up the process-wide state that page tests run against and reads their results back.
 * Creating an OutputDir calls ensureApp, through which startApp fills the globals APP and PROFILE,
 * and then points the profile's outputPath at its own folder. A test runs a page with runAndWait
 * and checks files(), statusNames or the probe helpers, which walk ffprobe's JSON. CountedRuns
 * swaps the globals FFMPEG and FFPROBE for logging scripts while it lives.
 */
#include "pageenv.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>

#include "modules/core/process.h"
#include "products.h"
#include "widgets/tools/baseTool.h"

namespace pagetest {

void startApp(const EditionClass &edition, void (*load)())
{
    static bool done = false;
    if (done)
        return;
    done = true;
    // Static, so the folder outlives this call. The variables are set before APP and PROFILE
    // exist, so paths looked up from them land here.
    static QTemporaryDir home;
    qputenv("HOME", home.path().toUtf8());
    qputenv("XDG_DATA_HOME", (home.path() + "/.local/share").toUtf8());
    qputenv("XDG_CONFIG_HOME", (home.path() + "/.config").toUtf8());
    qputenv("XDG_DOCUMENTS_DIR", (home.path() + "/Documents").toUtf8());
    APP = edition.create();
    // Profile needs APP and its default outputPath, so APP comes first; load runs last, with both
    // in place.
    PROFILE = std::make_unique<Profile>(*APP, Profile::Defaults{{QStringLiteral("outputPath"), APP->outputPath()}});
    load();
}

OutputDir::OutputDir()
{
    ensureApp();
    QDir().mkpath(path());
    PROFILE->setValue(QStringLiteral("outputPath"), path());
}

OutputDir::~OutputDir() = default;

QStringList OutputDir::files() const
{
    // The later sort is case-sensitive: "B.mp3" comes before "a.mp3".
    QStringList names = QDir(path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
    names.sort();
    return names;
}

QJsonObject probe(const QString &path)
{
    // The fixed path bypasses FFPROBE, so a test's own probes never show up in CountedRuns.
    const ProcResult r = runProcess(QStringLiteral("/usr/bin/ffprobe"),
                                    {"-v", "error", "-show_format", "-show_streams", "-print_format", "json", path});
    if (!r.ok())
        return {};
    return QJsonDocument::fromJson(r.out).object();
}

double probeDuration(const QJsonObject &probed)
{
    return probed.value("format").toObject().value("duration").toString().toDouble();
}

double probeDuration(const QString &path)
{
    return probeDuration(probe(path));
}

QString probeFormat(const QString &path)
{
    return probe(path).value("format").toObject().value("format_name").toString();
}

QStringList probeCodecs(const QJsonObject &probed)
{
    QStringList out;
    for (const QJsonValue &s : probed.value("streams").toArray()) {
        const QJsonObject o = s.toObject();
        out.append(o.value("codec_type").toString() + ':' + o.value("codec_name").toString());
    }
    return out;
}

QStringList probeCodecs(const QString &path)
{
    return probeCodecs(probe(path));
}

QString probeTag(const QJsonObject &probed, const QString &key)
{
    // Format tags win over stream tags, and the first match ends the search.
    QJsonObject tags = probed.value("format").toObject().value("tags").toObject();
    for (auto it = tags.begin(); it != tags.end(); ++it)
        if (it.key().compare(key, Qt::CaseInsensitive) == 0)
            return it.value().toString();
    // Ogg and FLAC keep their comments on the audio stream.
    for (const QJsonValue &s : probed.value("streams").toArray()) {
        tags = s.toObject().value("tags").toObject();
        for (auto it = tags.begin(); it != tags.end(); ++it)
            if (it.key().compare(key, Qt::CaseInsensitive) == 0)
                return it.value().toString();
    }
    return {};
}

QString probeTag(const QString &path, const QString &key)
{
    return probeTag(probe(path), key);
}

bool ffmpeg(const QStringList &args)
{
    return test::runFfmpeg(args).ok();
}

bool runAndWait(BaseTool &page, int ms)
{
    if (!page.startTask())
        return false;
    // True means only that the task ended; whether it succeeded is in the row states. False means
    // it did not start or is still running after ms.
    return test::waitFor([&] { return !page.running; }, ms);
}

QStringList statusNames(const ItemList &items)
{
    QStringList out;
    for (const ItemPtr &it : items)
        out.append(it->status == ToolViewStatus::success   ? "success"
                   : it->status == ToolViewStatus::failure ? "failure"
                   : it->status == ToolViewStatus::normal  ? "normal"
                                                           : "running");
    return out;
}

CountedRuns::CountedRuns()
{
    const QString log = m_dir.file(QStringLiteral("runs"));
    // For "ffmpeg" the script appends that word to the log, then exec replaces the shell, so the
    // caller gets the real program's exit code and signals.
    auto wrap = [&](const QString &name, const QString &real) {
        const QString path = m_dir.file(name);
        // Lines this short are appended whole even by parallel runs.
        test::writeScript(path, QStringLiteral("echo %1 >> '%2'\nexec '%3' \"$@\"\n")
                                    .arg(name, log, QFileInfo(real).absoluteFilePath()));
        return path;
    };
    // m_ffmpeg and m_ffprobe were copied from the globals before this body ran, so they keep the
    // previous paths for the destructor.
    FFMPEG = wrap(QStringLiteral("ffmpeg"), m_ffmpeg);
    FFPROBE = wrap(QStringLiteral("ffprobe"), m_ffprobe);
}

CountedRuns::~CountedRuns()
{
    FFMPEG = m_ffmpeg;
    FFPROBE = m_ffprobe;
}

QStringList CountedRuns::runs() const
{
    // A log that does not exist yet reads as empty and gives an empty list.
    return QString::fromUtf8(test::readFile(m_dir.file(QStringLiteral("runs")))).split('\n', Qt::SkipEmptyParts);
}

void CountedRuns::clear()
{
    QFile::remove(m_dir.file(QStringLiteral("runs")));
}

} // namespace pagetest
