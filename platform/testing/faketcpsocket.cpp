/*
 * Scripts a TcpSocket for tests: setAnswer and setServerCertificate decide how each
 * connectToRemote ends, and with a delay and a FakeClock the answer waits on a scheduled callback.
 * The id of that callback is held until it runs or is cancelled. send records bytes only while
 * Connected, and the inject methods feed arrivals straight to dataArrived. Every state change goes
 * through setState.
 */
#include "faketcpsocket.h"

#include "../codec.h"
#include "../tlscertificates.h"
#include "fakeclock.h"

namespace platform::testing {

FakeTcpSocket::FakeTcpSocket(FakeClock* clock, QObject* parent) : TcpSocket(parent), m_clock(clock)
{
}

FakeTcpSocket::~FakeTcpSocket()
{
    // The scheduled callback captures this, so it must not outlive the socket.
    if (m_pending != 0 && m_clock)
        m_clock->cancel(m_pending);
}

void FakeTcpSocket::setAnswer(Answer answer, int delayMs)
{
    m_answer = answer;
    m_delayMs = delayMs;
}

void FakeTcpSocket::connectToRemote()
{
    // A new attempt replaces any answer still pending from the last one, so at most one answer
    // lands.
    if (m_pending != 0 && m_clock)
        m_clock->cancel(m_pending);
    m_pending = 0;
    m_tlsPeer = {};
    m_attempts.append({m_remoteHost, m_remotePort});
    setState(Connecting);
    // Never leaves the state at Connecting with nothing scheduled.
    if (m_answer == Answer::Never)
        return;
    // A delay without a clock is answered at once, as if there were no delay.
    if (m_delayMs > 0 && m_clock) {
        m_pending = m_clock->schedule(m_delayMs, [this] {
            // Cleared before answering so a later cancel does not reuse a spent id.
            m_pending = 0;
            answer();
        });
        return;
    }
    answer();
}

void FakeTcpSocket::setServerCertificate(const QByteArray& certificateDer, bool vouched)
{
    m_certificateDer = certificateDer;
    m_vouched = vouched;
}

void FakeTcpSocket::answer()
{
    if (m_answer != Answer::Accept) {
        setState(Error);
        return;
    }
    if (m_tls.enabled) {
        m_tlsPeer = {};
        // A scripted handshake failure wins over any certificate check.
        if (!m_handshakeFailure.isEmpty()) {
            m_tlsPeer.verdict = TlsPeer::Verdict::Failed;
            m_tlsPeer.detail = m_handshakeFailure;
            setState(Error);
            return;
        }
        m_tlsPeer.certificateDer = m_certificateDer;
        m_tlsPeer.fingerprint = certificateFingerprint(m_certificateDer);
        m_tlsPeer.verdict =
            judgeCertificate(m_vouched, m_tlsPeer.fingerprint, m_tls.pinnedFingerprint);
        if (!m_tlsPeer.accepted()) {
            m_tlsPeer.detail = QStringLiteral("The certificate is self-signed and untrusted");
            setState(Error);
            return;
        }
    }
    setState(Connected);
}

void FakeTcpSocket::close()
{
    if (m_pending != 0 && m_clock)
        m_clock->cancel(m_pending);
    m_pending = 0;
    // Counted on every call, even when already closed; setState then emits nothing.
    ++m_closes;
    setState(Closed);
}

bool FakeTcpSocket::send(const QByteArray& bytes)
{
    if (m_state != Connected)
        return false;
    m_sent.append(bytes);
    return true;
}

void FakeTcpSocket::inject(const QByteArray& bytes)
{
    emit dataArrived(bytes);
}

void FakeTcpSocket::injectLine(const QString& line)
{
    inject(toWindows1252(line) + '\n');
}

void FakeTcpSocket::drop()
{
    if (m_pending != 0 && m_clock)
        m_clock->cancel(m_pending);
    m_pending = 0;
    // Closing, not Closed, and not counted in closeCount.
    setState(Closing);
}

QStringList FakeTcpSocket::sentLines() const
{
    QStringList lines;
    qsizetype start = 0;
    // Splits on LF and drops a trailing empty piece: "a\n\nb" gives "a", "", "b"; "a\n" gives only
    // "a".
    while (start < m_sent.size()) {
        const qsizetype end = m_sent.indexOf('\n', start);
        if (end < 0) {
            lines.append(fromWindows1252(QByteArrayView(m_sent).sliced(start)));
            break;
        }
        lines.append(fromWindows1252(QByteArrayView(m_sent).sliced(start, end - start)));
        start = end + 1;
    }
    return lines;
}

void FakeTcpSocket::setState(int state)
{
    // Emits only on a real change.
    if (m_state == state)
        return;
    m_state = state;
    emit stateChanged(state);
}

} // namespace platform::testing
