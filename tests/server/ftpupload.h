#pragma once

// Uploads to the server's FTP pickup through libcurl, as the group tool
// does, and the people-list file it uploads.

#include <QByteArray>
#include <QList>
#include <QRegularExpression>

#include <curl/curl.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <thread>

namespace {

// The group name is upper-cased into DeptName, so "Night shift" becomes "NIGHT SHIFT". Each people
// entry becomes one CRLF-ended line inside PList.
[[maybe_unused]] QByteArray goodFile(const QByteArray& group = "Night shift",
                                     const QList<QByteArray>& people = {
                                         "Ann,Archer,ann.archer@example.org,AnnA",
                                         "Bo,Berg,bo.berg@example.org,BoB"})
{
    QByteArray out = "<FromName></FromName>\r\n<FromEmail></FromEmail>\r\n<Subject></Subject>\r\n"
                     "<Body>\r\n\r\n</Body>\r\n<DeptName>" +
                     group.toUpper() +
                     "</DeptName>\r\n<MessengerType>Wendaro</MessengerType>\r\n"
                     "<DownloadLink></DownloadLink>\r\n<AutoAdd>1</AutoAdd>\r\n"
                     "<SendInvitations>0</SendInvitations>\r\n"
                     "<ClientSoftware>Wendaro</ClientSoftware>\r\n<CanBCast>Y</CanBCast>\r\n"
                     "<BCastAnyone>Y</BCastAnyone>\r\n<PList>\r\n";
    for (const QByteArray& p : people)
        out += p + "\r\n";
    out += "</PList>,</PList>,</PList>,</PList>\r\n";
    return out;
}

// Copies as much as curl asks for and removes it from the front, so the next call carries on from
// there. Once the array is empty it returns 0, which curl takes as the end of the upload.
size_t readFrom(char* buffer, size_t size, size_t count, void* user)
{
    auto* data = static_cast<QByteArray*>(user);
    const size_t n = std::min(size * count, size_t(data->size()));
    memcpy(buffer, data->constData(), n);
    data->remove(0, qsizetype(n));
    return n;
}

// Uploads bytes as `name` with `user` and `password` from the local address
// `from` (empty: the system's choice), inside TLS when `tls` (the server's
// certificate is not checked here); the curl result.
[[maybe_unused]] CURLcode uploadAs(quint16 port, const QByteArray& name, QByteArray bytes,
                                   const QByteArray& user, const QByteArray& password,
                                   const QByteArray& from = QByteArray(), bool tls = true)
{
    // The bytes are taken by value so readFrom can use them up without touching the caller's copy.
    CURL* curl = curl_easy_init();
    if (tls) {
        // CURLUSESSL_ALL makes TLS required rather than optional, so the transfer fails if the
        // server will not start TLS.
        curl_easy_setopt(curl, CURLOPT_USE_SSL, long(CURLUSESSL_ALL));
        curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 0L);
        curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 0L);
    }
    const QByteArray url = "ftp://127.0.0.1:" + QByteArray::number(port) + "/" + name;
    curl_easy_setopt(curl, CURLOPT_URL, url.constData());
    curl_easy_setopt(curl, CURLOPT_USERNAME, user.constData());
    curl_easy_setopt(curl, CURLOPT_PASSWORD, password.constData());
    if (!from.isEmpty())
        curl_easy_setopt(curl, CURLOPT_INTERFACE, from.constData());
    curl_easy_setopt(curl, CURLOPT_UPLOAD, 1L);
    curl_easy_setopt(curl, CURLOPT_READFUNCTION, readFrom);
    curl_easy_setopt(curl, CURLOPT_READDATA, &bytes);
    // Giving the size up front tells curl the length of the upload, and the timeout ends a stuck
    // transfer after 60 seconds.
    curl_easy_setopt(curl, CURLOPT_INFILESIZE_LARGE, curl_off_t(bytes.size()));
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, 60L);
    const CURLcode result = curl_easy_perform(curl);
    curl_easy_cleanup(curl);
    return result;
}

// Uploads bytes as `name` with the fixed account of older group tools (user
// IM, password 80642; the server takes it with --legacy-ftp-account only).
[[maybe_unused]] CURLcode upload(quint16 port, const QByteArray& name, QByteArray bytes,
                                 const QByteArray& password = "80642")
{
    CURL* curl = curl_easy_init();
    const QByteArray url = "ftp://127.0.0.1:" + QByteArray::number(port) + "/" + name;
    // User and password go to curl as one "user:password" string. This path sets no TLS and no
    // local interface.
    const QByteArray credentials = "IM:" + password;
    curl_easy_setopt(curl, CURLOPT_URL, url.constData());
    curl_easy_setopt(curl, CURLOPT_USERPWD, credentials.constData());
    curl_easy_setopt(curl, CURLOPT_UPLOAD, 1L);
    curl_easy_setopt(curl, CURLOPT_READFUNCTION, readFrom);
    curl_easy_setopt(curl, CURLOPT_READDATA, &bytes);
    curl_easy_setopt(curl, CURLOPT_INFILESIZE_LARGE, curl_off_t(bytes.size()));
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, 60L);
    const CURLcode result = curl_easy_perform(curl);
    curl_easy_cleanup(curl);
    return result;
}

// An upload that stops after `pauseAfter` bytes for `pauseMs` before it
// sends the rest (a slow or stalled link).
struct PausedBody
{
    QByteArray bytes;
    // The fields are set by the caller. sent is the running offset, so the caller can read it
    // after the upload to see how many bytes went out.
    qsizetype pauseAfter = 0;
    int pauseMs = 0;
    qsizetype sent = 0;
    std::function<void()> onPause; // called once, when the pause begins
};

[[maybe_unused]] size_t readPaused(char* buffer, size_t size, size_t count, void* user)
{
    auto* body = static_cast<PausedBody*>(user);
    // The pause fires when the offset reaches pauseAfter. Zeroing pauseMs afterwards means it
    // fires once. With pauseAfter 0, it comes before any byte is sent.
    if (body->sent == body->pauseAfter && body->pauseMs > 0) {
        if (body->onPause)
            body->onPause();
        std::this_thread::sleep_for(std::chrono::milliseconds(body->pauseMs));
        body->pauseMs = 0;
    }
    qsizetype limit = body->bytes.size() - body->sent;
    // Each read is capped so it never crosses pauseAfter. For example, with 100 bytes and
    // pauseAfter 40, the first call returns 40, the next pauses and then returns the other 60.
    if (body->sent < body->pauseAfter)
        limit = std::min(limit, body->pauseAfter - body->sent);
    const size_t n = std::min(size * count, size_t(limit));
    memcpy(buffer, body->bytes.constData() + body->sent, n);
    body->sent += qsizetype(n);
    return n;
}

[[maybe_unused]] CURLcode uploadPaused(quint16 port, const QByteArray& name, PausedBody& body)
{
    CURL* curl = curl_easy_init();
    const QByteArray url = "ftp://127.0.0.1:" + QByteArray::number(port) + "/" + name;
    curl_easy_setopt(curl, CURLOPT_URL, url.constData());
    curl_easy_setopt(curl, CURLOPT_USERPWD, "IM:80642");
    curl_easy_setopt(curl, CURLOPT_UPLOAD, 1L);
    curl_easy_setopt(curl, CURLOPT_READFUNCTION, readPaused);
    curl_easy_setopt(curl, CURLOPT_READDATA, &body);
    curl_easy_setopt(curl, CURLOPT_INFILESIZE_LARGE, curl_off_t(body.bytes.size()));
    // The longer timeout leaves room for the pause inside the same transfer.
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, 120L);
    const CURLcode result = curl_easy_perform(curl);
    curl_easy_cleanup(curl);
    return result;
}

// The FTP port from the server's log, or 0.
[[maybe_unused]] quint16 ftpPortIn(const QString& log)
{
    // The loop keeps the last match, so a log with ports 40001 and then 40002 gives 40002. A log
    // with no match gives 0.
    static const QRegularExpression re("FTP pickup listening on 127\\.0\\.0\\.1 port (\\d+)");
    QRegularExpressionMatchIterator it = re.globalMatch(log);
    quint16 port = 0;
    while (it.hasNext())
        port = quint16(it.next().captured(1).toUInt());
    return port;
}

} // namespace
