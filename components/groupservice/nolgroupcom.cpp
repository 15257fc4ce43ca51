#include "components/groupservice/nolgroupcom.h"

#include "components/groupservice/groupprotocol.h"
#include "components/groupservice/scram.h"

#include "platform/clock.h"
#include "platform/leadingnumber.h"
#include "platform/qttcpsocket.h"
#include "platform/tlscertificates.h"

#include <QCoreApplication>
#include <QPointer>
#include <QThreadPool>

#include <algorithm>
#include <atomic>
#include <deque>
#include <map>
#include <vector>

using namespace groupservice;

namespace {

// One request (or the greeting) being waited for: by a caller that waits
// (a synchronous call), or by an answer raised in order with the events (a
// request of the asynchronous form).
struct WaitState
{
    bool done = false;   // a reply came, or the connection failed
    bool failed = false; // no reply: the connection failed (text tells why)
    groupservice::LogOnFailure failure = groupservice::LogOnFailure::NoAnswer; // when failed
    bool counted = false;
    // No caller waits: the answer goes to this (queued) instead.
    std::function<void(const WaitState&)> onSettled;
    QString status;
    QString text;
    QStringList data;

    // The asynchronous form: raised in order through `answer`, unless the
    // context went (when one was given).
    bool inOrder = false;
    groupservice::Answer answer;
    QPointer<QObject> context;
    bool hadContext = false;
    std::unique_ptr<platform::Timer> timer; // the reply time-out, when nobody waits
    bool delivered = false;
    // Requests made after this one and refused before they were sent:
    // answered right after it, so that answers keep the order of requests.
    std::vector<std::shared_ptr<WaitState>> followers;

    groupservice::Outcome outcome() const
    {
        using R = groupservice::Outcome::Result;
        if (failed)
            return {R::Failed, text};
        if (status == u"OK")
            return groupservice::Outcome::ok();
        return {R::Refused, text.isEmpty() ? status : text};
    }
};

// An item of the arrival queue: a server item, the mark where the
// connection was lost (raised as disconnected()), or the answer to a request
// of the asynchronous form.
struct Arrival
{
    bool lost = false;
    ServerItem item;
    std::shared_ptr<WaitState> answered;

    // A reply, greeting or BYE still to be settled.
    bool unsettled() const { return !lost && !answered && item.kind != ServerItem::Event; }
};

const QString kOk = QStringLiteral("OK");

groupservice::UploadResult uploadResult(const QStringList& a)
{
    using Outcome = groupservice::UploadResult::Outcome;
    groupservice::UploadResult r;
    const QString& word = a.at(0);
    r.outcome = word == u"CREATED"    ? Outcome::Created
                : word == u"EXTENDED" ? Outcome::Extended
                : word == u"DEFERRED" ? Outcome::Deferred
                                      : Outcome::Refused;
    r.group = a.at(1);
    r.added = int(std::clamp<qint64>(platform::leadingNumber(a.at(2)), 0, 1000000000));
    r.already = int(std::clamp<qint64>(platform::leadingNumber(a.at(3)), 0, 1000000000));
    r.text = a.at(4);
    return r;
}

// The answer to UPLOADKEY as the typed result.
groupservice::UploadCredentialResult credentialResult(bool failed, const QString& status,
                                                      const QString& text, const QStringList& data)
{
    using Status = groupservice::UploadCredentialResult::Status;
    groupservice::UploadCredentialResult r;
    if (failed) {
        r.error = text;
        return r;
    }
    if (status == u"UNKNOWN") {
        // An older server: it hands out no credentials.
        r.status = Status::NotOffered;
        return r;
    }
    if (status != kOk) {
        r.error = text.isEmpty() ? status : text;
        return r;
    }
    bool ok = false;
    const int seconds = data.value(2).toInt(&ok);
    if (data.size() < 3 || data.at(0).isEmpty() || data.at(1).isEmpty() || !ok) {
        r.error = QStringLiteral("The server's upload credential is malformed.");
        return r;
    }
    r.status = Status::Granted;
    r.credential = {data.at(0), data.at(1), seconds, QString()};
    return r;
}

// Slow work handed to a worker; its result is read once `done` holds.
template <typename T>
struct WorkResult
{
    std::atomic<bool> done{false};
    T value{};
};

} // namespace

class NolGroupCOMPrivate
{
public:
    NolGroupCOMPrivate(NolGroupCOM* owner, platform::Clock& c, NolGroupCOM::SocketFactory f)
        : q(owner), clock(c), socketFactory(std::move(f))
    {
    }

    ~NolGroupCOMPrivate() { dropSocket(); }

    enum class CallResult
    {
        Ok,      // the server answered OK
        Refused, // the server answered with an error status
        Failed,  // no answer: lastError says why
        Gone,    // the component was deleted during the wait
    };
    struct Outcome
    {
        CallResult result = CallResult::Failed;
        QString status;
        QString text;
        QStringList data;
    };

    NolGroupCOM* q;
    platform::Clock& clock;
    NolGroupCOM::SocketFactory socketFactory;
    QString host;
    int port = NolGroupCOM::DefaultPort;
    int connectTimeoutMs = NolGroupCOM::DefaultConnectTimeoutMs;
    int replyTimeoutMs = NolGroupCOM::DefaultReplyTimeoutMs;
    QString lastError;
    groupservice::LogOnFailure failure = groupservice::LogOnFailure::None;
    groupservice::CertificateTrust* trust = nullptr;
    QByteArray extraAuthorities;
    bool tlsEnabled = true;
    NolGroupCOM::Worker worker;
    platform::TlsPeer tlsPeer; // of the current (or last) connection

    std::unique_ptr<platform::TcpSocket> socket;
    int socketCallbacks = 0; // > 0 while a signal of the socket is being handled
    bool connected = false;  // the socket has reached Connected
    bool loggedOn = false;
    // The server has proven that it knows the password: only from then on
    // are its events believed.
    bool proven = false;
    QString byeReason;
    ServerStreamReader reader;
    std::deque<Arrival> queue;
    std::map<int, std::shared_ptr<WaitState>> pending;
    std::shared_ptr<WaitState> greetingWait;
    std::weak_ptr<WaitState> lastRequest; // the last request of the asynchronous form
    int nextId = 1;
    int emitDepth = 0;
    int satisfiedWaits = 0;
    bool pumpScheduled = false;

    bool fail(const QString& error,
              groupservice::LogOnFailure kind = groupservice::LogOnFailure::Refused)
    {
        lastError = error;
        failure = kind;
        return false;
    }

    QString target() const { return QStringLiteral("%1 port %2").arg(host).arg(port); }

    void dropSocket()
    {
        if (!socket)
            return;
        QObject::disconnect(socket.get(), nullptr, q, nullptr);
        socket->close();
        if (socketCallbacks > 0)
            socket.release()->deleteLater();
        else
            socket.reset();
    }

    // Ends the connection on purpose: pending operations fail, queued events
    // are dropped.
    void resetConnection(const QString& reason)
    {
        const bool had = socket != nullptr;
        dropSocket();
        queue.clear();
        failPending(reason);
        reader.reset();
        connected = false;
        loggedOn = false;
        proven = false;
        byeReason.clear();
        if (had)
            emit q->disconnected(reason);
    }

    void failPending(const QString& reason,
                     groupservice::LogOnFailure kind = groupservice::LogOnFailure::NoAnswer)
    {
        auto failOne = [&](const std::shared_ptr<WaitState>& w) {
            if (!w || w->done)
                return;
            w->done = true;
            w->failed = true;
            w->failure = kind;
            w->text = reason;
            if (w->inOrder) {
                Arrival a;
                a.answered = w;
                queue.push_back(std::move(a));
                schedulePump();
                return;
            }
            countOrDeliver(w);
        };
        // In the order the requests were made.
        for (auto& [id, w] : pending)
            failOne(w);
        pending.clear();
        failOne(greetingWait);
        greetingWait.reset();
    }

    // Replies, the greeting and BYEs in the queue are settled now (a wait
    // can end); the answers of requests keep their place among the events.
    void settleQueued(bool* bye)
    {
        for (auto it = queue.begin(); it != queue.end();) {
            if (!it->unsettled()) {
                ++it;
                continue;
            }
            if (bye)
                *bye = *bye || it->item.kind == ServerItem::Bye;
            if (std::shared_ptr<WaitState> w = settle(it->item)) {
                it->answered = std::move(w);
                it->item = {};
                ++it;
            } else {
                it = queue.erase(it);
            }
        }
    }

    // The connection went away (or broke the protocol): replies that came
    // before still count, events that came before are still raised, then
    // disconnected(); pending operations fail.
    void connectionLost(const QString& why,
                        groupservice::LogOnFailure kind = groupservice::LogOnFailure::NoAnswer)
    {
        if (!socket)
            return;
        const QString reason = byeReason.isEmpty() ? why : byeReason;
        if (!byeReason.isEmpty())
            kind = groupservice::LogOnFailure::Refused; // the server said why
        dropSocket();
        settleQueued(nullptr);
        failPending(reason, kind);
        connected = false;
        loggedOn = false;
        Arrival mark;
        mark.lost = true;
        mark.item.text = reason;
        queue.push_back(std::move(mark));
        schedulePump();
    }

    // A reply, the greeting or a BYE: never held back. Gives the request
    // whose answer is to be raised in order, if it is one.
    std::shared_ptr<WaitState> settle(const ServerItem& item)
    {
        std::shared_ptr<WaitState> w;
        if (item.kind == ServerItem::Greeting) {
            w = std::move(greetingWait);
            greetingWait.reset();
        } else if (item.kind == ServerItem::Reply) {
            const auto it = pending.find(item.id);
            if (it != pending.end()) {
                w = it->second;
                pending.erase(it);
            }
        } else if (item.kind == ServerItem::Bye) {
            byeReason = item.text.isEmpty()
                            ? QStringLiteral("The server closed the connection.")
                            : QStringLiteral("The server closed the connection: %1").arg(item.text);
            return nullptr;
        }
        if (!w || w->done)
            return nullptr;
        w->done = true;
        w->status = item.status;
        w->text = item.text;
        w->data = item.args;
        if (w->timer)
            w->timer->stop();
        if (w->inOrder)
            return w;
        countOrDeliver(w);
        return nullptr;
    }

    // A settled wait: a waiting caller returns (events wait until it has);
    // an answer nobody waits for goes to its callback from the event loop.
    void countOrDeliver(const std::shared_ptr<WaitState>& w)
    {
        if (!w->onSettled) {
            w->counted = true;
            ++satisfiedWaits;
            return;
        }
        if (w->timer)
            w->timer->stop();
        QPointer<NolGroupCOM> self(q);
        QMetaObject::invokeMethod(
            q,
            [self, w] {
                if (self && w->onSettled) {
                    const auto deliver = std::move(w->onSettled);
                    w->onSettled = nullptr;
                    deliver(*w);
                }
            },
            Qt::QueuedConnection);
    }

    void onData(const QByteArray& bytes)
    {
        QPointer<NolGroupCOM> self(q);
        ++socketCallbacks;
        const bool framed = reader.feed(bytes, toQueue);
        if (!moveToQueue()) {
            connectionLost(QStringLiteral("The server at %1 sent data before proving that it "
                                          "knows the password. It may not be the right server, "
                                          "so the group tool left it and believed nothing of it.")
                               .arg(target()),
                           groupservice::LogOnFailure::Refused);
        } else if (!framed) {
            const QString error = reader.error();
            connectionLost(QStringLiteral("The server broke the protocol: %1").arg(error),
                           groupservice::LogOnFailure::Refused);
        }
        // Still inside the socket's signal: a handler that drops the
        // connection must not delete the socket under it.
        pump();
        if (!self)
            return;
        --socketCallbacks;
    }

    // False when an event came before the server's proof: it and what
    // follows are dropped.
    bool moveToQueue()
    {
        bool believed = true;
        for (ServerItem& item : toQueue) {
            if (item.kind == ServerItem::Event && !proven) {
                believed = false;
                break;
            }
            Arrival a;
            a.item = std::move(item);
            const bool bye = a.item.kind == ServerItem::Bye;
            queue.push_back(std::move(a));
            if (bye)
                break; // nothing after a BYE counts
        }
        toQueue.clear();
        return believed;
    }

    void onState(int state)
    {
        ++socketCallbacks;
        if (state == platform::TcpSocket::Connected) {
            connected = true;
            tlsPeer = socket->tlsPeer();
        } else if (state == platform::TcpSocket::Closed || state == platform::TcpSocket::Error) {
            if (connected) {
                connectionLost(
                    QStringLiteral("The connection to the server (%1) was lost.").arg(target()));
            } else {
                tlsPeer = socket->tlsPeer();
                const auto [why, kind] = connectFailure();
                connectionLost(why, kind);
            }
        }
        --socketCallbacks;
    }

    // Why a connection attempt ended before it was up.
    std::pair<QString, groupservice::LogOnFailure> connectFailure() const
    {
        using Verdict = platform::TlsPeer::Verdict;
        using groupservice::LogOnFailure;
        switch (tlsPeer.verdict) {
        case Verdict::Unknown:
            return {QStringLiteral("The server at %1 shows a certificate that no authority of "
                                   "this computer vouches for (SHA-256 fingerprint %2), and it "
                                   "has not been trusted. Compare the fingerprint with what "
                                   "\"nolvar-server fingerprint --db <database>\" prints on the "
                                   "server, then trust it when asked, or start the group tool "
                                   "with \"corralix --fingerprint <fingerprint>\".")
                        .arg(target(), tlsPeer.fingerprint),
                    LogOnFailure::CertificateNotTrusted};
        case Verdict::Changed:
            return {platform::certificateChangedMessage(target(), tls.pinnedFingerprint,
                                                        tlsPeer.fingerprint),
                    LogOnFailure::CertificateChanged};
        case Verdict::Failed:
            return {QStringLiteral("Can't set up a secure (TLS) connection with the server at %1: "
                                   "%2. Check the address and port; the server may be an older "
                                   "one that does not speak TLS, or another service.")
                        .arg(target(), tlsPeer.detail),
                    LogOnFailure::NotSecure};
        case Verdict::None:
        case Verdict::Vouched:
        case Verdict::Pinned:
            break;
        }
        return {QStringLiteral("Can't connect to the server at %1.").arg(target()),
                LogOnFailure::NoAnswer};
    }

    // Runs fn on the worker and waits for its result with the clock. Empty
    // when the component went meanwhile (gone) or the time ran out.
    template <typename T>
    std::optional<T> offThread(std::function<T()> fn, bool* gone)
    {
        auto result = std::make_shared<WorkResult<T>>();
        worker([result, fn = std::move(fn)] {
            result->value = fn();
            result->done.store(true, std::memory_order_release);
        });
        QPointer<NolGroupCOM> self(q);
        platform::Clock& waitClock = clock;
        const int timeoutMs = replyTimeoutMs;
        waitClock.waitFor(timeoutMs,
                          [result] { return result->done.load(std::memory_order_acquire); });
        *gone = !self;
        if (*gone)
            return std::nullopt;
        if (!result->done.load(std::memory_order_acquire)) {
            fail(QStringLiteral("Hashing the password took longer than %1 seconds.")
                     .arg((timeoutMs + 999) / 1000));
            return std::nullopt;
        }
        return std::move(result->value);
    }

    // The TLS options of the next connection.
    platform::TlsOptions tls;

    bool canDeliver() const { return emitDepth == 0 && satisfiedWaits == 0; }

    // Raises queued events in order while no handler runs and no satisfied
    // wait is about to return; settles replies at any time.
    void pump()
    {
        QPointer<NolGroupCOM> self(q);
        while (!queue.empty()) {
            if (canDeliver()) {
                Arrival a = std::move(queue.front());
                queue.pop_front();
                if (a.lost) {
                    ++emitDepth;
                    emit q->disconnected(a.item.text);
                    if (!self)
                        return;
                    --emitDepth;
                } else if (a.answered) {
                    if (!deliver(a.answered))
                        return;
                } else if (a.item.kind != ServerItem::Event) {
                    if (std::shared_ptr<WaitState> w = settle(a.item)) {
                        if (!deliver(w))
                            return;
                    }
                    if (a.item.kind == ServerItem::Bye)
                        connectionLost(byeReason);
                } else {
                    ++emitDepth;
                    raise(a.item);
                    if (!self)
                        return;
                    --emitDepth;
                }
                continue;
            }
            // Events wait; replies (and a BYE) behind them are settled now so
            // that a wait inside a handler can end.
            bool bye = false;
            settleQueued(&bye);
            if (bye)
                connectionLost(byeReason);
            break;
        }
    }

    // Raises the answer of a request, then those of its followers. False
    // when the component went.
    bool deliver(const std::shared_ptr<WaitState>& w)
    {
        if (w->timer)
            w->timer->stop();
        w->delivered = true;
        QPointer<NolGroupCOM> self(q);
        if (w->answer && (!w->hadContext || w->context)) {
            const groupservice::Answer answer = std::move(w->answer);
            w->answer = nullptr;
            ++emitDepth;
            answer(w->outcome());
            if (!self)
                return false;
            --emitDepth;
        }
        const std::vector<std::shared_ptr<WaitState>> followers = std::move(w->followers);
        w->followers.clear();
        for (const std::shared_ptr<WaitState>& f : followers)
            if (!deliver(f))
                return false;
        return true;
    }

    // Sends one request. A request of the asynchronous form (inOrder) is
    // always answered later, also when it could not be sent; a synchronous
    // caller gets nullptr then (lastError says why) and waits for the state
    // otherwise.
    std::shared_ptr<WaitState> start(const QString& verb, const QStringList& args, bool inOrder,
                                     QObject* context, groupservice::Answer answer)
    {
        auto w = std::make_shared<WaitState>();
        w->inOrder = inOrder;
        w->answer = std::move(answer);
        w->context = context;
        w->hadContext = context != nullptr;
        const auto refuse = [&](const QString& why, groupservice::LogOnFailure kind) {
            if (!inOrder) {
                fail(why, kind);
                return std::shared_ptr<WaitState>();
            }
            answerLater(w, why);
            return w;
        };
        if (!socket || !connected)
            return refuse(QStringLiteral("Not connected to the server; log on first."),
                          groupservice::LogOnFailure::NoAnswer);
        const int id = nextId;
        nextId = nextId >= 2000000000 ? 1 : nextId + 1;
        QStringList fields{QString::number(id), verb};
        fields += args;
        QByteArray line;
        QString error;
        if (!encodeLine(fields, line, &error))
            return refuse(error, groupservice::LogOnFailure::Refused);
        if (!socket->send(line))
            return refuse(
                QStringLiteral("The request could not be sent to the server (%1).").arg(target()),
                groupservice::LogOnFailure::NoAnswer);
        pending[id] = w;
        if (inOrder)
            lastRequest = w;
        if (inOrder && replyTimeoutMs > 0) {
            // No answer in time: the connection is left, so a late reply can
            // never be taken for another one.
            w->timer = clock.createTimer();
            w->timer->setSingleShot(true);
            w->timer->setInterval(replyTimeoutMs);
            std::weak_ptr<WaitState> weak = w;
            const int timeoutMs = replyTimeoutMs;
            QObject::connect(w->timer.get(), &platform::Timer::timeout, q, [this, weak, timeoutMs] {
                const std::shared_ptr<WaitState> waiting = weak.lock();
                if (!waiting || waiting->done)
                    return;
                connectionLost(QStringLiteral("The server (%1) did not answer within %2 seconds.")
                                   .arg(target())
                                   .arg((timeoutMs + 999) / 1000));
            });
            w->timer->start();
        }
        return w;
    }

    // A request that failed before it was sent is answered later all the
    // same, after the requests made before it.
    void answerLater(const std::shared_ptr<WaitState>& w, const QString& why)
    {
        w->done = true;
        w->failed = true;
        w->text = why;
        const std::shared_ptr<WaitState> before = lastRequest.lock();
        lastRequest = w;
        if (before && !before->delivered) {
            before->followers.push_back(w);
            return;
        }
        Arrival a;
        a.answered = w;
        queue.push_back(std::move(a));
        schedulePump();
    }

    // A request of the asynchronous form; `refusal` (when not empty) is the
    // reason it is answered without being sent.
    void request(const QString& verb, const QStringList& args, QObject* context,
                 groupservice::Answer answer, QString refusal = {})
    {
        if (refusal.isEmpty() && !loggedOn)
            refusal = QStringLiteral("Not logged on to the server; log on first.");
        if (refusal.isEmpty()) {
            start(verb, args, true, context, std::move(answer));
            return;
        }
        auto w = std::make_shared<WaitState>();
        w->inOrder = true;
        w->answer = std::move(answer);
        w->context = context;
        w->hadContext = context != nullptr;
        answerLater(w, refusal);
    }

    void schedulePump()
    {
        if (pumpScheduled)
            return;
        pumpScheduled = true;
        QMetaObject::invokeMethod(
            q,
            [this] {
                pumpScheduled = false;
                pump();
            },
            Qt::QueuedConnection);
    }

    void raise(const ServerItem& item)
    {
        const QString& name = item.name;
        const QStringList& a = item.args;
        QPointer<NolGroupCOM> self(q);
        if (name == u"TOTALS") {
            emit q->TotalsReceived(a.at(0), a.at(1));
            if (self)
                emit q->totalsArrived(platform::leadingNumber(a.at(0)),
                                      platform::leadingNumber(a.at(1)));
        } else if (name == u"GROUPS") {
            emit q->GroupReceived(item.text, item.table);
            if (self)
                emit q->groupsArrived(groupRecords(item.table));
        } else if (name == u"PEOPLE") {
            emit q->PersonReceived(a.at(0), item.text, item.table);
            if (self)
                emit q->peopleArrived(a.at(0), personRecords(item.table));
        } else if (name == u"HISTORY") {
            emit q->HistoryReceived(item.text, item.table);
        } else if (name == u"MESSAGE") {
            emit q->ServerMessage(a.at(0));
        } else if (name == u"ADMININFO") {
            emit q->AdminInfoReceived(a.at(0), a.at(1), a.at(2), a.at(3), a.at(4), a.at(5), a.at(6),
                                      a.at(7), a.at(8), a.at(9), a.at(10), a.at(11));
        } else if (name == u"LOADED") {
            emit q->loadFinished();
        } else if (name == u"UPLOADED") {
            emit q->uploadApplied(uploadResult(a));
        }
        // Events this version does not know are skipped.
    }

    // Called after a wait ended (the component still exists).
    void waitEnded(const std::shared_ptr<WaitState>& w)
    {
        if (w->counted) {
            w->counted = false;
            --satisfiedWaits;
        }
        if (!queue.empty())
            schedulePump();
    }

    // Sends one request and waits for its reply. Touches nothing of the
    // component after the wait unless it still exists.
    Outcome call(const QString& verb, const QStringList& args, int timeoutMs)
    {
        Outcome out;
        const std::shared_ptr<WaitState> w = start(verb, args, false, nullptr, {});
        if (!w)
            return out;

        QPointer<NolGroupCOM> self(q);
        platform::Clock& waitClock = clock;
        waitClock.waitFor(timeoutMs, [w] { return w->done; });
        if (!self) {
            out.result = CallResult::Gone;
            return out;
        }
        waitEnded(w);
        if (!w->done) {
            for (auto it = pending.begin(); it != pending.end(); ++it) {
                if (it->second == w) {
                    pending.erase(it);
                    break;
                }
            }
            const QString why = QStringLiteral("The server (%1) did not answer within %2 seconds.")
                                    .arg(target())
                                    .arg((timeoutMs + 999) / 1000);
            // A late reply must never be taken for another one: start afresh.
            connectionLost(why);
            fail(why, groupservice::LogOnFailure::NoAnswer);
            return out;
        }
        if (w->failed) {
            fail(w->text, w->failure);
            return out;
        }
        out.status = w->status;
        out.text = w->text;
        out.data = w->data;
        if (w->status == kOk) {
            out.result = CallResult::Ok;
            lastError.clear();
        } else {
            out.result = CallResult::Refused;
            fail(w->text.isEmpty() ? w->status : w->text);
        }
        return out;
    }

    // Sends one request without waiting; `done` gets the reply (or the
    // failure) later from the event loop, never inside this call.
    void callAsync(const QString& verb, const QStringList& args,
                   std::function<void(const WaitState&)> done)
    {
        auto w = std::make_shared<WaitState>();
        w->onSettled = std::move(done);
        auto failNow = [&](const QString& why) {
            w->done = true;
            w->failed = true;
            w->text = why;
            countOrDeliver(w);
        };
        if (!socket || !connected || !loggedOn) {
            failNow(QStringLiteral("Not logged on to the server; log on first."));
            return;
        }
        const int id = nextId;
        nextId = nextId >= 2000000000 ? 1 : nextId + 1;
        QStringList fields{QString::number(id), verb};
        fields += args;
        QByteArray line;
        QString error;
        if (!encodeLine(fields, line, &error)) {
            failNow(error);
            return;
        }
        if (!socket->send(line)) {
            failNow(
                QStringLiteral("The request could not be sent to the server (%1).").arg(target()));
            return;
        }
        pending[id] = w;
        // No answer in time: the same as for a waiting caller.
        QPointer<NolGroupCOM> self(q);
        const int timeoutMs = replyTimeoutMs;
        const QString where = target();
        w->timer = clock.createTimer(nullptr);
        w->timer->setSingleShot(true);
        w->timer->setInterval(timeoutMs);
        std::weak_ptr<WaitState> weak = w;
        QObject::connect(w->timer.get(), &platform::Timer::timeout, q,
                         [this, self, weak, id, timeoutMs, where] {
                             const auto w = weak.lock();
                             if (!self || !w || w->done)
                                 return;
                             pending.erase(id);
                             const QString why =
                                 QStringLiteral("The server (%1) did not answer within %2 seconds.")
                                     .arg(where)
                                     .arg((timeoutMs + 999) / 1000);
                             w->done = true;
                             w->failed = true;
                             w->text = why;
                             countOrDeliver(w);
                             connectionLost(why);
                         });
        w->timer->start();
    }

    enum class Greeted
    {
        Yes,
        No,   // lastError says why
        Gone, // the component was deleted during the wait
    };

    // Connects with the TLS options in `tls` and waits for the greeting.
    Greeted connectAndGreet()
    {
        QPointer<NolGroupCOM> self(q);
        resetConnection(QObject::tr("A new log-on replaced the connection."));
        if (!self)
            return Greeted::Gone;
        tlsPeer = {};
        socket = socketFactory();
        if (!socket) {
            fail(QObject::tr("No socket could be made."));
            return Greeted::No;
        }
        platform::TcpSocket* s = socket.get();
        QObject::connect(s, &platform::TcpSocket::dataArrived, q,
                         [this](const QByteArray& bytes) { onData(bytes); });
        QObject::connect(s, &platform::TcpSocket::stateChanged, q,
                         [this](int state) { onState(state); });
        auto greeting = std::make_shared<WaitState>();
        greetingWait = greeting;
        s->setTls(tls);
        s->setRemoteHost(host);
        s->setRemotePort(port);
        s->connectToRemote();
        const int timeoutMs = connectTimeoutMs;
        platform::Clock& waitClock = clock;
        waitClock.waitFor(timeoutMs, [greeting] { return greeting->done; });
        if (!self)
            return Greeted::Gone;
        waitEnded(greeting);
        if (!greeting->done) {
            const QString why = QObject::tr("No answer from the server at %1 within %2 seconds.")
                                    .arg(target())
                                    .arg((timeoutMs + 999) / 1000);
            greetingWait.reset();
            connectionLost(why);
            fail(why, groupservice::LogOnFailure::NoAnswer);
            return Greeted::No;
        }
        if (greeting->failed) {
            fail(greeting->text, greeting->failure);
            return Greeted::No;
        }
        return Greeted::Yes;
    }

    bool operation(const QString& verb, const QStringList& args)
    {
        if (!loggedOn)
            return fail(QStringLiteral("Not logged on to the server; log on first."));
        const Outcome out = call(verb, args, replyTimeoutMs);
        return out.result == CallResult::Ok;
    }

    std::deque<ServerItem> toQueue;

    static NolGroupCOM::Worker defaultWorker()
    {
        return [](std::function<void()> work) {
            QThreadPool::globalInstance()->start([work = std::move(work)] {
                work();
                // The pool's threads outlive this work.
                scram::releaseThreadState();
                // Wakes a waiting event loop at once.
                if (QCoreApplication* app = QCoreApplication::instance())
                    QMetaObject::invokeMethod(
                        app, [] {}, Qt::QueuedConnection);
            });
        };
    }
};

NolGroupCOM::NolGroupCOM(platform::Clock& clock, SocketFactory socketFactory, QObject* parent)
    : NolGroupService(parent),
      d(std::make_unique<NolGroupCOMPrivate>(this, clock, std::move(socketFactory)))
{
    qRegisterMetaType<NolGroupTable>();
    if (!d->socketFactory)
        d->socketFactory = [] { return std::make_unique<platform::QtTcpSocket>(); };
    d->worker = NolGroupCOMPrivate::defaultWorker();
}

NolGroupCOM::~NolGroupCOM() = default;

bool NolGroupCOM::SetServer(const QString& address, const QString& port)
{
    bool ok = false;
    const int number = port.trimmed().toInt(&ok);
    if (!ok || number < 1 || number > 65535)
        return d->fail(tr("The port \"%1\" is not a number from 1 to 65535.").arg(port));
    d->host = address.trimmed();
    d->port = number;
    d->lastError.clear();
    return true;
}

bool NolGroupCOM::LogOnAndLoad(const QString& clientCode, const QString& password)
{
    using CallResult = NolGroupCOMPrivate::CallResult;
    using Greeted = NolGroupCOMPrivate::Greeted;
    using groupservice::LogOnFailure;
    QPointer<NolGroupCOM> self(this);
    d->lastError.clear();
    d->failure = LogOnFailure::None;
    if (d->host.isEmpty()) {
        d->resetConnection(tr("A new log-on replaced the connection."));
        if (!self)
            return false;
        return d->fail(tr("No server address is set."), LogOnFailure::NoAnswer);
    }

    // Connect and wait for the greeting; a certificate met for the first
    // time is shown to the user once, and trusted, connected to again.
    d->tls = {};
    d->tls.enabled = d->tlsEnabled;
    d->tls.extraAuthoritiesPem = d->extraAuthorities;
    if (d->trust)
        d->tls.pinnedFingerprint = d->trust->trustedFingerprint();
    for (int attempt = 0;; ++attempt) {
        const Greeted greeted = d->connectAndGreet();
        if (greeted == Greeted::Gone)
            return false;
        if (greeted == Greeted::Yes)
            break;
        const platform::TlsPeer peer = d->tlsPeer;
        if (attempt > 0 || peer.verdict != platform::TlsPeer::Verdict::Unknown || !d->trust)
            return false;
        const QString refused = d->lastError;
        groupservice::CertificateTrust* trust = d->trust;
        const bool trusted = trust->trustFirstUse({d->host, d->port, peer.fingerprint});
        if (!self)
            return false;
        if (!trusted || d->trust != trust)
            return d->fail(refused, LogOnFailure::CertificateNotTrusted);
        d->tls.pinnedFingerprint = peer.fingerprint;
    }

    // Log on: challenge and response, bound to this TLS connection.
    QByteArray binding;
    if (d->tlsEnabled) {
        if (d->tlsPeer.certificateDer.isEmpty())
            return d->fail(tr("The server at %1 showed no certificate.").arg(d->target()),
                           LogOnFailure::NotSecure);
        binding = platform::tlsServerEndPoint(d->tlsPeer.certificateDer);
    }
    scram::Client scram(password, QByteArray(), binding);
    auto out =
        d->call(QStringLiteral("LOGON1"), {clientCode, scram.clientFirst()}, d->replyTimeoutMs);
    if (out.result != CallResult::Ok)
        return false;
    QString error;
    const auto challenge = scram.readServerFirst(out.data.value(0), &error);
    if (!challenge) {
        d->connectionLost(error, LogOnFailure::Refused);
        return d->fail(error);
    }
    // The hashing is slow on purpose: on a worker, while the window paints.
    bool gone = false;
    const auto salted = d->offThread<QByteArray>(
        [password, c = *challenge] {
            return scram::saltedPassword(password, c.salt, c.iterations);
        },
        &gone);
    if (gone)
        return false;
    if (!salted) {
        d->connectionLost(d->lastError, LogOnFailure::Refused);
        return false;
    }
    out = d->call(QStringLiteral("LOGON2"), {scram.finish(*salted)}, d->replyTimeoutMs);
    if (out.result == CallResult::Gone)
        return false;
    if (out.result == CallResult::Refused && out.status == u"REFUSED") {
        // The server answered: the password is wrong.
        d->resetConnection(tr("The server refused the log-on."));
        d->lastError = out.text;
        d->failure = LogOnFailure::None;
        emit LogOnRejected();
        return true;
    }
    if (out.result != CallResult::Ok)
        return false;
    if (!scram.verifyServerFinal(out.data.value(0))) {
        const QString why = tr("The server at %1 could not prove that it knows the password; it "
                               "may not be the right server.")
                                .arg(d->target());
        d->connectionLost(why, LogOnFailure::Refused);
        return d->fail(why);
    }
    d->proven = true;

    // Ask for the load; its events follow after this call has returned.
    out = d->call(QStringLiteral("LOAD"), {}, d->replyTimeoutMs);
    if (out.result != CallResult::Ok)
        return false;
    // The connection may already have gone while the reply was on its way;
    // the events that did arrive are still raised.
    d->loggedOn = d->socket && d->connected;
    d->lastError.clear();
    d->failure = LogOnFailure::None;
    return true;
}

bool NolGroupCOM::DeleteGroup(const QString& groupName)
{
    return d->operation(QStringLiteral("DELGROUP"), {groupName});
}

bool NolGroupCOM::DeletePerson(const QString& email, const QString& groupName)
{
    return d->operation(QStringLiteral("DELPERSON"), {email, groupName});
}

bool NolGroupCOM::SetCanBroadcast(const QString& email, const QString& groupName,
                                  const QString& yesNo)
{
    if (yesNo != u"Y" && yesNo != u"N")
        return d->fail(tr("Can broadcast must be \"Y\" or \"N\", not \"%1\".").arg(yesNo));
    return d->operation(QStringLiteral("SETCANBCAST"), {email, groupName, yesNo});
}

bool NolGroupCOM::SetBroadcastToAll(const QString& email, const QString& groupName,
                                    const QString& yesNo)
{
    if (yesNo != u"Y" && yesNo != u"N")
        return d->fail(tr("Broadcast to all must be \"Y\" or \"N\", not \"%1\".").arg(yesNo));
    return d->operation(QStringLiteral("SETBCASTALL"), {email, groupName, yesNo});
}

bool NolGroupCOM::MovePerson(const QString& email, const QString& fromGroup, const QString& toGroup)
{
    return d->operation(QStringLiteral("MOVE"), {email, fromGroup, toGroup});
}

bool NolGroupCOM::AddPerson(const QString& email, const QString& firstName, const QString& lastName,
                            bool canBroadcast, bool broadcastToAll, bool wendaro,
                            const QString& groupName, bool lastFlag)
{
    return d->operation(QStringLiteral("ADDPERSON"),
                        {email, firstName, lastName, yesNo(canBroadcast), yesNo(broadcastToAll),
                         yesNo(wendaro), groupName, yesNo(lastFlag)});
}

bool NolGroupCOM::SetIMEnabled(const QString& groupName, bool enable)
{
    return d->operation(QStringLiteral("SETIM"), {groupName, yesNo(enable)});
}

bool NolGroupCOM::ApplyAdminInfo(const QString& product, const QString& info1, const QString& info2,
                                 const QString& info3, const QString& info4, const QString& info5,
                                 const QString& info6, const QString& adminEmail, bool enabled,
                                 const QString& logOnPassword)
{
    if (!d->loggedOn)
        return d->fail(tr("Not logged on to the server; log on first."));
    // Only a salted verifier of the new password goes to the server; making
    // it is slow on purpose, so it is made on a worker.
    QString verifier;
    if (!logOnPassword.isEmpty()) {
        bool gone = false;
        const auto made = d->offThread<QString>(
            [logOnPassword] { return scram::makeVerifier(logOnPassword).toText(); }, &gone);
        if (gone || !made)
            return false;
        verifier = *made;
        if (!d->loggedOn)
            return d->fail(tr("The connection to the server was lost; log on again."));
    }
    return d->operation(QStringLiteral("ADMININFO"), {product, info1, info2, info3, info4, info5,
                                                      info6, adminEmail, yesNo(enabled), verifier});
}

bool NolGroupCOM::GetUserPassword(const QString& email)
{
    return d->operation(QStringLiteral("RESETPASSWORD"), {email});
}

bool NolGroupCOM::GetBroadcastHistory()
{
    return d->operation(QStringLiteral("HISTORY"), {});
}

// ---- the asynchronous form ----------------------------------------------------------------

void NolGroupCOM::requestDeleteGroup(const QString& groupName, QObject* context, Answer answer)
{
    d->request(QStringLiteral("DELGROUP"), {groupName}, context, std::move(answer));
}

void NolGroupCOM::requestDeletePerson(const QString& email, const QString& groupName,
                                      QObject* context, Answer answer)
{
    d->request(QStringLiteral("DELPERSON"), {email, groupName}, context, std::move(answer));
}

void NolGroupCOM::requestSetCanBroadcast(const QString& email, const QString& groupName,
                                         const QString& yesNo, QObject* context, Answer answer)
{
    d->request(QStringLiteral("SETCANBCAST"), {email, groupName, yesNo}, context, std::move(answer),
               yesNo == u"Y" || yesNo == u"N"
                   ? QString()
                   : tr("Can broadcast must be \"Y\" or \"N\", not \"%1\".").arg(yesNo));
}

void NolGroupCOM::requestSetBroadcastToAll(const QString& email, const QString& groupName,
                                           const QString& yesNo, QObject* context, Answer answer)
{
    d->request(QStringLiteral("SETBCASTALL"), {email, groupName, yesNo}, context, std::move(answer),
               yesNo == u"Y" || yesNo == u"N"
                   ? QString()
                   : tr("Broadcast to all must be \"Y\" or \"N\", not \"%1\".").arg(yesNo));
}

void NolGroupCOM::requestMovePerson(const QString& email, const QString& fromGroup,
                                    const QString& toGroup, QObject* context, Answer answer)
{
    d->request(QStringLiteral("MOVE"), {email, fromGroup, toGroup}, context, std::move(answer));
}

void NolGroupCOM::requestAddPerson(const QString& email, const QString& firstName,
                                   const QString& lastName, bool canBroadcast, bool broadcastToAll,
                                   bool wendaro, const QString& groupName, bool lastFlag,
                                   QObject* context, Answer answer)
{
    d->request(QStringLiteral("ADDPERSON"),
               {email, firstName, lastName, yesNo(canBroadcast), yesNo(broadcastToAll),
                yesNo(wendaro), groupName, yesNo(lastFlag)},
               context, std::move(answer));
}

void NolGroupCOM::requestSetIMEnabled(const QString& groupName, bool enable, QObject* context,
                                      Answer answer)
{
    d->request(QStringLiteral("SETIM"), {groupName, yesNo(enable)}, context, std::move(answer));
}

void NolGroupCOM::requestGetUserPassword(const QString& email, QObject* context, Answer answer)
{
    d->request(QStringLiteral("RESETPASSWORD"), {email}, context, std::move(answer));
}

void NolGroupCOM::requestGetBroadcastHistory(QObject* context, Answer answer)
{
    d->request(QStringLiteral("HISTORY"), {}, context, std::move(answer));
}

groupservice::UploadCredentialResult NolGroupCOM::GetUploadCredential()
{
    using CallResult = NolGroupCOMPrivate::CallResult;
    groupservice::UploadCredentialResult r;
    if (!d->loggedOn) {
        d->fail(tr("Not logged on to the server; log on first."));
        r.error = d->lastError;
        return r;
    }
    QPointer<NolGroupCOM> self(this);
    const auto out = d->call(QStringLiteral("UPLOADKEY"), {}, d->replyTimeoutMs);
    if (!self || out.result == CallResult::Gone) {
        r.error = tr("The group tool's link to the server was closed.");
        return r;
    }
    r = credentialResult(out.result == CallResult::Failed, out.status,
                         out.result == CallResult::Failed ? d->lastError : out.text, out.data);
    r.credential.certificateFingerprint = d->tlsPeer.fingerprint;
    if (r.status == groupservice::UploadCredentialResult::Status::NotOffered)
        d->lastError.clear();
    return r;
}

void NolGroupCOM::RequestUploadCredential()
{
    QPointer<NolGroupCOM> self(this);
    const QString fingerprint = d->tlsPeer.fingerprint;
    d->callAsync(QStringLiteral("UPLOADKEY"), {}, [self, fingerprint](const WaitState& w) {
        if (!self)
            return;
        auto r = credentialResult(w.failed, w.status, w.text, w.data);
        r.credential.certificateFingerprint = fingerprint;
        emit self->uploadCredentialArrived(r);
    });
}

void NolGroupCOM::setCertificateTrust(groupservice::CertificateTrust* trust)
{
    d->trust = trust;
}

void NolGroupCOM::setExtraAuthorities(const QByteArray& pem)
{
    d->extraAuthorities = pem;
}

void NolGroupCOM::setTlsEnabled(bool enabled)
{
    d->tlsEnabled = enabled;
}

void NolGroupCOM::setWorker(Worker worker)
{
    d->worker = worker ? std::move(worker) : NolGroupCOMPrivate::defaultWorker();
}

groupservice::LogOnFailure NolGroupCOM::lastLogOnFailure() const
{
    return d->failure;
}

void NolGroupCOM::setTimeouts(int connectTimeoutMs, int replyTimeoutMs)
{
    d->connectTimeoutMs = qMax(0, connectTimeoutMs);
    d->replyTimeoutMs = qMax(0, replyTimeoutMs);
}

QString NolGroupCOM::lastError() const
{
    return d->lastError;
}

bool NolGroupCOM::isLoggedOn() const
{
    return d->loggedOn;
}

void NolGroupCOM::Disconnect()
{
    d->resetConnection(tr("Disconnected."));
}
