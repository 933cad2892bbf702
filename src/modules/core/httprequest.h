// One HTTP request on Qt's network stack, in a module of its own: the
// programs load Qt Network on their first request, not at start-up.
#pragma once

#include <QByteArray>
#include <QString>

struct HttpReply
{
    bool ok = false;
    int status = 0;
    bool httpError = false;
    QString error;
    QByteArray body;
};

// GET, or POST of `postBody` as JSON when given; waits up to timeoutMs
// without a transfer. Runs a local event loop on the calling thread.
using HttpRequestFn = void (*)(const QString &url, const QByteArray *postBody, int timeoutMs, HttpReply &out);

// The module's one export.
extern "C" [[gnu::visibility("default")]] void kaHttpRequest(const QString &url, const QByteArray *postBody, int timeoutMs, HttpReply &out);

inline constexpr const char *kNetModuleName = "libkaNet.so";
