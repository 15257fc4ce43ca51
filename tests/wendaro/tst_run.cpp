// The wendaro program itself, started as a user would start it, with its
// events on standard output; a QTcpServer on loopback stands in for the
// server.

#include "platform/inisettingsstore.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

#ifndef WENDARO_BINARY
#error "WENDARO_BINARY names the program under test"
#endif

namespace {

// Every wait of one test case ends within this time.
constexpr int kWaitMs = 8000;

const QString kApp = QStringLiteral("TarvoPVT");
const QString kSettings = QStringLiteral("Settings");

// One run of wendaro with a private configuration folder.
class Run
{
public:
    explicit Run(const QTemporaryDir& dir)
        : m_config(dir.filePath(QStringLiteral("config"))),
          m_app(dir.filePath(QStringLiteral("app")))
    {
        QDir().mkpath(m_config);
        QDir().mkpath(m_app);
        QDir().mkpath(dir.filePath(QStringLiteral("runtime")));
        QFile::setPermissions(dir.filePath(QStringLiteral("runtime")),
                              QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);

        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), m_config);
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), dir.filePath(QStringLiteral("runtime")));
        env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), QStringLiteral("disabled:"));
        m_process.setProcessEnvironment(env);
        m_process.setProgram(QStringLiteral(WENDARO_BINARY));
        QObject::connect(&m_process, &QProcess::readyReadStandardOutput,
                         [this] { m_out += m_process.readAllStandardOutput(); });
    }

    ~Run()
    {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.kill();
            m_process.waitForFinished(kWaitMs);
        }
    }

    QString config() const { return m_config; }
    QString appPath() const { return m_app + u'/'; }
    QString bagPath() const { return m_config + QStringLiteral("/wendaro.bag.json"); }
    QProcess& process() { return m_process; }

    void start(const QStringList& arguments)
    {
        m_process.setArguments(arguments);
        m_process.start();
    }

    // The complete lines written so far.
    QList<QByteArray> lines() const
    {
        QList<QByteArray> result = m_out.split('\n');
        result.removeLast(); // the incomplete rest (or the empty one after the last line end)
        return result;
    }

    // The event lines only (the program prints nothing else on standard
    // output, but be strict about what counts).
    QList<QByteArray> events() const
    {
        QList<QByteArray> result;
        for (const QByteArray& line : lines())
            if (line.startsWith("{\"event\":"))
                result.append(line);
        return result;
    }

    // Stops the program as a terminal would; true when it ended by itself
    // with exit code 0.
    bool stop()
    {
        m_process.terminate();
        if (!m_process.waitForFinished(kWaitMs))
            return false;
        m_out += m_process.readAllStandardOutput();
        return m_process.exitStatus() == QProcess::NormalExit && m_process.exitCode() == 0;
    }

private:
    QString m_config;
    QString m_app;
    QProcess m_process;
    QByteArray m_out;
};

QString describe(QProcess& process, const QList<QByteArray>& lines)
{
    return QStringLiteral("stdout:\n%1\nstderr:\n%2")
        .arg(QString::fromUtf8(lines.join('\n')),
             QString::fromLocal8Bit(process.readAllStandardError()));
}

QJsonObject readJson(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QJsonDocument::fromJson(file.readAll()).object();
}

} // namespace

class tst_Run : public QObject
{
    Q_OBJECT

private slots:
    void help();
    void badCommandLine();
    void noRouteWithLoopbackAddress();
    void logsOnToServer();
    void firstRunTakesServerAddressFile();
};

void tst_Run::help()
{
    QProcess process;
    // No display at all: the help must not need one.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove(QStringLiteral("QT_QPA_PLATFORM"));
    env.remove(QStringLiteral("DISPLAY"));
    env.remove(QStringLiteral("WAYLAND_DISPLAY"));
    process.setProcessEnvironment(env);
    process.start(QStringLiteral(WENDARO_BINARY), {QStringLiteral("--help")});
    QVERIFY(process.waitForFinished(kWaitMs));
    QCOMPARE(process.exitCode(), 0);
    const QString out = QString::fromLocal8Bit(process.readAllStandardOutput());
    QVERIFY2(out.startsWith(QStringLiteral("Usage: wendaro [options]")), qPrintable(out));
    QVERIFY(out.contains(QStringLiteral("--app-path <DIR>")));
    QVERIFY(out.contains(QStringLiteral("--events")));
}

void tst_Run::badCommandLine()
{
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove(QStringLiteral("QT_QPA_PLATFORM"));
    env.remove(QStringLiteral("DISPLAY"));
    process.setProcessEnvironment(env);
    process.start(QStringLiteral(WENDARO_BINARY),
                  {QStringLiteral("--app-path"), QStringLiteral("/no/such/folder")});
    QVERIFY(process.waitForFinished(kWaitMs));
    QCOMPARE(process.exitCode(), 2);
    QVERIFY(process.readAllStandardOutput().isEmpty());
    QVERIFY(process.readAllStandardError().startsWith("wendaro: No such folder: /no/such/folder"));
}

void tst_Run::noRouteWithLoopbackAddress()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    Run run(dir);

    // A registered user with a stored server.
    platform::IniSettingsStore settings(run.config());
    QVERIFY(settings.write(kApp, kSettings, "Registered", "True"));
    QVERIFY(settings.write(kApp, kSettings, "GLOBAL_NOLVARTCP",
                           "GLOBAL_NOLVARTCP|1|1|127.0.0.1|1961|||\n"));

    // The only address is loopback: the control refuses to send at once.
    run.start({"--events", "--app-path", run.appPath(), "--local-address", "127.0.0.1"});
    const QList<QByteArray> expected = {
        R"({"event":"StateChanged","args":[0]})",
        R"({"event":"StateChanged","args":[2]})",
        R"({"event":"LogOnError","args":["ERR : No Route To Network"]})",
    };
    QTRY_VERIFY2_WITH_TIMEOUT(run.events().size() >= 3,
                              qPrintable(describe(run.process(), run.lines())), kWaitMs);
    QCOMPARE(run.events(), expected);

    // The host's folder, as an installer would have written it.
    settings.reload();
    QCOMPARE(settings.read(kApp, kSettings, "AppPath"), run.appPath());

    // Stopped: it saves the properties on the way out.
    QVERIFY2(run.stop(), qPrintable(describe(run.process(), run.lines())));
    QCOMPARE(run.events(), expected);
    const QJsonObject bag = readJson(run.bagPath());
    QCOMPARE(bag.value("AppPath").toString(), run.appPath());
    QCOMPARE(bag.value("State").toString(), QStringLiteral("2"));
    QVERIFY(!bag.contains("MyPassword"));
}

void tst_Run::logsOnToServer()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    Run run(dir);

    QTcpServer server;
    QVERIFY(server.listen(QHostAddress::LocalHost));
    std::unique_ptr<QTcpSocket> peer;
    QByteArray received;
    connect(&server, &QTcpServer::newConnection, this, [&] {
        peer.reset(server.nextPendingConnection());
        connect(peer.get(), &QTcpSocket::readyRead, this, [&] { received += peer->readAll(); });
    });

    platform::IniSettingsStore settings(run.config());
    QVERIFY(settings.write(kApp, kSettings, "Registered", "True"));
    QVERIFY(settings.write(kApp, kSettings, "Email Address", "ann@example.org"));
    QVERIFY(settings.write(
        kApp, kSettings, "GLOBAL_NOLVARTCP",
        QStringLiteral("GLOBAL_NOLVARTCP|1|1|127.0.0.1|%1|||\n").arg(server.serverPort())));

    // The address the control reports; it connects to the server on loopback.
    run.start({"--events", "--app-path", run.appPath(), "--local-address", "192.0.2.10"});

    QTRY_VERIFY2_WITH_TIMEOUT(received.contains('\n'),
                              qPrintable(describe(run.process(), run.lines())), kWaitMs);
    QVERIFY2(received.startsWith("LOGON|CC-RO|ann@example.org|192.0.2.10|CC-RO|"), received);
    QCOMPARE(run.events(), QList<QByteArray>{R"({"event":"StateChanged","args":[0]})"});

    peer->write("LOGON|OK|Welcome|\r\n");
    QTRY_VERIFY_WITH_TIMEOUT(run.events().size() >= 3, kWaitMs);

    // A message from another user: five texts, in order.
    peer->write("BUDDYMSG|Hello there|bo@example.org|||||12/13/2024|09:30|||Bo|\r\n");
    QTRY_VERIFY_WITH_TIMEOUT(run.events().size() >= 4, kWaitMs);

    const QList<QByteArray> expected = {
        R"({"event":"StateChanged","args":[0]})",
        R"({"event":"StateChanged","args":[1]})",
        R"({"event":"RcvdLogonResponse","args":[0,3]})",
        R"({"event":"RcvdBuddyMSG","args":["Hello there","bo@example.org","Bo","12/13/2024","09:30"]})",
    };
    QCOMPARE(run.events(), expected);

    // Stopping ends the session: the server sees the connection close.
    QVERIFY2(run.stop(), qPrintable(describe(run.process(), run.lines())));
    QTRY_VERIFY_WITH_TIMEOUT(peer->state() == QAbstractSocket::UnconnectedState, kWaitMs);
    QCOMPARE(readJson(run.bagPath()).value("State").toString(), QStringLiteral("1"));
}

void tst_Run::firstRunTakesServerAddressFile()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    Run run(dir);

    // As installed: the server's address in the host's folder, nothing stored.
    QFile file(run.appPath() + QStringLiteral("nolip.NOL"));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("127.0.0.1\r\n");
    file.close();

    run.start({"--events", "--app-path", run.appPath(), "--local-address", "192.0.2.10"});

    // The file is taken once; the user has not registered yet, so the log-on
    // opens the registration form instead of connecting.
    QTRY_VERIFY2_WITH_TIMEOUT(!run.events().isEmpty(),
                              qPrintable(describe(run.process(), run.lines())), kWaitMs);
    QTRY_VERIFY_WITH_TIMEOUT(!QFile::exists(file.fileName()), kWaitMs);

    platform::IniSettingsStore settings(run.config());
    QCOMPARE(settings.read(kApp, kSettings, "GLOBAL_NOLVARTCP"),
             QStringLiteral("GLOBAL_NOLVARTCP|1|1|127.0.0.1|1961|||\n"));
    QCOMPARE(settings.read(kApp, kSettings, "Registered"), QStringLiteral("False"));
    QCOMPARE(settings.read(kApp, kSettings, "AppPath"), run.appPath());

    QVERIFY2(run.stop(), qPrintable(describe(run.process(), run.lines())));
    QCOMPARE(run.events(), QList<QByteArray>{R"({"event":"StateChanged","args":[0]})"});
}

QTEST_GUILESS_MAIN(tst_Run)
#include "tst_run.moc"
