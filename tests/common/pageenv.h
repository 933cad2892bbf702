// Shared set-up of the page tests: a private home, an edition with its
// profile and page modules, an output folder, and small ffprobe helpers.
#pragma once

#include <QJsonObject>
#include <QString>
#include <QStringList>

#include <memory>

#include "common/testutil.h"
#include "modules/functions.h"
#include "modules/core/item.h"

class BaseTool;
struct EditionClass;

namespace pagetest {

// Once per test program: HOME and the XDG folders in a temporary folder,
// APP = a new `edition`, PROFILE, then `load` loads the page modules. Later
// calls do nothing.
void startApp(const EditionClass &edition, void (*load)());

// startApp with the edition and pages of this test program. Each program
// linking pageenv defines it once: mediaapp.cpp (the audio edition with the
// audio and video pages), imageTools/imageapp.cpp, docTools/docapp.cpp.
void ensureApp();

// A fresh output folder, set as the profile's outputPath.
class OutputDir
{
public:
    OutputDir();
    ~OutputDir();
    QString path() const { return m_dir.path() + QStringLiteral("/out"); }
    QStringList files() const; // names in the output folder, sorted, hidden ones too

private:
    QTemporaryDir m_dir;
};

// ffprobe's description of a file (format and streams); empty when it fails.
QJsonObject probe(const QString &path);
double probeDuration(const QString &path);
QString probeFormat(const QString &path);    // format_name
QStringList probeCodecs(const QString &path); // codec_type:codec_name per stream
QString probeTag(const QString &path, const QString &key); // format tag, any case
// The same, read from a description probe() gave.
double probeDuration(const QJsonObject &probed);
QStringList probeCodecs(const QJsonObject &probed);
QString probeTag(const QJsonObject &probed, const QString &key);

// Runs ffmpeg with args (no shell); true on exit code 0.
bool ffmpeg(const QStringList &args);

// Starts the page's task and processes events until it has finished.
bool runAndWait(BaseTool &page, int ms = test::kWaitJob);

// Row states as words: normal, running, success, failure.
QStringList statusNames(const ItemList &items);

// Puts the ffmpeg location back when a test swapped it.
struct ProgramSwap
{
    QString ffmpeg = FFMPEG;
    ~ProgramSwap() { FFMPEG = ffmpeg; }
};

// Stands between the jobs and ffmpeg / ffprobe while it lives: every run is
// written down, then the real program runs with the same arguments.
class CountedRuns
{
public:
    CountedRuns();
    ~CountedRuns();
    // "ffmpeg" or "ffprobe", one entry per run, in the order they started.
    QStringList runs() const;
    void clear();

private:
    test::TempDir m_dir;
    QString m_ffmpeg = FFMPEG;
    QString m_ffprobe = FFPROBE;
};

} // namespace pagetest

// Runs the page's file reader and waits until it is done.
template <class Page>
bool addAndWait(Page &page, const QStringList &files, int expectedCount)
{
    page.addFiles(files);
    return test::waitFor([&] { return int(page.items.size()) >= expectedCount; }, test::kWaitRead);
}

// Opens one file on a one-file page and waits until the page shows it.
template <class Page>
bool loadAndWait(Page &page, const QString &path)
{
    page.addFiles({path});
    return test::waitFor([&] { return page.item && page.item->inPath == path; }, test::kWaitRead);
}
