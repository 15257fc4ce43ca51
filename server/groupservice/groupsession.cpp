/*
 * Runs one group-service connection's protocol. Received bytes go into a LineReader, and each line
 * is decoded into a Request and handled by verb in handle(). Answers and events are encoded into
 * m_out and handed to the socket by flush() through the send signal. Log-on is a two-step SCRAM
 * exchange whose answer the shared LogOnThrottle may hold back on a timer, and database changes
 * and password hashing may run off the event thread. While waiting() holds, later lines stay
 * buffered and resume() processes them afterwards. A LOAD goes out in slices over queued calls.
 * Upload reports that arrive during a load are held until it ends.
 */
#include "server/groupservice/groupsession.h"

#include "server/net/logonthrottle.h"
#include "server/net/logtext.h"
#include "server/security/passwordworkers.h"
#include "server/security/uploadgrants.h"
#include "server/store/databasewriter.h"
#include "server/store/serverdatabase.h"

#include "platform/clock.h"

#include <QPointer>

#include <utility>

namespace nolserver {

using namespace groupservice;

namespace {

// Longest texts the server stores, so that every record it sends back fits
// on one line.
constexpr int kMaxEmail = 254;
// Applies to the names of ADDPERSON; kMaxInfo applies to each of the first eight ADMININFO
// details.
constexpr int kMaxName = 200;
constexpr int kMaxInfo = 1000;
// Bytes a client may send while its log-on answer is held back.
constexpr qsizetype kMaxHeldBytes = 1024 * 1024;
// History texts longer than this are shortened (and the log says so).
constexpr int kMaxHistoryText = 8000;

const QString kOk = QStringLiteral("OK");

// Only an exact uppercase "Y" or "N" is read; "y", "" or anything else gives nullopt, which the
// callers answer with INVALID.
std::optional<bool> readYesNo(const QString& text)
{
    if (text == u"Y")
        return true;
    if (text == u"N")
        return false;
    return std::nullopt;
}

} // namespace

// m_addressKey starts as the raw address until setBeforeLogOnLog() supplies the limits' key;
// m_peer ("address:port") prefixes every log line.
GroupSession::GroupSession(ServerDatabase& db, LogOnThrottle& throttle, platform::Clock& clock,
                           const GroupSessionConfig& config, const QString& address, quint16 port,
                           Log log, QObject* parent)
    : QObject(parent), m_db(db), m_throttle(throttle), m_clock(clock), m_config(config),
      m_address(address), m_peer(QStringLiteral("%1:%2").arg(address).arg(port)),
      m_log(std::move(log)), m_addressKey(address)
{
}

// Grants are revoked here too, for a session that is destroyed without having gone through bye().
GroupSession::~GroupSession()
{
    if (m_grants)
        m_grants->revokeSession(this);
}

namespace {
const QString kAdminAccount = QStringLiteral("account of the administrator");
}

void GroupSession::setBeforeLogOnLog(AddressLogLimiter* limiter, const QString& addressKey)
{
    m_beforeLogOnLog = limiter;
    m_addressKey = addressKey;
}

// Before log-on, lines go through the per-address limiter that all connections share; after it,
// they go straight to the log.
void GroupSession::log(const QString& text) const
{
    const QString line = QStringLiteral("group %1 %2").arg(m_peer, text);
    if (!m_loggedOn && m_beforeLogOnLog)
        m_beforeLogOnLog->log(m_addressKey, line);
    else if (m_log)
        m_log(line);
}

// The greeting goes out first; the single-shot timer then ends a session that has not logged on,
// and its message uses whole seconds (60000 ms gives "60 seconds", 1500 ms gives "1").
void GroupSession::start()
{
    m_out += encodeLine(
        {QString::fromLatin1(GreetingWord), QString::number(ProtocolVersion), m_config.serverName});
    flush();
    m_logOnTimer = m_clock.createTimer(this);
    m_logOnTimer->setSingleShot(true);
    m_logOnTimer->setInterval(m_config.logOnTimeoutMs);
    connect(m_logOnTimer.get(), &platform::Timer::timeout, this, [this] {
        if (!m_loggedOn && !m_closed)
            bye(QStringLiteral("No log-on within %1 seconds; connect again to log on.")
                    .arg(m_config.logOnTimeoutMs / 1000));
    });
    m_logOnTimer->start();
}

void GroupSession::receive(QByteArrayView bytes)
{
    if (m_closed)
        return;
    m_reader.feed(bytes);
    // While an answer is pending, lines pile up in the reader; once more than 1 MiB (1048576
    // bytes) is buffered the connection is closed, and m_delayed picks the wording.
    if (waiting() && m_reader.buffered() > kMaxHeldBytes) {
        bye(m_delayed ? QStringLiteral("Too much data while the log-on answer was pending.")
                      : QStringLiteral("Too much data while an answer was pending."));
        return;
    }
    processLines();
}

void GroupSession::processLines()
{
    // Sending may bring in more bytes (a TLS socket reads while it writes)
    // and so call receive() from inside this loop: those lines are taken
    // here, after the ones before them.
    if (m_processing) {
        // Flag only; the loop below already running sees it and goes round again.
        m_moreArrived = true;
        return;
    }
    m_processing = true;
    do {
        m_moreArrived = false;
        processAvailableLines();
        flush();
    } while (m_moreArrived && !m_closed && !waiting());
    m_processing = false;
}

void GroupSession::processAvailableLines()
{
    QByteArray line;
    QStringList fields;
    // Stops at waiting(), so the lines after a pending request stay buffered, in order, until
    // resume().
    while (!m_closed && !waiting()) {
        const auto status = m_reader.next(line);
        if (status == LineReader::NoLine)
            break;
        // Framing and parse errors close the connection; only a well-formed request gets an R
        // answer.
        if (status == LineReader::TooLong) {
            bye(QStringLiteral("A line is longer than %1 bytes.").arg(MaxLineBytes));
            break;
        }
        QString error;
        if (!decodeLine(line, fields, &error)) {
            bye(error);
            break;
        }
        Request request;
        if (!parseRequest(fields, request, &error)) {
            bye(error);
            break;
        }
        handle(request);
        // A long run of requests is flushed in pieces of about sendChunkBytes instead of piling up
        // in one buffer.
        if (m_out.size() >= m_config.sendChunkBytes)
            flush();
    }
}

void GroupSession::flush()
{
    if (m_out.isEmpty())
        return;
    QByteArray bytes;
    // m_out is empty before the emit, so output added while the bytes are being sent goes to a
    // fresh buffer and is not lost.
    bytes.swap(m_out);
    emit send(bytes);
}

void GroupSession::reply(int id, const QString& status, const QString& text,
                         const QStringList& data)
{
    // An answer line is R, the request id, a status, a text, and then any data fields.
    QStringList fields{QStringLiteral("R"), QString::number(id), status, text};
    fields += data;
    if (!encodeLine(fields, m_out)) {
        // Our own data never gets this long; say so rather than cut it.
        encodeLine({QStringLiteral("R"), QString::number(id), QStringLiteral("INTERNAL"),
                    QStringLiteral("The answer is too long for the protocol.")},
                   m_out);
    }
}

void GroupSession::event(const QStringList& fields)
{
    // A line too long to encode is dropped and logged, naming its second field (the event word).
    if (!encodeLine(fields, m_out))
        log(QStringLiteral("could not send an event %1: too long").arg(fields.value(1)));
    if (m_out.size() >= m_config.sendChunkBytes)
        flush();
}

// Runs only once. BYE is written and flushed first, then the session is marked closed, its grants
// are revoked, any held log-on answer is dropped and both timers are stopped, so no delayed answer
// or timeout fires afterwards.
void GroupSession::bye(const QString& reason)
{
    if (m_closed)
        return;
    log(QStringLiteral("closed: %1").arg(reason));
    event({QStringLiteral("E"), QStringLiteral("BYE"), reason});
    flush();
    m_closed = true;
    if (m_grants)
        m_grants->revokeSession(this);
    m_delayed = nullptr;
    if (m_delayTimer)
        m_delayTimer->stop();
    if (m_logOnTimer)
        m_logOnTimer->stop();
    emit closeRequested(reason);
}

// The count must match exactly; otherwise the answer is INVALID, for example "MOVE needs 3 values,
// not 2.", and the connection stays open.
bool GroupSession::needArgs(const Request& request, int count)
{
    if (request.args.size() == count)
        return true;
    reply(request.id, QStringLiteral("INVALID"),
          QStringLiteral("%1 needs %2 values, not %3.")
              .arg(request.verb)
              .arg(count)
              .arg(request.args.size()));
    return false;
}

void GroupSession::handle(const Request& request)
{
    const QString& verb = request.verb;
    const QStringList& a = request.args;

    // LOGON1 and LOGON2 are taken in any state; every other verb needs a finished log-on, and a
    // verb is echoed back at most 40 characters long.
    if (verb == u"LOGON1") {
        logOnStep1(request);
        return;
    }
    if (verb == u"LOGON2") {
        logOnStep2(request);
        return;
    }
    if (!m_loggedOn) {
        log(QStringLiteral("%1 refused: not logged on").arg(verb.left(40)));
        reply(request.id, QStringLiteral("NOAUTH"), QStringLiteral("Log on first."));
        return;
    }

    // Lengths are counted in QString UTF-16 units, not bytes.
    auto tooLong = [&](const QString& text, int max) { return text.size() > max; };
    const int id = request.id;
    // Refusals made through this lambda log and answer INVALID but keep the connection open.
    auto invalid = [&](const QString& text) {
        log(QStringLiteral("%1 refused: %2").arg(verb, text));
        reply(request.id, QStringLiteral("INVALID"), text);
    };

    if (verb == u"LOAD") {
        if (!needArgs(request, 0))
            return;
        log(QStringLiteral("LOAD"));
        // The OK answer goes out before the load's events.
        reply(request.id, kOk, QString());
        sendLoad();
    } else if (verb == u"DELGROUP") {
        if (needArgs(request, 1))
            change(id, QStringLiteral("DELGROUP %1").arg(a[0]),
                   [g = a[0]](ServerDatabase& db) { return db.deleteGroup(g); });
    } else if (verb == u"DELPERSON") {
        if (needArgs(request, 2))
            change(id, QStringLiteral("DELPERSON %1 %2").arg(a[0], a[1]),
                   [a](ServerDatabase& db) { return db.deletePerson(a[0], a[1]); });
    } else if (verb == u"SETCANBCAST" || verb == u"SETBCASTALL") {
        if (!needArgs(request, 3))
            return;
        const auto value = readYesNo(a[2]);
        if (!value)
            return invalid(QStringLiteral("The third value must be \"Y\" or \"N\"."));
        // Both verbs share the parsing; can picks which setter the change calls.
        const bool can = verb == u"SETCANBCAST";
        change(id, QStringLiteral("%1 %2 %3 %4").arg(verb, a[0], a[1], a[2]),
               [a, can, value = *value](ServerDatabase& db) {
                   return can ? db.setCanBroadcast(a[0], a[1], value)
                              : db.setBroadcastToAll(a[0], a[1], value);
               });
    } else if (verb == u"MOVE") {
        if (needArgs(request, 3))
            change(id, QStringLiteral("MOVE %1 %2 %3").arg(a[0], a[1], a[2]),
                   [a](ServerDatabase& db) { return db.movePerson(a[0], a[1], a[2]); });
    } else if (verb == u"ADDPERSON") {
        if (!needArgs(request, 8))
            return;
        const auto canBroadcast = readYesNo(a[3]);
        const auto toAll = readYesNo(a[4]);
        const auto wendaro = readYesNo(a[5]);
        // All four flag positions (3, 4, 5 and 7) must be Y or N; only a[0] and a[6] go into the
        // log line.
        if (!canBroadcast || !toAll || !wendaro || !readYesNo(a[7]))
            return invalid(QStringLiteral("The flags must be \"Y\" or \"N\"."));
        if (tooLong(a[0], kMaxEmail) || tooLong(a[1], kMaxName) || tooLong(a[2], kMaxName) ||
            tooLong(a[6], kMaxName))
            return invalid(QStringLiteral("An e-mail address may have at most %1 characters, a "
                                          "name at most %2.")
                               .arg(kMaxEmail)
                               .arg(kMaxName));
        change(id, QStringLiteral("ADDPERSON %1 %2").arg(a[0], a[6]),
               [a, c = *canBroadcast, t = *toAll, w = *wendaro](ServerDatabase& db) {
                   return db.addPerson(a[0], a[1], a[2], c, t, w, a[6]);
               });
    } else if (verb == u"SETIM") {
        if (!needArgs(request, 2))
            return;
        const auto value = readYesNo(a[1]);
        if (!value)
            return invalid(QStringLiteral("The second value must be \"Y\" or \"N\"."));
        change(id, QStringLiteral("SETIM %1 %2").arg(a[0], a[1]),
               [a, value = *value](ServerDatabase& db) { return db.setImEnabled(a[0], value); });
    } else if (verb == u"ADMININFO") {
        // Ten values: eight details of at most 1000 characters each, a Y/N flag, and a password
        // verifier that may be empty to keep the current password.
        if (!needArgs(request, 10))
            return;
        for (int i = 0; i < 8; ++i)
            if (tooLong(a[i], kMaxInfo))
                return invalid(
                    QStringLiteral("A detail may have at most %1 characters.").arg(kMaxInfo));
        const auto enabled = readYesNo(a[8]);
        if (!enabled)
            return invalid(QStringLiteral("The ninth value must be \"Y\" or \"N\"."));
        std::optional<scram::Verifier> verifier;
        if (!a[9].isEmpty()) {
            verifier = scram::Verifier::fromText(a[9]);
            if (!verifier)
                return invalid(QStringLiteral("The new password's verifier is malformed."));
        }
        change(
            id,
            QStringLiteral("ADMININFO e-mail %1%2")
                .arg(a[7], verifier ? QStringLiteral(", new password") : QString()),
            [a, enabled = *enabled, verifier](ServerDatabase& db) {
                // The first seven details go as a list and the eighth (the e-mail) separately;
                // after a successful change, the new details are sent back as E ADMININFO.
                return db.applyAdminInfo(a.mid(0, 7), a[7], enabled, verifier);
            },
            [this](const DbResult& r) {
                if (r.ok)
                    sendAdminInfo();
            });
    } else if (verb == u"RESETPASSWORD") {
        if (needArgs(request, 1))
            resetPassword(request.id, a[0]);
    } else if (verb == u"UPLOADKEY") {
        if (needArgs(request, 0))
            issueUploadKey(request.id);
    } else if (verb == u"HISTORY") {
        if (!needArgs(request, 0))
            return;
        log(QStringLiteral("HISTORY"));
        reply(request.id, kOk, QString());
        sendHistory();
    } else {
        log(QStringLiteral("unknown request %1").arg(verb.left(40)));
        reply(request.id, QStringLiteral("UNKNOWN"),
              QStringLiteral("Unknown request \"%1\".").arg(verb.left(40)));
    }
}

void GroupSession::logOnStep1(const Request& request)
{
    if (!needArgs(request, 2))
        return;
    if (m_loggedOn) {
        reply(request.id, QStringLiteral("INVALID"), QStringLiteral("Already logged on."));
        return;
    }
    const auto verifier = m_db.adminVerifier();
    if (!verifier) {
        log(QStringLiteral("LOGON1 failed: no administrator password stored"));
        reply(request.id, QStringLiteral("INTERNAL"),
              QStringLiteral("The server has no administrator password; restart it with "
                             "--reset-admin-password."));
        return;
    }
    // The client code is cut to 40 characters and is used only in the log-on log line.
    m_clientCode = request.args.at(0).left(40);
    m_scram = std::make_unique<scram::Server>(*verifier, QByteArray(), m_config.channelBinding);
    QString serverFirst;
    QString error;
    // On failure the SCRAM state is dropped, so a following LOGON2 is answered "The log-on has not
    // begun."
    if (!m_scram->serverFirst(request.args.at(1), &serverFirst, &error)) {
        m_scram.reset();
        log(QStringLiteral("LOGON1 refused: %1").arg(error));
        reply(request.id, QStringLiteral("INVALID"), error);
        return;
    }
    reply(request.id, kOk, QString(), {serverFirst});
}

void GroupSession::logOnStep2(const Request& request)
{
    if (!needArgs(request, 1))
        return;
    if (m_loggedOn || !m_scram) {
        reply(request.id, QStringLiteral("INVALID"),
              m_loggedOn ? QStringLiteral("Already logged on.")
                         : QStringLiteral("The log-on has not begun."));
        return;
    }
    QString serverFinal;
    QString error;
    // The SCRAM state serves exactly one LOGON2; every new attempt needs a new LOGON1.
    const auto result = m_scram->clientFinal(request.args.at(0), &serverFinal, &error);
    m_scram.reset();
    // Malformed messages and channel-binding mismatches are answered at once with INVALID, without
    // counting a failure or going through the throttle.
    if (result == scram::Server::Malformed || result == scram::Server::BindingMismatch) {
        log(QStringLiteral("LOGON2 refused: %1").arg(error));
        reply(request.id, QStringLiteral("INVALID"), error);
        return;
    }
    const bool accepted = result == scram::Server::Accepted;
    // Every answer to an address (or for the account) with recent refusals
    // waits, and they go out one delay apart across all connections, so
    // guesses in parallel connections gain nothing.
    const QStringList keys{m_addressKey, kAdminAccount};
    // If the answers already queued for this address or for the account exceed maxLogOnQueueMs,
    // the connection is closed instead of joining the queue.
    if (m_throttle.queuedMs(keys) > m_config.maxLogOnQueueMs) {
        bye(QStringLiteral("Too many log-ons are waiting for an answer; try again in a minute."));
        return;
    }
    // A wrong password counts against both the address and the account before reserveAnswer() is
    // asked for the delay.
    if (!accepted) {
        m_throttle.recordFailure(m_addressKey);
        m_throttle.recordFailure(kAdminAccount);
    }
    const int delay = m_throttle.reserveAnswer(keys);
    const int id = request.id;
    // No delay: the answer goes out now.
    if (delay <= 0) {
        finishLogOn(id, accepted, serverFinal);
        return;
    }
    log(QStringLiteral("log-on answer held back %1 ms").arg(delay));
    // The time to log on does not run while the server holds the answer;
    // after a refusal it starts again.
    if (m_logOnTimer)
        m_logOnTimer->stop();
    // The held answer restarts the log-on timer after a refusal, so the client again has the full
    // time to log on.
    m_delayed = [this, id, accepted, serverFinal] {
        finishLogOn(id, accepted, serverFinal);
        if (!m_loggedOn && m_logOnTimer)
            m_logOnTimer->start();
    };
    // One timer per session, made on first use and reused for later held answers.
    if (!m_delayTimer) {
        m_delayTimer = m_clock.createTimer(this);
        m_delayTimer->setSingleShot(true);
        connect(m_delayTimer.get(), &platform::Timer::timeout, this, [this] {
            // m_delayed is emptied before the call, and a session that closed meanwhile gets no
            // answer.
            auto fn = std::move(m_delayed);
            m_delayed = nullptr;
            if (fn && !m_closed) {
                fn();
                resume();
            }
        });
    }
    m_delayTimer->setInterval(delay);
    m_delayTimer->start();
}

// Success clears the throttle's record for both keys, stops the log-on timer and emits loggedOn; a
// refusal answers REFUSED and leaves the connection open for a new LOGON1.
void GroupSession::finishLogOn(int id, bool accepted, const QString& serverFinal)
{
    if (accepted) {
        m_throttle.recordSuccess(m_addressKey);
        m_throttle.recordSuccess(kAdminAccount);
        m_loggedOn = true;
        if (m_logOnTimer)
            m_logOnTimer->stop();
        log(QStringLiteral("logged on (client %1)").arg(m_clientCode));
        reply(id, kOk, QStringLiteral("Logged on."), {serverFinal});
        emit loggedOn();
    } else {
        log(QStringLiteral("log-on refused: wrong password (%1 in a row)")
                .arg(m_throttle.failures(m_addressKey)));
        reply(id, QStringLiteral("REFUSED"), QStringLiteral("Password incorrect."));
    }
}

// Sends what is pending, then takes the lines that were buffered while the session waited.
void GroupSession::resume()
{
    flush();
    processLines();
}

void GroupSession::answer(int id, const DbResult& r, const QString& what)
{
    // The log reads "what OK" or "what CODE: text"; the answer's status is OK or the database's
    // code.
    log(QStringLiteral("%1 %2").arg(what,
                                    r.ok ? kOk : QString(r.code + QStringLiteral(": ") + r.text)));
    reply(id, r.ok ? kOk : r.code, r.text);
}

void GroupSession::change(int id, const QString& what, std::function<DbResult(ServerDatabase&)> fn,
                          std::function<void(const DbResult&)> after)
{
    auto done = [this, id, what, after](const DbResult& r) {
        answer(id, r, what);
        if (after)
            after(r);
    };
    // Without a writer the change runs at once on this thread and is answered before the next
    // line.
    if (!m_writer) {
        done(fn(m_db));
        return;
    }
    // The change may wait for the database's lock: on the writer's thread.
    // This client's next requests wait for its answer.
    m_changing = true;
    // If the session closed before the result came back, it gets no answer; resume() is skipped
    // when processLines() is already running, since that loop goes on by itself.
    m_writer->write(this, std::move(fn), [this, done](const DbResult& r) {
        m_changing = false;
        if (m_closed)
            return;
        done(r);
        if (!m_processing)
            resume();
    });
}

void GroupSession::resetPassword(int id, const QString& email)
{
    // The clear password is made here, and only its hash goes into the database.
    const QString password = ServerDatabase::newTemporaryPassword();
    auto store = [this, id, email, password](const QString& hash) {
        // The temporary password goes to the administrator only, never to the log.
        change(
            id, QStringLiteral("RESETPASSWORD %1").arg(email),
            [email, hash](ServerDatabase& db) { return db.setTemporaryPassword(email, hash); },
            [this, email, password](const DbResult& r) {
                // The new password reaches the client only after the database change has
                // succeeded.
                if (r.ok)
                    event({QStringLiteral("E"), QStringLiteral("MESSAGE"),
                           QStringLiteral("The password of %1 has been reset. The new temporary "
                                          "password is: %2\rGive it to the user; the old "
                                          "password no longer works.")
                               .arg(email, password)});
            });
    };
    // With no workers (passwordThreads 0) the hash is computed on the event thread.
    if (!m_workers) {
        store(ServerDatabase::hashPassword(password));
        return;
    }
    // Hashing is slow on purpose: it runs on the password workers, and this
    // client's further requests wait for its answer.
    m_hashing = true;
    // The job carries the address key and the e-mail; the worker returns a function that does the
    // storing.
    m_workers->submit(m_addressKey, email, this, [this, password, store] {
        const QString hash = ServerDatabase::hashPassword(password);
        // Runs back on the event thread, only while the session exists.
        return std::function<void()>([this, hash, store] {
            m_hashing = false;
            // A closed connection would never show the new password: the
            // old one stays.
            if (m_closed)
                return;
            store(hash);
            // store() may have started a writer change, in which case that change's callback
            // resumes processing instead.
            if (!waiting())
                resume();
        });
    });
}

void GroupSession::sendLoad()
{
    // Resets the slice state kept in members, which continueLoad() carries from one slice to the
    // next.
    m_load = m_db.openLoad();
    m_loadGroup.clear();
    m_loadBatch.clear();
    m_loadPeople = 0;
    // A load that could not be opened goes straight to finishLoad(), which reports the failure.
    if (!m_load) {
        finishLoad();
        return;
    }
    const ServerDatabase::Totals& totals = m_load->totals();
    event({QStringLiteral("E"), QStringLiteral("TOTALS"), QString::number(totals.groups),
           QString::number(totals.people)});
    const QList<LoadReader::Group>& groups = m_load->groups();
    // Groups go in batches of at most MaxBatchRecords, each headed by E GROUPS with its count;
    // with a batch size of 100, 250 groups go as 100, 100 and 50.
    for (qsizetype from = 0; from < groups.size(); from += MaxBatchRecords) {
        const qsizetype count = std::min<qsizetype>(MaxBatchRecords, groups.size() - from);
        event({QStringLiteral("E"), QStringLiteral("GROUPS"), QString::number(count)});
        for (qsizetype i = from; i < from + count; ++i)
            event({QStringLiteral("D"), groups.at(i).name, QString::number(groups.at(i).people)});
    }
    // The first slice at once: a small organisation goes out in one go.
    continueLoad();
}

void GroupSession::continueLoad()
{
    if (!m_load)
        return;
    if (m_closed) {
        m_load.reset();
        return;
    }
    auto flushPeople = [this] {
        if (m_loadBatch.isEmpty())
            return;
        event({QStringLiteral("E"), QStringLiteral("PEOPLE"), m_loadGroup,
               QString::number(m_loadBatch.size())});
        for (const QStringList& p : std::as_const(m_loadBatch)) {
            QStringList fields{QStringLiteral("D")};
            fields += p;
            event(fields);
        }
        m_loadBatch.clear();
    };
    // Takes at least one person per slice. A new PEOPLE batch starts when field 1 (the group)
    // changes or the batch is full; for example, three people of A then two of B give "E PEOPLE A
    // 3" and "E PEOPLE B 2".
    const bool more =
        m_load->nextPeople(std::max(1, m_config.loadSlicePeople), [&](const QStringList& person) {
            ++m_loadPeople;
            if (person.at(1) != m_loadGroup || m_loadBatch.size() >= MaxBatchRecords) {
                flushPeople();
                m_loadGroup = person.at(1);
            }
            m_loadBatch.append(person);
        });
    if (more) {
        // The unfinished batch stays in m_loadBatch, so a group split across slices is continued
        // in the next slice.
        flush();
        // Queued, so other events and connections are served between slices.
        QMetaObject::invokeMethod(this, &GroupSession::continueLoad, Qt::QueuedConnection);
        return;
    }
    flushPeople();
    // The first slice runs from sendLoad() inside processLines(), which resumes by itself; later
    // slices come from the event loop and must call resume().
    const bool inProcessing = m_processing; // false: a later turn of the loop
    finishLoad();
    if (!inProcessing)
        resume();
}

// Whether the read failed or not, the load always ends with ADMININFO and LOADED; m_load is reset
// first, so the held upload reports are sent now rather than held again.
void GroupSession::finishLoad()
{
    const bool ok = m_load && !m_load->failed();
    const int groups = m_load ? int(m_load->groups().size()) : 0;
    m_load.reset();
    if (!ok) {
        log(QStringLiteral("load failed: the database could not be read"));
        event({QStringLiteral("E"), QStringLiteral("MESSAGE"),
               QStringLiteral("The server could not read all groups and people from its "
                              "database. Try Refresh Grid again; if it keeps failing, look at "
                              "the server's log.")});
    }
    sendAdminInfo();
    event({QStringLiteral("E"), QStringLiteral("LOADED")});
    log(QStringLiteral("load sent: %1 groups, %2 memberships").arg(groups).arg(m_loadPeople));
    const QList<UploadReport> uploads = std::exchange(m_uploadsAfterLoad, {});
    for (const UploadReport& report : uploads)
        uploadApplied(report);
}

void GroupSession::issueUploadKey(int id)
{
    // Without grants or an FTP pickup, the request is answered INTERNAL and no key is made.
    if (!m_grants || !m_grants->isAvailable()) {
        log(QStringLiteral("UPLOADKEY refused: no FTP pickup"));
        reply(id, QStringLiteral("INTERNAL"),
              QStringLiteral("The server takes no uploads: its FTP pickup is off (start it with "
                             "--ftp-port)."));
        return;
    }
    // The report may come after the session is gone; the QPointer then drops it.
    QPointer<GroupSession> self(this);
    const UploadGrant grant = m_grants->issue(this, m_address, [self](const UploadReport& r) {
        if (self)
            self->uploadApplied(r);
    });
    // The password goes to the administrator only, never to the log.
    log(QStringLiteral("UPLOADKEY issued %1, valid %2 s").arg(grant.user).arg(grant.validSeconds));
    // The data fields are the user, the password and the number of seconds the key stays valid.
    reply(id, kOk, QString(), {grant.user, grant.password, QString::number(grant.validSeconds)});
}

void GroupSession::uploadApplied(const UploadReport& report)
{
    if (m_closed)
        return;
    // A load being sent in slices keeps the stream to itself: the outcome
    // follows its end.
    if (m_load) {
        m_uploadsAfterLoad.append(report);
        return;
    }
    event({QStringLiteral("E"), QStringLiteral("UPLOADED"), uploadOutcomeWord(report.outcome),
           report.group, QString::number(report.added), QString::number(report.already),
           report.text});
    flush();
}

void GroupSession::sendAdminInfo()
{
    QStringList fields{QStringLiteral("E"), QStringLiteral("ADMININFO")};
    fields += m_db.adminInfo(m_config.serverName);
    event(fields);
}

void GroupSession::sendHistory()
{
    QList<QStringList> records;
    int shortened = 0;
    // Reads at most MaxHistoryRecords records; each field longer than 8000 characters becomes 7999
    // characters plus an ellipsis, 8000 in all.
    const bool ok = m_db.readHistory(MaxHistoryRecords, [&](const QStringList& record) {
        QStringList r = record;
        for (QString& text : r) {
            if (text.size() > kMaxHistoryText) {
                text = text.left(kMaxHistoryText - 1) + QChar(0x2026);
                ++shortened;
            }
        }
        records.append(r);
    });
    // If the read fails, the client gets a count of 0 rather than part of the history.
    if (!ok) {
        log(QStringLiteral("history failed: the database could not be read"));
        records.clear();
    }
    if (shortened > 0)
        log(QStringLiteral("history: %1 long texts shortened").arg(shortened));
    // One E HISTORY line with the count, then one D line for each record.
    event({QStringLiteral("E"), QStringLiteral("HISTORY"), QString::number(records.size())});
    for (const QStringList& r : std::as_const(records)) {
        QStringList fields{QStringLiteral("D")};
        fields += r;
        event(fields);
    }
    log(QStringLiteral("history sent: %1 broadcasts").arg(records.size()));
}

} // namespace nolserver
