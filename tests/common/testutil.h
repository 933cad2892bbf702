// Helpers shared by the test programs.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QDir>
#include <QTemporaryDir>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "modules/core/process.h"

namespace test {

// A temporary folder removed at the end of the test.
class TempDir {
public:
    TempDir();
    QString path() const { return m_dir.path(); }
    QString file(const QString &name) const { return m_dir.filePath(name); }
private:
    QTemporaryDir m_dir;
};

void writeFile(const QString &path, const QByteArray &content);
QByteArray readFile(const QString &path);
// Writes an executable shell script (a fake outside program).
void writeScript(const QString &path, const QString &body);

// How long a test waits, by the work it waits for. Sized for a machine
// loaded four times over its cores, where one run of ffmpeg on a small file
// can take tens of seconds; a wait that is met returns at once.
constexpr int kWaitEvents = 30000;  // widget events, the test's threads and stand-in scripts
constexpr int kWaitRead = 90000;    // the file reader on a few files (a probe each)
constexpr int kWaitJob = 180000;    // a task of outside-program runs on small inputs

// Processes events until pred() holds or ms pass; gives pred()'s last value.
bool waitFor(const std::function<bool()> &pred, int ms = kWaitEvents);

// Collects the log records made while it lives.
class LogCapture {
public:
    LogCapture();
    ~LogCapture();
    QStringList lines() const; // "LEVEL - message"
    QStringList errors() const;
    QStringList infos() const;
    int count(const QString &prefix) const; // messages that start with prefix
private:
    QStringList messagesAt(const QString &level) const;
    int m_id;
    mutable std::mutex m_mutex;
    QStringList m_lines;
};

// Runs the real ffmpeg quietly with args, overwriting its output.
ProcResult runFfmpeg(const QStringList &args);
// Makes an audio file with ffmpeg (lavfi sine). extraArgs go before the
// output path. Returns false when ffmpeg failed.
bool makeTone(const QString &path, double seconds, const QStringList &extraArgs = {});
// A 16 x 16 picture of one colour, in the format its name ends in.
bool makePicture(const QString &path, const QString &colour = QStringLiteral("red"));

// A tiny HTTP/1.1 server on 127.0.0.1 that answers every request with the
// configured reply and records what it received. Runs on its own thread.
class HttpServer {
public:
    struct Request {
        QByteArray method, path, headers, body;
    };
    HttpServer();
    ~HttpServer();
    int port() const { return m_port; }
    QString url(const QString &path = QStringLiteral("/")) const;
    void reply(int status, const QByteArray &body, const QByteArray &contentType = "application/json",
               int delayMs = 0);
    std::vector<Request> requests() const;
private:
    void serve();
    int m_fd = -1;
    int m_port = 0;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
    mutable std::mutex m_mutex;
    int m_status = 200;
    QByteArray m_body;
    QByteArray m_type;
    int m_delayMs = 0;
    std::vector<Request> m_requests;
};

// A port on 127.0.0.1 where nothing listens, held for the program's life.
int closedPort();

// `name` as a test name: each character gtest does not take becomes '_'.
std::string caseName(const std::string &name);

// Names the instances of a parameterized test after their parameter's `name`.
struct ByName {
    template <class Info>
    std::string operator()(const Info &info) const { return caseName(info.param.name); }
};

} // namespace test
