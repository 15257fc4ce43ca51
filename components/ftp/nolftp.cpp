#include "nolftp.h"

#include "platform/clock.h"
#include "platform/tlscertificates.h"

#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QUrl>

#include <curl/curl.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <thread>
#include <utility>

namespace components {

namespace {

void initCurlOnce()
{
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// How long the server may take to answer one command before the call gives up.
constexpr long kResponseTimeoutS = 30;
// A transfer that moves less than one byte a second for this long is dropped.
constexpr long kStallTimeoutS = 30;

size_t readFromFile(char* buffer, size_t size, size_t count, void* userdata)
{
    auto* file = static_cast<QFile*>(userdata);
    const qint64 n = file->read(buffer, static_cast<qint64>(size * count));
    if (n < 0)
        return CURL_READFUNC_ABORT;
    return static_cast<size_t>(n);
}

} // namespace

// One call's work, shared by the waiting caller and the worker thread.
struct NolFTP::Job
{
    std::function<CURLcode()> work;
    std::atomic<bool> done{false};
    std::atomic<bool> abort{false};
    CURLcode result = CURLE_OK;
};

namespace {

// One libcurl handle (the FTP connection) with its error text. Shared by the
// client and the worker threads that use it: the last of them to let go
// closes it, on its own thread.
// The certificate to accept, and what the server showed instead.
struct Pin
{
    QString fingerprint; // the trusted one, "AB:CD:…"
    std::mutex mutex;
    QString shown; // a different one the server showed
};

struct Connection
{
    CURL* easy = nullptr;
    char errorText[CURL_ERROR_SIZE] = {};
    Pin pin;

    Connection() : easy(curl_easy_init()) {}
    ~Connection()
    {
        if (easy)
            curl_easy_cleanup(easy); // may send QUIT and wait: never on a window's thread
    }
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;
};

int pinIndex()
{
    static const int index = SSL_CTX_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
    return index;
}

// Accepts the server's certificate when its SHA-256 fingerprint is the
// pinned one, and only then (the chain and host name do not matter: the
// fingerprint names the certificate the user trusts).
int verifyPinned(int, X509_STORE_CTX* store)
{
    if (X509_STORE_CTX_get_error_depth(store) > 0)
        return 1; // judged by the server's own certificate below
    auto* ssl =
        static_cast<SSL*>(X509_STORE_CTX_get_ex_data(store, SSL_get_ex_data_X509_STORE_CTX_idx()));
    auto* pin =
        ssl ? static_cast<Pin*>(SSL_CTX_get_ex_data(SSL_get_SSL_CTX(ssl), pinIndex())) : nullptr;
    X509* certificate = X509_STORE_CTX_get_current_cert(store);
    if (!pin || !certificate)
        return 0;
    unsigned char der[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (!X509_digest(certificate, EVP_sha256(), der, &length))
        return 0;
    const QString shown = QString::fromLatin1(
        QByteArray(reinterpret_cast<const char*>(der), int(length)).toHex(':').toUpper());
    if (shown == pin->fingerprint) {
        X509_STORE_CTX_set_error(store, X509_V_OK);
        return 1;
    }
    std::lock_guard<std::mutex> lock(pin->mutex);
    pin->shown = shown;
    return 0;
}

CURLcode pinContext(CURL*, void* context, void* userdata)
{
    auto* ctx = static_cast<SSL_CTX*>(context);
    SSL_CTX_set_ex_data(ctx, pinIndex(), userdata);
    SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, &verifyPinned);
    return CURLE_OK;
}

// Worker threads that were let go (a call timed out, the client went, a
// connection is being closed): they end on their own; finished ones are
// joined when the next is added, the rest when the program ends.
class Reaper
{
public:
    struct Entry
    {
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> done;
        std::function<void()> stop;
    };

    void adopt(Entry entry)
    {
        std::vector<Entry> finished;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            for (auto it = m_entries.begin(); it != m_entries.end();) {
                if (it->done->load()) {
                    finished.push_back(std::move(*it));
                    it = m_entries.erase(it);
                } else {
                    ++it;
                }
            }
            m_entries.push_back(std::move(entry));
        }
        for (Entry& e : finished)
            e.thread.join(); // already at its end
    }

    ~Reaper()
    {
        for (Entry& e : m_entries) {
            if (e.stop)
                e.stop();
            if (e.thread.joinable())
                e.thread.join();
        }
    }

private:
    std::mutex m_mutex;
    std::vector<Entry> m_entries;
};

Reaper& reaper()
{
    static Reaper r;
    return r;
}

} // namespace

struct NolFTP::Handle
{
    std::shared_ptr<Connection> connection;
    std::thread worker;
    std::shared_ptr<std::atomic<bool>> workerDone;
    std::shared_ptr<Job> current;
    bool closeWhenDone = false;

    CURL* easy() const { return connection ? connection->easy : nullptr; }

    static int onProgress(void* userdata, curl_off_t, curl_off_t, curl_off_t, curl_off_t)
    {
        return static_cast<Job*>(userdata)->abort.load() ? 1 : 0;
    }

    // Starts `job` on a worker thread that keeps the connection (and the job)
    // alive until it ends.
    void start(const std::shared_ptr<Job>& job)
    {
        current = job;
        workerDone = std::make_shared<std::atomic<bool>>(false);
        worker = std::thread([job, keep = connection, done = workerDone]() mutable {
            job->result = job->work();
            job->done = true;
            // A connection let go closes here, while its job still exists.
            keep.reset();
            done->store(true);
        });
    }

    // Stops the running job through libcurl's progress callback and lets its
    // thread end by itself: nothing here waits for it.
    void letGo()
    {
        if (!worker.joinable())
            return;
        std::shared_ptr<Job> job = current;
        if (job)
            job->abort = true;
        reaper().adopt({std::move(worker), workerDone, [job] {
                            if (job)
                                job->abort = true;
                        }});
        current.reset();
        workerDone.reset();
    }
};

NolFTP::NolFTP(platform::Clock& clock, QObject* parent)
    : QObject(parent), m_clock(clock), m_handle(std::make_unique<Handle>())
{
    initCurlOnce();
}

NolFTP::~NolFTP()
{
    // A call may still be waiting further up the stack: its transfer is
    // stopped and its thread ends by itself, closing the connection.
    const bool inUse = m_handle->worker.joinable();
    m_handle->letGo();
    if (inUse)
        m_handle->connection.reset(); // the worker closes it
    else
        closeConnection();
}

void NolFTP::closeConnection()
{
    std::shared_ptr<Connection> connection = std::exchange(m_handle->connection, nullptr);
    if (!connection || !connection->easy)
        return;
    // Closing sends QUIT and waits for the answer: on a thread of its own,
    // which nobody waits for.
    auto job = std::make_shared<Job>();
    curl_easy_setopt(connection->easy, CURLOPT_XFERINFODATA, job.get());
    auto done = std::make_shared<std::atomic<bool>>(false);
    std::thread closer([connection = std::move(connection), job, done]() mutable {
        connection.reset();
        done->store(true);
    });
    reaper().adopt({std::move(closer), done, {}});
}

bool NolFTP::fail(const QString& reason)
{
    m_lastError = reason;
    return false;
}

bool NolFTP::run(const std::shared_ptr<Job>& job)
{
    m_busy = true;
    curl_easy_setopt(m_handle->easy(), CURLOPT_XFERINFODATA, job.get());
    m_handle->connection->errorText[0] = '\0';
    m_handle->start(job);

    QPointer<NolFTP> self(this);
    const bool finished = m_clock.waitFor(m_callTimeoutMs, [job] { return job->done.load(); });
    if (!self)
        return false; // deleted during the wait; the destructor let the thread go

    m_busy = false;
    if (!finished) {
        // The thread may be stuck in a system call: stop it and let it go,
        // with the connection, which is of no use any more.
        m_handle->letGo();
        m_handle->connection.reset();
        m_connected = false;
        job->result = CURLE_OPERATION_TIMEDOUT;
        return false;
    }
    m_handle->worker.join(); // at its end already
    m_handle->current.reset();
    m_handle->workerDone.reset();
    return job->result == CURLE_OK;
}

QString NolFTP::curlError(int code) const
{
    const char* text = m_handle->connection && m_handle->connection->errorText[0]
                           ? m_handle->connection->errorText
                           : curl_easy_strerror(CURLcode(code));
    return QString::fromUtf8(text);
}

QString NolFTP::failureReason(int code, const QString& file) const
{
    const QString where = QStringLiteral("%1:%2").arg(m_host).arg(m_port);
    const QString detail =
        code == CURLE_OPERATION_TIMEDOUT && !m_handle->connection
            ? tr("no answer within %1 seconds").arg((m_callTimeoutMs + 999) / 1000)
            : curlError(code);
    if (m_handle->connection) {
        QString shown;
        {
            std::lock_guard<std::mutex> lock(m_handle->connection->pin.mutex);
            shown = m_handle->connection->pin.shown;
        }
        if (!shown.isEmpty())
            return platform::certificateChangedMessage(
                QStringLiteral("%1 port %2").arg(m_host).arg(m_port),
                m_handle->connection->pin.fingerprint, shown);
    }
    switch (code) {
    case CURLE_USE_SSL_FAILED:
        return tr("The FTP server at %1 does not offer a secure (TLS) connection, so nothing "
                  "was sent (%2). It may be an older server; check the FTP port in the "
                  "settings.")
            .arg(where, detail);
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CONNECT_ERROR:
        return tr("Can't set up a secure (TLS) connection with the FTP server at %1 (%2); "
                  "nothing was sent.")
            .arg(where, detail);
    case CURLE_COULDNT_RESOLVE_HOST:
        return tr("The FTP server's address \"%1\" could not be found (%2). Check the server "
                  "address.")
            .arg(m_host, detail);
    case CURLE_COULDNT_CONNECT:
        return file.isEmpty()
                   ? tr("Could not connect to the FTP server at %1 (%2). Check that the server is "
                        "running and that the FTP port in the settings is right.")
                         .arg(where, detail)
                   : tr("Lost the FTP server at %1 (%2). Check that the server is running.")
                         .arg(where, detail);
    case CURLE_LOGIN_DENIED:
        return tr("The FTP server at %1 refused the log-on (%2). Check the FTP user name and "
                  "password in the settings.")
            .arg(where, detail);
    case CURLE_OPERATION_TIMEDOUT:
        return file.isEmpty()
                   ? tr("The FTP server at %1 did not answer in time (%2). Try again later.")
                         .arg(where, detail)
                   : tr("The FTP server at %1 did not answer in time while \"%2\" was sent "
                        "(%3). Try again later.")
                         .arg(where, file, detail);
    case CURLE_ABORTED_BY_CALLBACK:
        return file.isEmpty()
                   ? tr("The connection to the FTP server at %1 was stopped.").arg(where)
                   : tr("Sending \"%1\" to the FTP server at %2 was stopped.").arg(file, where);
    default:
        return file.isEmpty()
                   ? tr("Could not log on to the FTP server at %1 (%2).").arg(where, detail)
                   : tr("The FTP server at %1 did not take the file \"%2\" (%3).")
                         .arg(where, file, detail);
    }
}

bool NolFTP::Connect(const QString& host, const QString& user, const QString& password,
                     const QString& account, const QString& port)
{
    if (m_busy)
        return fail(tr("An FTP transfer is still running. Wait until it has finished, then try "
                       "again."));
    m_lastError.clear();
    const QString trimmedHost = host.trimmed();
    if (trimmedHost.isEmpty())
        return fail(tr("No server address is set for the FTP upload. Log on to the server "
                       "first."));
    bool portOk = false;
    const int portNumber = port.trimmed().toInt(&portOk);
    if (!portOk || portNumber < 1 || portNumber > 65535)
        return fail(tr("The FTP port \"%1\" is not a number from 1 to 65535. Correct the FTP "
                       "port in the settings.")
                        .arg(port));

    QPointer<NolFTP> self(this);
    if (m_connected || m_handle->connection) {
        Disconnect();
        if (!self)
            return false;
    }
    if (m_busy) // Disconnect waited, and a handler started another call meanwhile
        return fail(tr("An FTP transfer is still running. Wait until it has finished, then try "
                       "again."));

    m_handle->connection = std::make_shared<Connection>();
    if (!m_handle->easy()) {
        m_handle->connection.reset();
        return fail(tr("The FTP client could not start (out of memory?)."));
    }
    m_host = trimmedHost;
    m_port = portNumber;

    CURL* easy = m_handle->easy();
    QUrl url;
    url.setScheme(QStringLiteral("ftp"));
    url.setHost(m_host);
    url.setPort(m_port);
    url.setPath(QStringLiteral("/"));
    if (!url.isValid() || url.host().isEmpty())
        return fail(
            tr("The server address \"%1\" is not a valid host name or IP address.").arg(host));
    const QByteArray urlBytes = url.toEncoded();
    const QByteArray userBytes = user.toUtf8();
    const QByteArray passwordBytes = password.toUtf8();
    const QByteArray accountBytes = account.toUtf8();

    curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, m_handle->connection->errorText);
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "ftp");
    curl_easy_setopt(easy, CURLOPT_URL, urlBytes.constData());
    curl_easy_setopt(easy, CURLOPT_USERNAME, userBytes.constData());
    curl_easy_setopt(easy, CURLOPT_PASSWORD, passwordBytes.constData());
    if (!account.isEmpty())
        curl_easy_setopt(easy, CURLOPT_FTP_ACCOUNT, accountBytes.constData());
    if (m_tls.required) {
        // AUTH TLS before the log-on; the file on a protected channel too.
        curl_easy_setopt(easy, CURLOPT_USE_SSL, static_cast<long>(CURLUSESSL_ALL));
        curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
        const QString pinned = platform::normalizedFingerprint(m_tls.pinnedFingerprint);
        if (!pinned.isEmpty()) {
            m_handle->connection->pin.fingerprint = pinned;
            curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 0L);
            curl_easy_setopt(easy, CURLOPT_SSL_CTX_FUNCTION, &pinContext);
            curl_easy_setopt(easy, CURLOPT_SSL_CTX_DATA, &m_handle->connection->pin);
        } else {
            curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
        }
    }
    curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(m_connectTimeoutMs));
    curl_easy_setopt(easy, CURLOPT_SERVER_RESPONSE_TIMEOUT, kResponseTimeoutS);
    curl_easy_setopt(easy, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(easy, CURLOPT_LOW_SPEED_TIME, kStallTimeoutS);
    curl_easy_setopt(easy, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, &Handle::onProgress);
    // Log on and stop: no listing, no transfer. The connection stays in the
    // handle for the upload.
    curl_easy_setopt(easy, CURLOPT_NOBODY, 1L);

    auto job = std::make_shared<Job>();
    job->work = [easy] { return curl_easy_perform(easy); };
    const bool ok = run(job);
    if (!self)
        return false;
    if (ok) {
        m_connected = true;
        return true;
    }
    fail(failureReason(job->result, QString()));
    // Keep no half-open connection behind.
    Disconnect();
    return false;
}

bool NolFTP::PutFile(const QString& localPath)
{
    if (m_busy)
        return fail(tr("An FTP transfer is still running. Wait until it has finished, then try "
                       "again."));
    if (!m_connected || !m_handle->easy())
        return fail(tr("Not connected to an FTP server: the file \"%1\" was not sent.")
                        .arg(QFileInfo(localPath).fileName()));
    m_lastError.clear();

    auto file = std::make_shared<QFile>(localPath);
    if (!file->open(QIODevice::ReadOnly))
        return fail(tr("Could not read the file to upload, \"%1\": %2.")
                        .arg(localPath, file->errorString()));
    const QString name = QFileInfo(localPath).fileName();

    QUrl url;
    url.setScheme(QStringLiteral("ftp"));
    url.setHost(m_host);
    url.setPort(m_port);
    url.setPath(QLatin1Char('/') + name);
    const QByteArray urlBytes = url.toEncoded();

    CURL* easy = m_handle->easy();
    curl_easy_setopt(easy, CURLOPT_URL, urlBytes.constData());
    curl_easy_setopt(easy, CURLOPT_NOBODY, 0L);
    curl_easy_setopt(easy, CURLOPT_UPLOAD, 1L);
    curl_easy_setopt(easy, CURLOPT_READFUNCTION, &readFromFile);
    curl_easy_setopt(easy, CURLOPT_READDATA, file.get());
    curl_easy_setopt(easy, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(file->size()));

    auto job = std::make_shared<Job>();
    job->work = [easy, file] { return curl_easy_perform(easy); };
    QPointer<NolFTP> self(this);
    const bool ok = run(job);
    if (!self)
        return false;
    // The handle must not read from the file once this call is over (a
    // handle let go keeps the file until its thread ends).
    if (m_handle->easy() == easy) {
        curl_easy_setopt(easy, CURLOPT_UPLOAD, 0L);
        curl_easy_setopt(easy, CURLOPT_READDATA, nullptr);
    }
    if (m_handle->closeWhenDone) {
        // Disconnect was asked for while the file was on its way.
        Disconnect();
        if (!self)
            return false;
        if (ok)
            return true;
    }
    if (ok)
        return true;

    return fail(failureReason(job->result, name));
}

void NolFTP::Disconnect()
{
    m_connected = false;
    if (m_busy) {
        // Called from a handler while a transfer waits: stop it; the waiting
        // call closes the connection when it returns.
        if (m_handle->current)
            m_handle->current->abort = true;
        m_handle->closeWhenDone = true;
        return;
    }
    m_handle->closeWhenDone = false;
    closeConnection();
}

} // namespace components
