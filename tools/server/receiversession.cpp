/*
 * Runs one receiver connection's line protocol with no socket of its own. Bytes come in through
 * receive(), which buffers them and cuts out whole lines. Each line is decoded from Windows-1252,
 * split into fields and dispatched on its field at index 1 to the log-on, registration or presence
 * handler. Log-on answers, and registrations that must prove a password, go through
 * answerAfterThrottle, which may hold the answer back on a timer. While an answer is held, bytes
 * only pile up, and they are handled in order once it has run. Output leaves through the send
 * signal, and after close() nothing more is sent or handled.
 */
#include "receiversession.h"

#include "logonthrottle.h"
#include "receiverserver.h"

#include "components/receiverprotocol/receiverprotocol.h"
#include "platform/clock.h"
#include "platform/codec.h"

namespace nolserver {

namespace {

using receiverprotocol::field;
using receiverprotocol::splitFields;

bool validEmail(const QString& email)
{
    return receiverprotocol::isMailAddress(email);
}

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
    return !registrationOpen && person.groups > 0 && person.passwordHash.isEmpty();
}

} // namespace

// The idle timer is single-shot and starts at once, so a connection that never sends a whole line
// is closed after idleTimeoutMs. The rate window is also counted from construction.
ReceiverSession::ReceiverSession(ReceiverServer& server, platform::Clock& clock,
                                 const ReceiverSessionConfig& config, const QString& peerAddress,
                                 const QString& localHost, quint16 localPort, QObject* parent)
    : QObject(parent), m_server(server), m_clock(clock), m_config(config),
      m_peerAddress(peerAddress), m_localHost(localHost), m_localPort(localPort),
      m_idle(clock.createTimer(this))
{
    m_idle->setInterval(m_config.idleTimeoutMs);
    m_idle->setSingleShot(true);
    connect(m_idle.get(), &platform::Timer::timeout, this,
            [this] { close(QStringLiteral("nothing heard for 20 minutes")); });
    m_idle->start();
    m_rateWindowStart = m_clock.elapsedMs();
}

ReceiverSession::~ReceiverSession() = default;

QByteArray ReceiverSession::line(const QStringList& fields)
{
    return receiverprotocol::encodeLine(fields);
}

QByteArray ReceiverSession::broadcastLine(const Broadcast& b, const QDateTime& now)
{
    // The age is in whole seconds, with an issue time in the future counted as zero, and is shown
    // as DD:HH:MM:SS with days capped at 99. For example, 90061 s gives 1 day with 3661 s left,
    // which is "01:01:01:01".
    qint64 age = std::max<qint64>(0, b.issued.secsTo(now));
    const qint64 days = std::min<qint64>(age / 86400, 99);
    age %= 86400;
    const QString ageText = QStringLiteral("%1:%2:%3:%4")
                                .arg(days, 2, 10, QLatin1Char('0'))
                                .arg(age / 3600, 2, 10, QLatin1Char('0'))
                                .arg(age % 3600 / 60, 2, 10, QLatin1Char('0'))
                                .arg(age % 60, 2, 10, QLatin1Char('0'));
    QString body = b.body;
    // CRLF is replaced before any lone CR, so a CRLF pair becomes one break and not two.
    body.replace(QStringLiteral("\r\n"), QStringLiteral("\n")).replace(u'\r', u'\n');
    // Every line break then becomes the character with code 6, so the body cannot end the protocol
    // line that receivers split on '\n'.
    body.replace(u'\n', QChar(6));
    // Fourteen fields are sent, and those this server has no value for go as empty strings.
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
    // Once closing, everything is dropped, so a late answer or a held one never writes to a
    // connection that is going away.
    if (!m_closing)
        emit send(bytes);
}

void ReceiverSession::close(const QString& why)
{
    // close() may be reached several times, for example from a handler and then from a size check,
    // and only the first call logs and emits.
    if (m_closing)
        return;
    // The email appears in the log only after a log-on, because m_email is empty until acceptLogOn
    // sets it.
    m_server.log(QStringLiteral("receiver %1%2 closed: %3")
                     .arg(m_peerAddress,
                          m_email.isEmpty() ? QString() : QStringLiteral(" (%1)").arg(m_email),
                          why));
    m_closing = true;
    m_idle->stop();
    if (m_holdTimer)
        m_holdTimer->stop();
    // Dropping the held answer means the hold timer finds nothing to run if it fires later.
    m_held = nullptr;
    m_buffer.clear();
    m_password.fill(u'\0');
    m_password.clear();
    emit closeRequested();
}

void ReceiverSession::goOffline()
{
    // The line goes out before close(), because sendBytes drops everything once m_closing is set.
    sendLine({QStringLiteral("GOOFFLINE"), m_password});
    close(QStringLiteral("logged on from another place"));
}

void ReceiverSession::receive(const QByteArray& bytes)
{
    if (m_closing)
        return;
    m_buffer += bytes;
    // While an answer is held, the buffer is only bounded by maxHeldBytes, so a peer cannot make
    // it grow without limit during the delay.
    if (m_held) {
        // Nothing is handled until the held-back answer has gone out.
        if (m_buffer.size() > m_config.maxHeldBytes)
            close(QStringLiteral("more than %1 bytes while a log-on answer was held back")
                      .arg(m_config.maxHeldBytes));
        return;
    }
    processLines();
}

void ReceiverSession::processLines()
{
    qsizetype start = 0;
    // The loop stops as soon as a handler closes the session or holds an answer back, and the
    // lines after that one stay in the buffer for the hold timer to handle.
    while (!m_closing && !m_held) {
        const qsizetype end = m_buffer.indexOf('\n', start);
        if (end < 0)
            break;
        // The length excludes the '\n' and is checked before the line is counted against the rate.
        if (end - start > m_config.maxLineBytes) {
            close(QStringLiteral("a line longer than %1 bytes").arg(m_config.maxLineBytes));
            return;
        }
        const qint64 nowMs = m_clock.elapsedMs();
        // A fixed one-second window is used: the count starts again once 1000 ms have passed since
        // the window began. With maxLinesPerSecond at 10, the eleventh line inside one window
        // closes the session.
        if (nowMs - m_rateWindowStart >= 1000) {
            m_rateWindowStart = nowMs;
            m_rateCount = 0;
        }
        if (++m_rateCount > m_config.maxLinesPerSecond) {
            close(QStringLiteral("more than %1 lines a second").arg(m_config.maxLinesPerSecond));
            return;
        }
        QByteArray one = m_buffer.mid(start, end - start);
        // Lines may end in CRLF or in LF alone.
        if (one.endsWith('\r'))
            one.chop(1);
        start = end + 1;
        // Every line counts as life: the idle time starts again (starting a
        // running timer does not restart it).
        m_idle->stop();
        m_idle->start();
        handleLine(one);
    }
    // close() has already cleared the buffer, so the consumed prefix must not be removed from it.
    if (m_closing)
        return;
    // Only the handled prefix is removed, and any partial line after it stays for the next
    // receive().
    m_buffer.remove(0, start);
    // Whatever is left has no newline yet. While an answer is held, it is bounded like in
    // receive(); otherwise a partial line already longer than maxLineBytes closes the session
    // without waiting for its end.
    if (m_held) {
        if (m_buffer.size() > m_config.maxHeldBytes)
            close(QStringLiteral("more than %1 bytes while a log-on answer was held back")
                      .arg(m_config.maxHeldBytes));
    } else if (m_buffer.size() > m_config.maxLineBytes) {
        close(QStringLiteral("a line longer than %1 bytes").arg(m_config.maxLineBytes));
    }
}

void ReceiverSession::answerAfterThrottle(const QString& email, bool refused,
                                          std::function<void()> answer)
{
    LogOnThrottle& throttle = m_server.throttle();
    // Refusals count against the peer's address and against the account, so
    // neither many accounts from one address nor one account from many
    // addresses can be guessed at full speed.
    const QString account = QStringLiteral("account ") + email.toLower();
    // A refusal is recorded before the delay is read, so it lengthens its own answer's delay.
    if (refused) {
        throttle.recordFailure(m_peerAddress);
        throttle.recordFailure(account);
    }
    // The longer of the two delays applies, the one for the address or the one for the account.
    const int delay = std::max(throttle.delayMs(m_peerAddress), throttle.delayMs(account));
    // A success is recorded only when the answer actually runs, that is, after any delay.
    auto finish = [this, refused, account, answer = std::move(answer)] {
        if (!refused) {
            m_server.throttle().recordSuccess(m_peerAddress);
            m_server.throttle().recordSuccess(account);
        }
        answer();
    };
    // With no delay the answer runs inline, before handleLine returns.
    if (delay <= 0) {
        finish();
        return;
    }
    m_server.log(
        QStringLiteral("receiver %1: answer held back %2 ms").arg(m_peerAddress).arg(delay));
    // At most one answer is held at a time, because no line is handled while m_held is set, so no
    // second call can come before it runs.
    m_held = std::move(finish);
    // The hold timer is made once, on first need, and reused; its interval is set anew each time
    // because the delay varies.
    if (!m_holdTimer) {
        m_holdTimer = m_clock.createTimer(this);
        m_holdTimer->setSingleShot(true);
        connect(m_holdTimer.get(), &platform::Timer::timeout, this, [this] {
            // The answer is moved out and m_held cleared before it runs, so that it may itself
            // hold back a new answer and so that processLines sees no hold.
            auto held = std::move(m_held);
            m_held = nullptr;
            if (!held || m_closing)
                return;
            held();
            // The lines that came meanwhile, in order.
            if (!m_closing && !m_held)
                processLines();
        });
    }
    m_holdTimer->setInterval(delay);
    m_holdTimer->start();
}

void ReceiverSession::handleLine(const QByteArray& bytes)
{
    // The bytes are decoded as Windows-1252, and the command name is the field at index 1.
    const QStringList f = splitFields(platform::fromWindows1252(bytes));
    const QString name = field(f, 1);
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
    const QString email = field(f, 3).trimmed();
    const QString password = field(f, 12);
    const std::optional<ReceiverPerson> person = m_server.store().person(email);
    // A listed person awaiting a temporary password is checked first, before the unknown-address
    // test would catch their empty hash.
    if (person && awaitsTemporaryPassword(*person, m_server.config().registrationOpen)) {
        // "Password Incorrect" opens the receiver's password prompt, where
        // the person types the administrator's temporary password.
        m_server.log(QStringLiteral("receiver %1: log-on of %2, who has no password yet")
                         .arg(m_peerAddress, email));
        // This counts as a refusal, so repeated tries slow down like wrong passwords do.
        answerAfterThrottle(email, true, [this] {
            sendLine({QStringLiteral("LOGON"), QStringLiteral("FAILED"), kWrongPassword});
        });
        return;
    }
    // Unknown addresses, people not registered and people with no password all get "does not
    // exist", and none of these is recorded as a refusal.
    if (!person || !person->registered || person->passwordHash.isEmpty()) {
        m_server.log(
            QStringLiteral("receiver %1: log-on of unknown %2").arg(m_peerAddress, email.left(80)));
        answerAfterThrottle(email, false, [this] {
            sendLine({QStringLiteral("LOGON"), QStringLiteral("FAILED"), kNoAddress});
        });
        return;
    }
    if (!ServerDatabase::verifyPassword(password, person->passwordHash)) {
        m_server.log(
            QStringLiteral("receiver %1: wrong password for %2").arg(m_peerAddress, email));
        answerAfterThrottle(email, true, [this] {
            sendLine({QStringLiteral("LOGON"), QStringLiteral("FAILED"), kWrongPassword});
        });
        return;
    }
    // The id, the stored spelling of the email and the password are captured by value, because the
    // answer may run after this function has returned.
    answerAfterThrottle(email, false, [this, id = person->id, stored = person->email, password] {
        acceptLogOn(id, stored, password);
    });
}

void ReceiverSession::acceptLogOn(qint64 personId, const QString& email, const QString& password)
{
    // When another person logs on over the same connection, the server first drops the earlier
    // person's entry, and sessionLoggedOn at the end adds the new one.
    if (loggedOn() && m_personId != personId) {
        // Another person on the same connection: this one leaves the list.
        m_server.sessionGone(this);
    }
    m_personId = personId;
    m_email = email;
    m_password = password;
    m_since = m_clock.now();
    m_server.store().recordLogOn(m_personId, m_peerAddress, m_since);
    m_server.log(QStringLiteral("%1 logged on from %2").arg(m_email, m_peerAddress));
    // The three lines go out in this order before the server is told, so anything the server sends
    // on sessionLoggedOn follows them.
    sendLine({QStringLiteral("LOGON"), QStringLiteral("OK")});
    sendLine({QStringLiteral("SYSEMAIL"), m_server.store().adminEmail()});
    sendLine({QStringLiteral("GLOBAL_NOLVARTCP"), QStringLiteral("1"), QStringLiteral("1"),
              m_localHost, QString::number(m_localPort)});
    m_server.sessionLoggedOn(this);
}

void ReceiverSession::onRegister(const QStringList& f)
{
    const QString email = field(f, 3).trimmed();
    const QString nick = field(f, 4).trimmed();
    const QString first = field(f, 5).trimmed();
    const QString last = field(f, 6).trimmed();
    const QString password = field(f, 7);
    // Kept by value: an answer may be held back and run later.
    auto refuse = [this, email](const QString& reason) {
        m_server.log(QStringLiteral("receiver %1: registration of %2 refused: %3")
                         .arg(m_peerAddress, email.left(80), reason));
        sendLine({QStringLiteral("REG"), QStringLiteral("FAILED"), reason});
    };
    // The checks run in order: the address, then closed registration, then group membership, then
    // the names, then the password. The first one that fails gives the answer.
    if (!validEmail(email))
        return refuse(QStringLiteral("ERR:Not Valid Email Address"));
    const std::optional<ReceiverPerson> person = m_server.store().person(email);
    // Closed: registering can't make anyone registered; only proving the
    // password of a registered person (the temporary one included) passes.
    if (!m_server.config().registrationOpen &&
        (!person || !person->registered || person->passwordHash.isEmpty()))
        return refuse(kRegistrationClosed);
    // Past the closed-registration check, a missing person is refused here as well, so person can
    // be used from here on.
    if (!person || person->groups == 0)
        return refuse(QStringLiteral("ERR:Your email address is not associated with any groups."));
    // First and last names need 1 to 100 characters each, and the nick may be empty but no longer
    // than 100.
    if (first.isEmpty() || last.isEmpty() || first.size() > 100 || last.size() > 100 ||
        nick.size() > 100)
        return refuse(QStringLiteral("ERR:First and last name are needed."));
    if (password.isEmpty() || password.size() > 256)
        return refuse(QStringLiteral("ERR:A password of 1 to 256 characters is needed."));
    // Every capture is by value, since this may run later as a held answer.
    auto store = [this, id = person->id, email, first, last, nick, password, refuse] {
        const DbResult r = m_server.store().registerPerson(
            id, first, last, nick,
            ServerDatabase::hashPassword(password, m_server.config().passwordIterations));
        // The store's own failure text is sent with an "ERR:" prefix.
        if (!r.ok)
            return refuse(QStringLiteral("ERR:") + r.text);
        m_server.log(QStringLiteral("%1 registered from %2").arg(email, m_peerAddress));
        sendLine({QStringLiteral("REG"), QStringLiteral("OK")});
    };
    // A person not yet registered, or without a password, is stored at once with no throttle. On a
    // closed server this branch is never taken, because the check above has already refused such a
    // person.
    if (!person->registered || person->passwordHash.isEmpty())
        return store();
    // Registering again proves the password: the same throttle as a log-on.
    if (!ServerDatabase::verifyPassword(password, person->passwordHash))
        return answerAfterThrottle(email, true, [refuse] {
            refuse(QStringLiteral("ERR:The Email Address you are trying to register is "
                                  "already registered and the password is incorrect."));
        });
    // When the password is right, the names and a new hash of the same password are stored once
    // the throttle delay has passed.
    answerAfterThrottle(email, false, store);
}

void ReceiverSession::onImHere(const QStringList& f)
{
    // The presence line is ignored unless the session is logged on and its field at index 2,
    // trimmed, exactly matches the stored email.
    if (!loggedOn() || field(f, 2).trimmed() != m_email)
        return;
    m_server.store().recordSeen(m_personId, m_clock.now());
}

} // namespace nolserver
