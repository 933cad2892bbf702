/*
 * Provides the building blocks of the tests: files and scripts, event-driven waiting, log capture,
 * ffmpeg-made media and a local HTTP server. LogCapture and HttpServer are both filled from
 * callbacks or a thread while the test reads them, so their shared data sits behind a mutex and
 * readers get copies. HttpServer handles one connection at a time: it reads a request, records it,
 * then sends the reply configured at that moment.
 */
#include "testutil.h"

#include "modules/functions.h"
#include "modules/core/process.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QThread>

#include <cctype>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace test {

TempDir::TempDir() : m_dir(QDir::tempPath() + QStringLiteral("/ka-test-XXXXXX")) {}

void writeFile(const QString &path, const QByteArray &content)
{
    QFile f(path);
    // qFatal ends the program, so no test goes on with an input that was never written.
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        qFatal("cannot write %s", qPrintable(path));
    f.write(content);
}

QByteArray readFile(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return f.readAll();
}

void writeScript(const QString &path, const QString &body)
{
    // writeFile has closed the file by the time it returns; Linux refuses to execute a file that
    // is still open for writing.
    writeFile(path, ("#!/bin/sh\n" + body + "\n").toUtf8());
    QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner
                                    | QFileDevice::ReadGroup | QFileDevice::ExeGroup);
}

bool waitFor(const std::function<bool()> &pred, int ms)
{
    QElapsedTimer t;
    t.start();
    while (!pred()) {
        // One last look after the deadline catches a condition that came true during the final
        // round.
        if (t.elapsed() > ms)
            return pred();
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        // processEvents returns at once when nothing is pending, so this pause keeps the loop from
        // using a whole core.
        QThread::msleep(2);
    }
    return true;
}

LogCapture::LogCapture()
{
    // The hook captures this, so the destructor has to remove it before the members go away.
    m_id = addLogHook([this](const QString &level, const QString &msg) {
        std::lock_guard lock(m_mutex);
        m_lines << level + QStringLiteral(" - ") + msg;
    });
}

LogCapture::~LogCapture()
{
    removeLogHook(m_id);
}

QStringList LogCapture::lines() const
{
    std::lock_guard lock(m_mutex);
    return m_lines;
}

QStringList LogCapture::messagesAt(const QString &level) const
{
    const QString head = level + QStringLiteral(" - ");
    QStringList out;
    // lines() takes the mutex itself, and it is not recursive: holding the lock here would
    // deadlock.
    for (const QString &l : lines())
        if (l.startsWith(head))
            out << l.mid(head.size());
    return out;
}

QStringList LogCapture::errors() const
{
    return messagesAt(QStringLiteral("ERROR"));
}

QStringList LogCapture::infos() const
{
    return messagesAt(QStringLiteral("INFO"));
}

int LogCapture::count(const QString &prefix) const
{
    int n = 0;
    for (const QString &l : lines()) {
        // Cuts at the first separator only, so "INFO - a - b" gives "a - b". Messages of every
        // level are counted.
        QString msg = l.mid(l.indexOf(QStringLiteral(" - ")) + 3);
        if (msg.startsWith(prefix))
            ++n;
    }
    return n;
}

ProcResult runFfmpeg(const QStringList &args)
{
    return runProcess(QStringLiteral("/usr/bin/ffmpeg"), QStringList{"-y", "-hide_banner", "-loglevel", "error"} + args);
}

bool makeTone(const QString &path, double seconds, const QStringList &extraArgs)
{
    // extraArgs follow the input, so ffmpeg applies them to the output file.
    return runFfmpeg(QStringList{"-f", "lavfi", "-i",
                                 QStringLiteral("sine=frequency=440:sample_rate=44100:duration=%1").arg(seconds)}
                     + extraArgs + QStringList{path})
        .ok();
}

bool makePicture(const QString &path, const QString &colour)
{
    // The colour source is endless, so the frame limit is what ends the run. "-update 1" allows a
    // single image name without a number pattern.
    return runFfmpeg({"-f", "lavfi", "-i", QStringLiteral("color=%1:s=16x16").arg(colour), "-frames:v", "1", "-update",
                      "1", path})
        .ok();
}

HttpServer::HttpServer()
{
    m_fd = ::socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    ::setsockopt(m_fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the kernel pick a free port, which getsockname then reads back.
    addr.sin_port = 0;
    ::bind(m_fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr);
    ::listen(m_fd, 16);
    socklen_t len = sizeof addr;
    ::getsockname(m_fd, reinterpret_cast<sockaddr *>(&addr), &len);
    m_port = ntohs(addr.sin_port);
    // Started last, because serve() uses m_fd from its first step.
    m_thread = std::thread([this] { serve(); });
}

HttpServer::~HttpServer()
{
    // The flag is set before shutdown so that the woken loop sees it. The socket is closed only
    // after the join, when the thread can no longer use it.
    m_stop = true;
    ::shutdown(m_fd, SHUT_RDWR);
    m_thread.join();
    ::close(m_fd);
}

QString HttpServer::url(const QString &path) const
{
    return QStringLiteral("http://127.0.0.1:%1%2").arg(m_port).arg(path);
}

void HttpServer::reply(int status, const QByteArray &body, const QByteArray &contentType, int delayMs)
{
    std::lock_guard lock(m_mutex);
    m_status = status;
    m_body = body;
    m_type = contentType;
    m_delayMs = delayMs;
}

std::vector<HttpServer::Request> HttpServer::requests() const
{
    std::lock_guard lock(m_mutex);
    return m_requests;
}

void HttpServer::serve()
{
    while (!m_stop) {
        pollfd p{m_fd, POLLIN, 0};
        // The 100 ms limit brings the loop back to m_stop even when no client connects.
        if (::poll(&p, 1, 100) <= 0)
            continue;
        int c = ::accept(m_fd, nullptr, nullptr);
        if (c < 0)
            continue;
        QByteArray data;
        char buf[4096];
        int headerEnd = -1;
        qsizetype contentLength = 0;
        for (;;) {
            pollfd cp{c, POLLIN, 0};
            // A client silent for two seconds ends the read; whatever has arrived is used.
            if (::poll(&cp, 1, 2000) <= 0)
                break;
            ssize_t n = ::recv(c, buf, sizeof buf, 0);
            if (n <= 0)
                break;
            data.append(buf, n);
            if (headerEnd < 0) {
                // Searches all the data so far, since the blank line may be split between two
                // reads.
                headerEnd = int(data.indexOf("\r\n\r\n"));
                if (headerEnd >= 0) {
                    // Splitting at '\n' leaves a '\r' that trimmed() drops: "Content-Length: 12\r"
                    // gives 12. Without the header the length stays 0.
                    for (const QByteArray &line : data.left(headerEnd).split('\n'))
                        if (line.toLower().startsWith("content-length:"))
                            contentLength = line.mid(15).trimmed().toLongLong();
                }
            }
            // With headerEnd 40 and a length of 12, the request is complete at 56 bytes.
            if (headerEnd >= 0 && data.size() >= headerEnd + 4 + contentLength)
                break;
        }
        Request r;
        // If the headers never ended, an empty Request is still recorded and answered.
        if (headerEnd >= 0) {
            QByteArray head = data.left(headerEnd);
            QList<QByteArray> first = head.left(head.indexOf("\r\n")).split(' ');
            r.method = first.value(0);
            r.path = first.value(1);
            r.headers = head;
            r.body = data.mid(headerEnd + 4);
        }
        int status, delay;
        QByteArray body, type;
        {
            std::lock_guard lock(m_mutex);
            // Recorded before the reply goes out, so a client that has its answer finds its
            // request in requests(). The lock is released before the delay, and a later reply()
            // does not alter this answer.
            m_requests.push_back(r);
            status = m_status;
            body = m_body;
            type = m_type;
            delay = m_delayMs;
        }
        // Sleeps in 20 ms steps so that the destructor need not wait out a long delay; a delay of
        // 50 takes three steps.
        for (int waited = 0; waited < delay && !m_stop; waited += 20)
            ::usleep(20000);
        QByteArray resp = "HTTP/1.1 " + QByteArray::number(status) + " Status\r\n"
                          + "Content-Type: " + type + "\r\n"
                          + "Content-Length: " + QByteArray::number(body.size()) + "\r\n"
                          + "Connection: close\r\n\r\n" + body;
        ::send(c, resp.constData(), size_t(resp.size()), MSG_NOSIGNAL);
        ::close(c);
    }
}

int closedPort()
{
    // The socket stays bound, never listening, until the program ends:
    // connections are refused, and neither another server nor a client's
    // own ephemeral port (a connection to itself) can take the number.
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    // The zeroed sin_port makes bind choose a free port.
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr);
    socklen_t len = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr *>(&addr), &len);
    return ntohs(addr.sin_port);
}

std::string caseName(const std::string &name)
{
    // "a-b" and "a b" both become "a_b", so names within one test suite must differ in more than
    // punctuation.
    std::string out = name;
    for (char &ch : out)
        if (!std::isalnum(static_cast<unsigned char>(ch)))
            ch = '_';
    return out;
}

} // namespace test
