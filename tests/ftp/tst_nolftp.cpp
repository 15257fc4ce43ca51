// NolFTP against a real FTP server on loopback, on the real clock.

#include "ftptestserver.h"

#include "components/ftp/nolftp.h"
#include "platform/qtclock.h"

#include <QFile>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

using components::NolFTP;

namespace {

// Handed to both the test server and every Connect; the refused log-on test changes only the
// password.
const QString kUser = QStringLiteral("IM");
const QString kPassword = QStringLiteral("80642");

// A port on which nothing listens: one the system gave out and took back.
int closedPort()
{
    // Port 0 makes the system choose. The port is read before close(), and 0 comes back when
    // listening fails, which the caller rejects with down > 0.
    QTcpServer server;
    if (!server.listen(QHostAddress::LocalHost, 0))
        return 0;
    const int port = server.serverPort();
    server.close();
    return port;
}

} // namespace

// One pyftpdlib server, started once in initTestCase, serves every test function, so uploads from
// different tests land in the same root folder and PList.txt there is overwritten. m_files holds
// the local files that get uploaded.
class TestNolFtp : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QString why;
        // QTest skips every test function when initTestCase fails, so no test runs without a
        // server. why carries pyftpdlib's output or names the missing interpreter.
        QVERIFY2(m_server.start(kUser, kPassword, &why), qPrintable(why));
        QVERIFY(m_files.isValid());
    }

    void uploadsTheFileByteForByte()
    {
        // Windows-1252 text with CR LF line ends, a lone LF and a NUL: sent as is.
        QByteArray content("<DeptName>SALES</DeptName>\r\n\x93quoted\x94,x\ny\r\n");
        // Appended on its own because the QByteArray constructor that takes a C string stops at
        // the first NUL; otherwise the NUL and everything after it would be lost.
        content.append('\0');
        content.append("</PList>,</PList>,</PList>,</PList>\r\n");
        const QString local = m_files.filePath(QStringLiteral("PList.txt"));
        writeFile(local, content);

        NolFTP ftp(platform::QtClock::instance());
        // The fourth argument is passed empty, and the port goes in as text, the form port()
        // returns.
        QVERIFY2(ftp.Connect(QStringLiteral("127.0.0.1"), kUser, kPassword, QString(), port()),
                 qPrintable(ftp.lastError()));
        QVERIFY(ftp.isConnected());
        QVERIFY(ftp.lastError().isEmpty());
        QVERIFY2(ftp.PutFile(local), qPrintable(ftp.lastError()));
        ftp.Disconnect();
        QVERIFY(!ftp.isConnected());

        // Comparing the server's copy with the local bytes shows that no line-end conversion
        // happened: the CR LF pairs, the lone LF and the NUL all arrive exactly as written.
        QCOMPARE(readFile(m_server.root() + QStringLiteral("/PList.txt")), content);
    }

    void aSecondUploadReplacesTheFirst()
    {
        const QString local = m_files.filePath(QStringLiteral("PList.txt"));
        NolFTP ftp(platform::QtClock::instance());
        QVERIFY(ftp.Connect(QStringLiteral("127.0.0.1"), kUser, kPassword, QString(), port()));
        // The first content is longer than the second. A server file that was overwritten in place
        // instead of replaced would keep a tail and fail the comparison below.
        writeFile(local, "first, a much longer content\r\n");
        QVERIFY2(ftp.PutFile(local), qPrintable(ftp.lastError()));
        writeFile(local, "second\r\n");
        QVERIFY2(ftp.PutFile(local), qPrintable(ftp.lastError()));
        ftp.Disconnect();
        QCOMPARE(readFile(m_server.root() + QStringLiteral("/PList.txt")),
                 QByteArray("second\r\n"));
    }

    void wrongPasswordIsRefusedWithTheReason()
    {
        NolFTP ftp(platform::QtClock::instance());
        // The server is reachable and answers; only the password is wrong, so the failure has to
        // come from the log-on step, and the message must carry both phrases.
        QVERIFY(!ftp.Connect(QStringLiteral("127.0.0.1"), kUser, QStringLiteral("wrong"), QString(),
                             port()));
        QVERIFY(!ftp.isConnected());
        QVERIFY2(ftp.lastError().contains(QStringLiteral("refused the log-on")),
                 qPrintable(ftp.lastError()));
        QVERIFY2(ftp.lastError().contains(QStringLiteral("user name and password")),
                 qPrintable(ftp.lastError()));
        // Nothing can be sent on a refused connection.
        QVERIFY(!ftp.PutFile(m_files.filePath(QStringLiteral("PList.txt"))));
        // The refused connection leaves the object unconnected, and a later upload reports that
        // state.
        QVERIFY(ftp.lastError().contains(QStringLiteral("Not connected")));
    }

    void serverDownIsReportedWithTheAddress()
    {
        const int down = closedPort();
        // 0 would mean that no port could be obtained, which would make the rest of the test
        // meaningless.
        QVERIFY(down > 0);
        NolFTP ftp(platform::QtClock::instance());
        QVERIFY(!ftp.Connect(QStringLiteral("127.0.0.1"), kUser, kPassword, QString(),
                             QString::number(down)));
        const QString error = ftp.lastError();
        QVERIFY2(error.contains(QStringLiteral("Could not connect")), qPrintable(error));
        QVERIFY2(error.contains(QStringLiteral("127.0.0.1:%1").arg(down)), qPrintable(error));
    }

    // The rows cover an empty host and an all-space host, a port that is not a number, the values
    // just outside 1 to 65535 on both sides, and a host that carries a path. reason is a fragment
    // that the error text must contain.
    void badInputFailsBeforeAnyConnection_data()
    {
        QTest::addColumn<QString>("host");
        QTest::addColumn<QString>("port");
        QTest::addColumn<QString>("reason");
        QTest::newRow("empty host")
            << QString() << QStringLiteral("21") << QStringLiteral("No server address");
        QTest::newRow("blank host")
            << QStringLiteral("  ") << QStringLiteral("21") << QStringLiteral("No server address");
        QTest::newRow("port text") << QStringLiteral("127.0.0.1") << QStringLiteral("ftp")
                                   << QStringLiteral("not a number from 1 to 65535");
        QTest::newRow("port 0") << QStringLiteral("127.0.0.1") << QStringLiteral("0")
                                << QStringLiteral("not a number from 1 to 65535");
        QTest::newRow("port too big") << QStringLiteral("127.0.0.1") << QStringLiteral("65536")
                                      << QStringLiteral("not a number from 1 to 65535");
        QTest::newRow("host with a path") << QStringLiteral("127.0.0.1/x") << QStringLiteral("21")
                                          << QStringLiteral("not a valid host");
    }

    void badInputFailsBeforeAnyConnection()
    {
        QFETCH(QString, host);
        QFETCH(QString, port);
        QFETCH(QString, reason);
        NolFTP ftp(platform::QtClock::instance());
        QVERIFY(!ftp.Connect(host, kUser, kPassword, QString(), port));
        QVERIFY2(ftp.lastError().contains(reason), qPrintable(ftp.lastError()));
        // A failed check leaves no connection behind.
        QVERIFY(!ftp.isConnected());
    }

    void missingLocalFileIsReported()
    {
        NolFTP ftp(platform::QtClock::instance());
        QVERIFY(ftp.Connect(QStringLiteral("127.0.0.1"), kUser, kPassword, QString(), port()));
        // The subfolder nowhere is never created in m_files, so reading the file fails while the
        // connection is up.
        const QString missing = m_files.filePath(QStringLiteral("nowhere/PList.txt"));
        QVERIFY(!ftp.PutFile(missing));
        QVERIFY2(ftp.lastError().contains(QStringLiteral("Could not read the file to upload")),
                 qPrintable(ftp.lastError()));
        // The connection is still good for the next file.
        const QString local = m_files.filePath(QStringLiteral("Other.txt"));
        writeFile(local, "x\r\n");
        // A failed read must not end the session: the next upload on the same object succeeds.
        QVERIFY2(ftp.PutFile(local), qPrintable(ftp.lastError()));
        ftp.Disconnect();
    }

    void windowEventsRunDuringTheTransferAndASecondCallIsRefused()
    {
        NolFTP ftp(platform::QtClock::instance());
        // Holds the connection open without sending a greeting, so Connect waits until its call
        // timeout runs out.
        SilentServer silent;
        bool ran = false;
        bool nestedResult = true;
        QString nestedError;
        // A zero-delay timer fires only while an event loop runs, so here it can fire only during
        // Connect's wait. ran proves that events are processed there. The nested PutFile must be
        // refused as still running instead of starting a second call.
        QTimer::singleShot(0, [&] {
            ran = true;
            nestedResult = ftp.PutFile(m_files.filePath(QStringLiteral("PList.txt")));
            nestedError = ftp.lastError();
        });
        // 500 ms limits the wait on the silent server, so the test ends quickly with the timeout
        // error.
        ftp.setCallTimeoutMs(500);
        QVERIFY(!ftp.Connect(QStringLiteral("127.0.0.1"), kUser, kPassword, QString(),
                             QString::number(silent.port())));
        QVERIFY(ran);
        QVERIFY(!nestedResult);
        QVERIFY2(nestedError.contains(QStringLiteral("still running")), qPrintable(nestedError));
        QVERIFY2(ftp.lastError().contains(QStringLiteral("did not answer in time")),
                 qPrintable(ftp.lastError()));
    }

    void deletedDuringTheWait()
    {
        SilentServer silent;
        // Created on the heap and watched by a QPointer, so the timer can delete the object while
        // its own Connect is still running.
        QPointer<NolFTP> ftp = new NolFTP(platform::QtClock::instance());
        QTimer::singleShot(0, [&] { delete ftp.data(); });
        // Connect must return false without using the deleted object. Afterwards ftp is read only
        // through the QPointer, which must now be null.
        QVERIFY(!ftp->Connect(QStringLiteral("127.0.0.1"), kUser, kPassword, QString(),
                              QString::number(silent.port())));
        QVERIFY(ftp.isNull());
    }

    void disconnectDuringTheTransferStopsIt()
    {
        SilentServer silent;
        NolFTP ftp(platform::QtClock::instance());
        // Disconnect runs from the event loop inside Connect's wait. It ends that wait with an
        // error that says the call was stopped.
        QTimer::singleShot(0, [&] { ftp.Disconnect(); });
        QVERIFY(!ftp.Connect(QStringLiteral("127.0.0.1"), kUser, kPassword, QString(),
                             QString::number(silent.port())));
        QVERIFY2(ftp.lastError().contains(QStringLiteral("stopped")), qPrintable(ftp.lastError()));
        QVERIFY(!ftp.isConnected());
        // The object is usable again.
        QVERIFY2(ftp.Connect(QStringLiteral("127.0.0.1"), kUser, kPassword, QString(), port()),
                 qPrintable(ftp.lastError()));
        ftp.Disconnect();
    }

    void closingNeverWaitsForTheServer()
    {
        // A server that logs the client on and then never answers QUIT: the
        // window's thread does not wait for it; the connection is closed on a
        // thread of its own.
        MuteAtQuitServer server;
        NolFTP ftp(platform::QtClock::instance());
        QVERIFY2(ftp.Connect(QStringLiteral("127.0.0.1"), kUser, kPassword, QString(),
                             QString::number(server.port())),
                 qPrintable(ftp.lastError()));
        ftp.Disconnect();
        QVERIFY(!ftp.isConnected());
        // Disconnect has returned while the server still holds the connection
        // open and has not answered the QUIT (or not yet seen it).
        QVERIFY(server.connectionOpen());
        // QTRY_VERIFY_WITH_TIMEOUT turns the event loop, which lets the server's readyRead slot
        // run. The QUIT arrives and gets no reply, and the connection is still open afterwards.
        QTRY_VERIFY_WITH_TIMEOUT(server.quitSeen(), 30000);
        QVERIFY(server.connectionOpen());
    }

    void timedOutCallLetsTheTransferGo()
    {
        SilentServer silent;
        NolFTP ftp(platform::QtClock::instance());
        // 200 ms on a server that never greets forces the timeout path. 60 seconds is set again
        // before the real server is used, so the second Connect is not cut short.
        ftp.setCallTimeoutMs(200);
        QVERIFY(!ftp.Connect(QStringLiteral("127.0.0.1"), kUser, kPassword, QString(),
                             QString::number(silent.port())));
        QVERIFY2(ftp.lastError().contains(QStringLiteral("did not answer in time")),
                 qPrintable(ftp.lastError()));
        // Usable again at once.
        ftp.setCallTimeoutMs(60000);
        // Succeeding at once shows that the abandoned transfer leaves nothing that blocks a new
        // call.
        QVERIFY2(ftp.Connect(QStringLiteral("127.0.0.1"), kUser, kPassword, QString(), port()),
                 qPrintable(ftp.lastError()));
        ftp.Disconnect();
    }

private:
    // Speaks just enough FTP to log a client on; never answers QUIT.
    class MuteAtQuitServer
    {
    public:
        // Listens on a loopback port the system chooses. Each accepted socket is parented to
        // m_server, so it lives as long as the server; it gets the 220 greeting at once and has
        // its lines answered by answer(). m_socket keeps only the latest connection.
        MuteAtQuitServer()
        {
            m_server.listen(QHostAddress::LocalHost, 0);
            QObject::connect(&m_server, &QTcpServer::newConnection, [this] {
                while (QTcpSocket* s = m_server.nextPendingConnection()) {
                    s->setParent(&m_server);
                    m_socket = s;
                    s->write("220 ready\r\n");
                    QObject::connect(s, &QTcpSocket::readyRead, s, [this, s] { answer(s); });
                }
            });
        }
        int port() const { return m_server.serverPort(); }
        bool quitSeen() const { return m_quit; }
        bool connectionOpen() const
        {
            // m_socket is a QPointer, so a deleted socket reads as null and the connection reads
            // as closed.
            return m_socket && m_socket->state() == QAbstractSocket::ConnectedState;
        }

    private:
        void answer(QTcpSocket* s)
        {
            // Only whole lines are handled, and a partial line stays buffered until the next
            // readyRead. The verb is the first word in upper case, so lower-case commands get the
            // same replies, and any verb not listed gets 200.
            while (s->canReadLine()) {
                const QByteArray line = s->readLine().trimmed();
                const qsizetype space = line.indexOf(' ');
                const QByteArray verb = (space < 0 ? line : line.left(space)).toUpper();
                if (verb == "USER")
                    s->write("331 password please\r\n");
                else if (verb == "PASS")
                    s->write("230 logged on\r\n");
                else if (verb == "PWD")
                    s->write("257 \"/\" is the folder\r\n");
                else if (verb == "QUIT")
                    m_quit = true; // and no answer
                else
                    s->write("200 ok\r\n");
            }
        }
        QTcpServer m_server;
        QPointer<QTcpSocket> m_socket;
        bool m_quit = false;
    };

    // Accepts connections and never says a word, so a call waits on it.
    class SilentServer
    {
    public:
        // Accepted sockets are only parented to m_server, kept open and never written to. A client
        // that waits for the 220 greeting waits until its own timeout.
        SilentServer()
        {
            m_server.listen(QHostAddress::LocalHost, 0);
            QObject::connect(&m_server, &QTcpServer::newConnection, [this] {
                while (QTcpSocket* s = m_server.nextPendingConnection())
                    s->setParent(&m_server);
            });
        }
        int port() const { return m_server.serverPort(); }

    private:
        QTcpServer m_server;
    };

    // Connect takes the port as text.
    QString port() const { return QString::number(m_server.port()); }

    // QVERIFY and QCOMPARE inside a void helper record the failure and return from the helper
    // only; the calling test carries on.
    static void writeFile(const QString& path, const QByteArray& bytes)
    {
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        QCOMPARE(f.write(bytes), bytes.size());
    }
    // An unreadable file gives a marker text that no uploaded content matches, so QCOMPARE shows
    // plainly that the file was missing.
    static QByteArray readFile(const QString& path)
    {
        QFile f(path);
        if (!f.open(QIODevice::ReadOnly))
            return QByteArray("<missing>");
        return f.readAll();
    }

    FtpTestServer m_server;
    QTemporaryDir m_files;
};

// No widgets are needed. The QCoreApplication this creates supplies the event loop that the
// single-shot timers and QTRY depend on.
QTEST_GUILESS_MAIN(TestNolFtp)
#include "tst_nolftp.moc"
