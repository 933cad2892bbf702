/*
 * Sends one request, blocks in a local event loop until the reply has finished, and sorts the
 * result into an HTTP error, a transport error or a body.
 */
#include "modules/core/httprequest.h"

#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>

extern "C" void kaHttpRequest(const QString &url, const QByteArray *postBody, int timeoutMs, HttpReply &out)
{
    out = HttpReply();
    QNetworkAccessManager nam;
    QNetworkRequest req{QUrl(url)};
    req.setTransferTimeout(timeoutMs);
    QNetworkReply *reply = nullptr;
    if (postBody) {
        req.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
        reply = nam.post(req, *postBody);
    } else {
        reply = nam.get(req);
    }
    QEventLoop loop;
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    // A reply that has already finished would not signal again, and the loop would then wait
    // forever.
    if (!reply->isFinished())
        loop.exec();
    QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    out.status = status.isValid() ? status.toInt() : 0;
    // No status means no HTTP answer came. A 404 sets httpError and leaves body empty; a transfer
    // broken off after a 200 keeps that status, but ok stays false.
    if (status.isValid() && (out.status < 200 || out.status > 299)) {
        out.httpError = true;
        out.error = QStringLiteral("HTTP Error %1: %2")
                        .arg(out.status)
                        .arg(reply->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toString());
    } else if (reply->error() != QNetworkReply::NoError) {
        out.error = reply->errorString();
    } else {
        out.ok = true;
        out.body = reply->readAll();
    }
    delete reply;
}
