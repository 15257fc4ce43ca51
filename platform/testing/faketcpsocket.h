#pragma once

#include "../tcpsocket.h"

#include <QList>
#include <QPair>
#include <QStringList>

namespace platform::testing {

class FakeClock;

// A socket scripted by the test. Connect attempts are answered as the test
// says (accepted, refused, or never answered, at once or after a virtual delay
// on the FakeClock); what the code under test sends is recorded; arrivals and
// a dropped connection are injected by the test.
class FakeTcpSocket : public TcpSocket
{
    Q_OBJECT
public:
    enum class Answer
    {
        Accept, // the server takes the connection
        Refuse, // the attempt fails (state Error)
        Never,  // nothing answers (state stays Connecting)
    };

    explicit FakeTcpSocket(FakeClock* clock = nullptr, QObject* parent = nullptr);
    ~FakeTcpSocket() override;

    // How the next connect attempts are answered. With a delay (and a clock)
    // the answer comes that many virtual milliseconds after the attempt;
    // without, at once inside connectToRemote().
    void setAnswer(Answer answer, int delayMs = 0);
    // With TLS on (setTls), how the handshake of the next accepted attempts
    // ends: the verdict is judged from the options' pin and `vouched` as a
    // real socket would, and an attempt whose certificate is not accepted
    // ends in Error. Default: a certificate no authority vouches for with
    // the fingerprint below.
    void setServerCertificate(const QByteArray& certificateDer, bool vouched);
    void failHandshake(const QString& detail) { m_handshakeFailure = detail; }
    TlsPeer tlsPeer() const override { return m_tlsPeer; }
    // The address localAddress() reports.
    void setLocalAddress(const QString& address) { m_localAddress = address; }

    void setRemoteHost(const QString& host) override { m_remoteHost = host; }
    QString remoteHost() const override { return m_remoteHost; }
    void setRemotePort(int port) override { m_remotePort = port; }
    int remotePort() const override { return m_remotePort; }
    void setLocalPort(int port) override { m_localPort = port; }
    int localPort() const override { return m_localPort; }
    QString localAddress() const override { return m_localAddress; }
    int state() const override { return m_state; }
    void connectToRemote() override;
    void close() override;
    bool send(const QByteArray& bytes) override;

    // Test side.
    void inject(const QByteArray& bytes); // data arrives (in one piece)
    void injectLine(const QString& line); // one line, Windows-1252, LF added
    void drop();                          // the peer goes away
    QStringList sentLines() const;        // every sent line, without its LF
    QByteArray sentBytes() const { return m_sent; }
    void clearSent() { m_sent.clear(); }
    // (host, port) of every connect attempt, in order.
    QList<QPair<QString, int>> connectAttempts() const { return m_attempts; }
    int closeCount() const { return m_closes; }

private:
    void answer();
    void setState(int state);

    FakeClock* m_clock;
    Answer m_answer = Answer::Accept;
    int m_delayMs = 0;
    int m_pending = 0; // scheduled answer id on the clock, 0 when none
    QString m_localAddress = QStringLiteral("10.20.30.40");
    QString m_remoteHost;
    int m_remotePort = 0;
    int m_localPort = 0;
    int m_state = Closed;
    QByteArray m_sent;
    QList<QPair<QString, int>> m_attempts;
    int m_closes = 0;
    QByteArray m_certificateDer = QByteArrayLiteral("fake server certificate");
    bool m_vouched = false;
    QString m_handshakeFailure;
    TlsPeer m_tlsPeer;
};

} // namespace platform::testing
