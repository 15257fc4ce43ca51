/*
 * Turns one receiver's incoming bytes into protocol actions and its answers into lines handed out
 * through send(). receive() rejects a TLS handshake's first byte, counts lines against a
 * one-second rate window and appends to m_buffer; processLines() then splits complete lines and
 * dispatches LOGON, REGNEW and IMHERE. A log-on or registration that needs a password goes to the
 * PasswordWorkers and then through the LogOnThrottle, and while either is pending (waiting()) new
 * lines only accumulate until resume() continues them in order. One timer serves as the log-on
 * deadline, whose budget pauses during that work, and after log-on as the idle time-out. close()
 * is final: it stops timers, drops buffered and held work, wipes the password and emits
 * closeRequested().
 */
#include "server/receivers/receiversession.h"

#include "server/net/connectionlimits.h"
#include "server/net/logonthrottle.h"
#include "server/net/logtext.h"
#include "server/security/passwordworkers.h"
#include "server/store/receiverstore.h"

#include "components/receiverprotocol/receiverprotocol.h"
#include "platform/clock.h"
#include "platform/codec.h"

namespace nolserver {

namespace {

using receiverprotocol::field;
using receiverprotocol::pos::ImHere;
using receiverprotocol::pos::LogOn;
using receiverprotocol::pos::RegNew;
using receiverprotocol::splitFields;

bool validEmail(const QString& email)
{
    return receiverprotocol::isMailAddress(email);
}

// The receiver recognizes these exact texts, so a changed character changes what it shows the
// person.
const QString kNoAddress = QStringLiteral("ERR:Email Address Does Not Exist");
const QString kWrongPassword = QStringLiteral("ERR:Password Incorrect");
// Matches none of the refusals a receiver tells apart: it shows its general
// "contact your system administrator" refusal.
const QString kRegistrationClosed =
    QStringLiteral("ERR:Registration is closed on this server. Ask your administrator for a "
                   "temporary password.");

// A listed person who has no password yet, on a server whose registration
// is closed: the receiver is to ask for the temporary password.
bool awaitsTemporaryPassword(const ReceiverPerson& person, bool registrationOpen)
{
    // Only a person in at least one group qualifies; with registration open the same person is
    // sent down the register path instead.
    return !registrationOpen && person.groups > 0 && person.passwordHash.isEmpty();
}

} // namespace

ReceiverSession::ReceiverSession(ReceiverStore& store, LogOnThrottle& throttle,
                                 PasswordWorkers& workers, platform::Clock& clock,
                                 const ReceiverServerConfig& config, const QString& peerAddress,
                                 const QString& localHost, quint16 localPort, Log log,
                                 QObject* parent)
    : QObject(parent), m_store(store), m_throttle(throttle), m_workers(workers), m_clock(clock),
      m_settings(config), m_config(config.session), m_log(std::move(log)),
      m_peerAddress(peerAddress),
      m_addressKey(ConnectionLimits::addressKey(QHostAddress(peerAddress))), m_localHost(localHost),
      m_localPort(localPort), m_idle(clock.createTimer(this))
{
    // The message is chosen when the timer fires, e.g. idleTimeoutMs 600000 gives "nothing heard
    // for 10 minutes"; the integer division truncates, so 90000 would read "1 minutes".
    m_idle->setSingleShot(true);
    connect(m_idle.get(), &platform::Timer::timeout, this, [this] {
        close(
            loggedOn()
                ? QStringLiteral("nothing heard for %1 minutes").arg(m_config.idleTimeoutMs / 60000)
                : QStringLiteral("not logged on within %1 seconds")
                      .arg(m_config.logOnTimeoutMs / 1000));
    });
    // The whole log-on budget to start with; pauseTimeout() charges the time actually spent
    // against it.
    m_logOnLeftMs = m_config.logOnTimeoutMs;
    restartTimeout();
    m_rateWindowStart = m_clock.elapsedMs();
}

void ReceiverSession::pauseTimeout()
{
    // Charges the budget only while the timer runs, so pausing twice in a row does not charge the
    // same time twice. Example: 30000 ms budget, started at 1000, paused at 8000, leaves 23000.
    if (m_idle->isEnabled() && !loggedOn())
        m_logOnLeftMs -= m_clock.elapsedMs() - m_timeoutStartedMs;
    m_idle->stop();
}

void ReceiverSession::restartTimeout()
{
    pauseTimeout();
    m_timeoutStartedMs = m_clock.elapsedMs();
    // qMax keeps an exhausted or overdrawn budget from becoming a zero or negative interval: it
    // fires after 1 ms instead.
    m_idle->setInterval(loggedOn() ? m_config.idleTimeoutMs : int(qMax<qint64>(1, m_logOnLeftMs)));
    m_idle->start();
}

void ReceiverSession::log(const QString& text) const
{
    // Before log-on the line goes through the per-address limiter under m_addressKey; once
    // m_personId is set, straight to the log.
    if (!loggedOn() && m_beforeLogOnLog)
        m_beforeLogOnLog->log(m_addressKey, text);
    else if (m_log)
        m_log(text);
}

ReceiverSession::~ReceiverSession() = default;

QByteArray ReceiverSession::line(const QStringList& fields)
{
    return receiverprotocol::encodeLine(fields);
}

QByteArray ReceiverSession::broadcastLine(const Broadcast& b, const QDateTime& now)
{
    // An issue time in the future counts as age 0, and days stop at 99 so the field keeps two
    // digits. Example: 200000 s gives 2 days and 27200 s left, so "02:07:33:20".
    qint64 age = std::max<qint64>(0, b.issued.secsTo(now));
    const qint64 days = std::min<qint64>(age / 86400, 99);
    age %= 86400;
    const QString ageText = QStringLiteral("%1:%2:%3:%4")
                                .arg(days, 2, 10, QLatin1Char('0'))
                                .arg(age / 3600, 2, 10, QLatin1Char('0'))
                                .arg(age % 3600 / 60, 2, 10, QLatin1Char('0'))
                                .arg(age % 60, 2, 10, QLatin1Char('0'));
    QString body = b.body;
    // CRLF is turned into LF first so it becomes one break, not two; every break then becomes
    // character 6 so the body cannot end the line.
    body.replace(QStringLiteral("\r\n"), QStringLiteral("\n")).replace(u'\r', u'\n');
    body.replace(u'\n', QChar(6));
    // The receiver reads fields by position, so the empty strings hold their places among the 14.
    return line({QStringLiteral("NOL_BCAST"), QString::number(b.number), b.priority, b.kind,
                 ageText, b.subject, b.senderName, b.senderEmail, body, QString(), b.url, QString(),
                 QString(), QString()});
}

void ReceiverSession::sendLine(const QStringList& fields)
{
    sendBytes(line(fields));
}

void ReceiverSession::sendBytes(const QByteArray& bytes)
{
    // After close() nothing more is emitted, so an answer arriving late from a worker or a hold
    // cannot reach the connection.
    if (!m_closing)
        emit send(bytes);
}

void ReceiverSession::close(const QString& why)
{
    // Repeated calls do nothing. The log line is written before m_closing changes, and loggedOn()
    // still decides whether it goes through the limiter.
    if (m_closing)
        return;
    log(QStringLiteral("receiver %1%2 closed: %3")
            .arg(m_peerAddress,
                 m_email.isEmpty() ? QString() : QStringLiteral(" (%1)").arg(m_email), why));
    m_closing = true;
    m_idle->stop();
    if (m_holdTimer)
        m_holdTimer->stop();
    // Dropping the held answer makes the hold timer's handler find nothing to run.
    m_held = nullptr;
    m_buffer.clear();
    m_password.fill(u'\0');
    m_password.clear();
    emit closeRequested();
}

void ReceiverSession::goOffline()
{
    // Must come before close(), since sendBytes() stops emitting once m_closing is set.
    sendLine({QStringLiteral("GOOFFLINE"), m_password});
    close(QStringLiteral("logged on from another place"));
}

void ReceiverSession::receive(const QByteArray& bytes)
{
    if (m_closing || bytes.isEmpty())
        return;
    // A receiver speaks text; a TLS handshake's first byte (22) never starts
    // a line. A receiver with TLS on that was given this plain port is told
    // so in the log, and its connection ends at once instead of at the log-on
    // time-out.
    if (!m_heardAny && bytes.at(0) == '\x16') {
        close(QStringLiteral("a TLS handshake on the plain receivers' port (the receiver has TLS "
                             "on: give it the TLS port)"));
        return;
    }
    // Only the first chunk is checked for the handshake byte.
    m_heardAny = true;
    // Lines count against the rate as they arrive, also while earlier ones
    // wait for a log-on's answer.
    const qint64 nowMs = m_clock.elapsedMs();
    // A fixed window: the count resets once a full second has passed since the window began.
    if (nowMs - m_rateWindowStart >= 1000) {
        m_rateWindowStart = nowMs;
        m_rateCount = 0;
    }
    // Capped at max+1 so a huge chunk still exceeds the limit without growing the count without
    // bound. Example: max 20, a chunk with 1000 LFs adds 21, so 21 > 20 closes.
    m_rateCount += int(qMin<qsizetype>(bytes.count('\n'), m_config.maxLinesPerSecond + 1));
    if (m_rateCount > m_config.maxLinesPerSecond) {
        close(QStringLiteral("more than %1 lines a second").arg(m_config.maxLinesPerSecond));
        return;
    }
    m_buffer += bytes;
    if (waiting()) {
        // Nothing is handled until the answer to the log-on has gone out.
        if (m_buffer.size() > m_config.maxHeldBytes)
            close(QStringLiteral("more than %1 bytes while a log-on answer was held back")
                      .arg(m_config.maxHeldBytes));
        return;
    }
    // Not waiting: handle every complete line in the buffer now.
    processLines();
}

void ReceiverSession::resume()
{
    // Called after a worker's answer or a held answer has run; does nothing if processing is
    // already under way or another wait has begun.
    if (!m_closing && !waiting() && !m_processing)
        processLines();
}

void ReceiverSession::processLines()
{
    // A nested run would read from offset 0 of a buffer whose handled lines have not been removed
    // yet.
    if (m_processing)
        return;
    m_processing = true;
    qsizetype start = 0;
    // Stops as soon as a line starts a verification or hold; the unhandled rest stays in m_buffer
    // for resume().
    while (!m_closing && !waiting()) {
        const qsizetype end = m_buffer.indexOf('\n', start);
        if (end < 0)
            break;
        // Only complete lines are measured here; an unfinished tail is measured after the loop.
        if (end - start > m_config.maxLineBytes) {
            m_processing = false;
            close(QStringLiteral("a line longer than %1 bytes").arg(m_config.maxLineBytes));
            return;
        }
        QByteArray one = m_buffer.mid(start, end - start);
        // Lines may end in CRLF as well as LF.
        if (one.endsWith('\r'))
            one.chop(1);
        start = end + 1;
        // Once logged on, every line counts as life: the idle time starts
        // again. Before, the time to log on runs from the connection.
        if (loggedOn())
            restartTimeout();
        handleLine(one);
    }
    m_processing = false;
    if (m_closing)
        return;
    // Handled lines are removed once, after the loop, since start indexes into the unchanged
    // buffer.
    m_buffer.remove(0, start);
    // While waiting, the leftover may hold many lines and is bounded by maxHeldBytes; otherwise it
    // is at most one unfinished line, bounded by maxLineBytes.
    if (waiting()) {
        if (m_buffer.size() > m_config.maxHeldBytes)
            close(QStringLiteral("more than %1 bytes while a log-on answer was held back")
                      .arg(m_config.maxHeldBytes));
    } else if (m_buffer.size() > m_config.maxLineBytes) {
        close(QStringLiteral("a line longer than %1 bytes").arg(m_config.maxLineBytes));
    }
}

bool ReceiverSession::mayVerify(const QString& email)
{
    // The account key is lowercased, so one account typed in different cases shares one queue and
    // one failure count.
    const QString account = QStringLiteral("account ") + email.toLower();
    const int queued = m_throttle.queuedMs({m_addressKey, account});
    // Example: maxLogOnQueueMs 10000 and 12500 ms already queued closes with "queued 12 s ahead".
    if (queued <= m_settings.maxLogOnQueueMs)
        return true;
    close(QStringLiteral("the answers for this address or %1 are queued %2 s ahead")
              .arg(email.left(80))
              .arg(queued / 1000));
    return false;
}

void ReceiverSession::verifyThen(qint64 personId, const QString& email, const QString& password,
                                 const QString& stored, std::function<void(bool)> then)
{
    // Setting m_verifying makes waiting() true, so lines that arrive meanwhile stay in the buffer.
    m_verifying = true;
    pauseTimeout(); // the time to log on does not run while the server works
    const PasswordCost cost = m_settings.passwordCost;
    m_workers.submit(
        m_addressKey, QStringLiteral("account ") + email.toLower(), this,
        [this, personId, password, stored, cost,
         then = std::move(then)]() -> std::function<void()> {
            // On a worker thread: only the values captured, no member.
            const bool ok = passwords::verify(password, stored);
            // The upgrade is computed only after a correct password, at the cost read at
            // submission.
            QString upgraded;
            if (ok && passwords::needsUpgrade(stored, cost))
                upgraded = passwords::hash(password, cost);
            // The returned function is the only part that touches members and the store; it runs
            // after the worker's part has finished.
            return [this, ok, upgraded, stored, personId, then] {
                m_verifying = false;
                if (m_closing)
                    return;
                // The store is given the verified hash along with the new one; the upgrade is
                // logged only when it reports a replacement.
                if (!upgraded.isEmpty() && m_store.replacePasswordHash(personId, stored, upgraded))
                    if (m_log)
                        m_log(QStringLiteral("password hash of person %1 upgraded to the "
                                             "current cost")
                                  .arg(personId));
                // `then` runs before resume(): if it holds its answer back, waiting() is true
                // again and resume() handles nothing.
                then(ok);
                resume();
            };
        });
}

void ReceiverSession::hashThen(const QString& email, const QString& password,
                               std::function<void(const QString&)> then)
{
    m_verifying = true;
    pauseTimeout();
    const PasswordCost cost = m_settings.passwordCost;
    m_workers.submit(m_addressKey, QStringLiteral("account ") + email.toLower(), this,
                     [this, password, cost, then = std::move(then)]() -> std::function<void()> {
                         const QString hash = passwords::hash(password, cost);
                         return [this, hash, then] {
                             m_verifying = false;
                             if (m_closing)
                                 return;
                             then(hash);
                             // A registration answers directly without answerAfterThrottle, so the
                             // timer paused in hashThen must be restarted here.
                             if (!waiting())
                                 restartTimeout();
                             resume();
                         };
                     });
}

void ReceiverSession::answerAfterThrottle(const QString& email, Outcome outcome,
                                          std::function<void()> answer)
{
    LogOnThrottle& throttle = m_throttle;
    // Refusals count against the peer's address (an IPv6 one by its /64)
    // and against the account, so
    // neither many accounts from one address nor one account from many
    // addresses can be guessed at full speed; the answers for either go out
    // one delay apart, whichever connection asked.
    const QString account = QStringLiteral("account ") + email.toLower();
    // An unknown address reserves its answer slot only on the peer's address; a refusal uses both
    // address and account.
    const QStringList keys = outcome == Outcome::Unknown ? QStringList{m_addressKey}
                                                         : QStringList{m_addressKey, account};
    // A refusal is recorded before reserveAnswer(), so it lengthens its own delay; an unknown
    // address is recorded after, so it delays only the answers that follow.
    if (outcome == Outcome::Refused) {
        throttle.recordFailure(m_addressKey);
        throttle.recordFailure(account);
    }
    const int delay = throttle.reserveAnswer(keys);
    // An address that does not exist counts against the asking address from
    // the next answer on (and never forgives it).
    if (outcome == Outcome::Unknown)
        throttle.recordFailure(m_addressKey);
    // Success is recorded only when the answer actually runs, after any hold.
    auto finish = [this, outcome, account, answer = std::move(answer)] {
        if (outcome == Outcome::Accepted) {
            m_throttle.recordSuccess(m_addressKey);
            m_throttle.recordSuccess(account);
        }
        answer();
        // Restarts the idle time if the answer logged the person on, otherwise the rest of the
        // log-on budget.
        if (!m_closing && !waiting())
            restartTimeout();
    };
    if (delay <= 0) {
        finish();
        return;
    }
    log(QStringLiteral("receiver %1: answer held back %2 ms").arg(m_peerAddress).arg(delay));
    pauseTimeout();
    // One hold at a time: waiting() stops line handling until this one runs.
    m_held = std::move(finish);
    // The timer is created on the first hold and reused by later ones.
    if (!m_holdTimer) {
        m_holdTimer = m_clock.createTimer(this);
        m_holdTimer->setSingleShot(true);
        connect(m_holdTimer.get(), &platform::Timer::timeout, this, [this] {
            // Clearing m_held before running it lets waiting() turn false, so finish() can restart
            // the time-out and resume() can go on.
            auto held = std::move(m_held);
            m_held = nullptr;
            if (!held || m_closing)
                return;
            held();
            // The lines that came meanwhile, in order.
            resume();
        });
    }
    m_holdTimer->setInterval(delay);
    m_holdTimer->start();
}

void ReceiverSession::handleLine(const QByteArray& bytes)
{
    // Decoded from Windows-1252 before splitting; the command name sits at kNameField.
    const QStringList f = splitFields(platform::fromWindows1252(bytes));
    const QString name = field(f, receiverprotocol::kNameField);
    if (name == u"LOGON")
        onLogOn(f);
    else if (name == u"REGNEW")
        onRegister(f);
    else if (name == u"IMHERE")
        onImHere(f);
    // Anything else is not for this server: ignored.
}

void ReceiverSession::onLogOn(const QStringList& f)
{
    // The email is trimmed but the password is not: spaces in it count.
    const QString email = field(f, LogOn::Email).trimmed();
    const QString password = field(f, LogOn::Password);
    const std::optional<ReceiverPerson> person = m_store.person(email);
    if (person && awaitsTemporaryPassword(*person, m_settings.registrationOpen)) {
        // "Password Incorrect" opens the receiver's password prompt, where
        // the person types the administrator's temporary password.
        log(QStringLiteral("receiver %1: log-on of %2, who has no password yet")
                .arg(m_peerAddress, email));
        // Answered as a refusal, so the throttle counts it like a wrong password.
        answerAfterThrottle(email, Outcome::Refused, [this] {
            sendLine({QStringLiteral("LOGON"), QStringLiteral("FAILED"), kWrongPassword});
        });
        return;
    }
    // Someone unregistered or without a hash gets the same answer as a missing address.
    if (!person || !person->registered || person->passwordHash.isEmpty()) {
        // Only the address queue is checked, because an unknown address reserves its answer only
        // there.
        if (m_throttle.queuedMs({m_addressKey}) > m_settings.maxLogOnQueueMs) {
            close(QStringLiteral("the answers for this address are queued too far ahead"));
            return;
        }
        log(QStringLiteral("receiver %1: log-on of unknown %2").arg(m_peerAddress, email.left(80)));
        answerAfterThrottle(email, Outcome::Unknown, [this] {
            sendLine({QStringLiteral("LOGON"), QStringLiteral("FAILED"), kNoAddress});
        });
        return;
    }
    if (!mayVerify(email))
        return;
    verifyThen(
        person->id, email, password, person->passwordHash,
        [this, id = person->id, stored = person->email, email, password](bool ok) {
            if (!ok) {
                log(QStringLiteral("receiver %1: wrong password for %2").arg(m_peerAddress, email));
                answerAfterThrottle(email, Outcome::Refused, [this] {
                    sendLine({QStringLiteral("LOGON"), QStringLiteral("FAILED"), kWrongPassword});
                });
                return;
            }
            answerAfterThrottle(email, Outcome::Accepted, [this, id, stored, password] {
                acceptLogOn(id, stored, password);
            });
        });
}

void ReceiverSession::acceptLogOn(qint64 personId, const QString& email, const QString& password)
{
    // The same person logging on again on this connection emits nothing here.
    if (loggedOn() && m_personId != personId) {
        // Another person on the same connection: this one leaves the list.
        emit personLeaving();
    }
    // m_personId is set before log(), so the log-on line reaches the log itself, not the limiter.
    m_personId = personId;
    m_email = email;
    m_password = password;
    m_since = m_clock.now();
    m_store.recordLogOn(m_personId, m_peerAddress, m_since);
    log(QStringLiteral("%1 logged on from %2").arg(m_email, m_peerAddress));
    sendLine({QStringLiteral("LOGON"), QStringLiteral("OK")});
    sendLine({QStringLiteral("SYSEMAIL"), m_store.adminEmail()});
    sendLine({QStringLiteral("GLOBAL_NOLVARTCP"), QStringLiteral("1"), QStringLiteral("1"),
              m_localHost, QString::number(m_localPort)});
    // Emitted after the three answer lines have gone out.
    emit personLoggedOn();
}

void ReceiverSession::onRegister(const QStringList& f)
{
    const QString email = field(f, RegNew::Email).trimmed();
    const QString nick = field(f, RegNew::NickName).trimmed();
    const QString first = field(f, RegNew::FirstName).trimmed();
    const QString last = field(f, RegNew::LastName).trimmed();
    const QString password = field(f, RegNew::Password);
    // Kept by value: an answer may be held back and run later.
    auto refuse = [this, email](const QString& reason) {
        log(QStringLiteral("receiver %1: registration of %2 refused: %3")
                .arg(m_peerAddress, email.left(80), reason));
        sendLine({QStringLiteral("REG"), QStringLiteral("FAILED"), reason});
    };
    if (!validEmail(email))
        return refuse(QStringLiteral("ERR:Not Valid Email Address"));
    const std::optional<ReceiverPerson> person = m_store.person(email);
    // Closed: registering can't make anyone registered; only proving the
    // password of a registered person (the temporary one included) passes.
    if (!m_settings.registrationOpen &&
        (!person || !person->registered || person->passwordHash.isEmpty()))
        return refuse(kRegistrationClosed);
    if (!person || person->groups == 0)
        return refuse(QStringLiteral("ERR:Your email address is not associated with any groups."));
    // Lengths are counted in QString characters (UTF-16 units).
    if (first.isEmpty() || last.isEmpty() || first.size() > 100 || last.size() > 100 ||
        nick.size() > 100)
        return refuse(QStringLiteral("ERR:First and last name are needed."));
    if (password.isEmpty() || password.size() > 256)
        return refuse(QStringLiteral("ERR:A password of 1 to 256 characters is needed."));
    // Hashes the new password on a worker, then stores it with the names; a store error comes back
    // to the receiver prefixed "ERR:".
    auto store = [this, id = person->id, email, first, last, nick, password, refuse] {
        hashThen(email, password,
                 [this, id, email, first, last, nick, refuse](const QString& hash) {
                     const DbResult r = m_store.registerPerson(id, first, last, nick, hash);
                     if (!r.ok)
                         return refuse(QStringLiteral("ERR:") + r.text);
                     log(QStringLiteral("%1 registered from %2").arg(email, m_peerAddress));
                     sendLine({QStringLiteral("REG"), QStringLiteral("OK")});
                 });
    };
    // A first registration needs no proof. With registration closed this line is never reached,
    // since such a person was refused above.
    if (!person->registered || person->passwordHash.isEmpty())
        return store();
    // Registering again proves the password: the same throttle as a log-on.
    if (!mayVerify(email))
        return;
    verifyThen(
        person->id, email, password, person->passwordHash, [this, email, refuse, store](bool ok) {
            if (!ok)
                return answerAfterThrottle(email, Outcome::Refused, [refuse] {
                    refuse(QStringLiteral("ERR:The Email Address you are trying to register is "
                                          "already registered and the password is incorrect."));
                });
            // On success the names and a fresh hash of the same password are stored again.
            answerAfterThrottle(email, Outcome::Accepted, store);
        });
}

void ReceiverSession::onImHere(const QStringList& f)
{
    // Needs a log-on and an exact, case-sensitive match with m_email; the idle restart already
    // happened in processLines().
    if (!loggedOn() || field(f, ImHere::Email).trimmed() != m_email)
        return;
    m_store.recordSeen(m_personId, m_clock.now());
}

} // namespace nolserver
