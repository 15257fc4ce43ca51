// The real corralix program against the real server on
// loopback, offscreen, over TLS: log on with the default password and see the
// totals, the demo organisation's groups and people; a wrong password brings
// the password message; no server brings the time-out message; the server's
// certificate is trusted from --fingerprint, asked about on first use, and a
// changed one is refused with a message that says so.

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

namespace {

constexpr int kTimeoutMs = 60000; // the machine may be slow and shared

// A started program whose output is read as it comes.
struct Program
{
    explicit Program(const QString& path, const QStringList& args, const QProcessEnvironment& env,
                     const QByteArray& input = {})
    {
        process.setProcessEnvironment(env);
        process.setProgram(path);
        process.setArguments(args);
        process.start();
        if (!input.isNull()) {
            process.waitForStarted(kTimeoutMs);
            process.write(input);
            process.closeWriteChannel();
        }
    }
    ~Program()
    {
        if (process.state() != QProcess::NotRunning) {
            process.terminate();
            if (!process.waitForFinished(10000)) {
                process.kill();
                process.waitForFinished(10000);
            }
        }
    }

    // The lines of standard output so far, as JSON objects.
    QList<QJsonObject> events()
    {
        out += process.readAllStandardOutput();
        QList<QJsonObject> list;
        for (const QByteArray& line : out.split('\n'))
            if (!line.trimmed().isEmpty())
                list << QJsonDocument::fromJson(line).object();
        return list;
    }
    QList<QJsonObject> eventsNamed(const QString& name)
    {
        QList<QJsonObject> list;
        for (const QJsonObject& e : events())
            if (e.value("event").toString() == name)
                list << e;
        return list;
    }
    // The message boxes of the log-on (another copy's warning left out: the
    // copies of this test run side by side).
    QList<QJsonObject> logOnBoxes()
    {
        QList<QJsonObject> list;
        for (const QJsonObject& e : eventsNamed("MessageBox"))
            if (e.value("title").toString() == "Log-On Failed")
                list << e;
        return list;
    }
    QString errors()
    {
        err += process.readAllStandardError();
        return QString::fromUtf8(err);
    }

    QProcess process;
    QByteArray out;
    QByteArray err;
};

} // namespace

class TestCorralixEndToEnd : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void logOnShowsGroupsAndPeople();
    void wrongPasswordShowsPasswordMessage();
    void noServerShowsTimeOutMessage();
    void firstUseAsksWithTheFingerprint();
    void changedCertificateIsRefused();
    void malformedFingerprintOption();
    void cleanupTestCase();

private:
    // corralix logging on to `port`, trusting `fingerprint` (the server's
    // unless given; "none": no option), with its settings in configHome.
    Program* corralix(const QString& password, int port, const QString& fingerprint = QString(),
                      const QString& configHome = QString());

    QTemporaryDir m_dir;
    QProcessEnvironment m_env;
    std::unique_ptr<Program> m_server;
    std::vector<std::unique_ptr<Program>> m_clients;
    int m_port = 0;
    QString m_fingerprint;
};

void TestCorralixEndToEnd::initTestCase()
{
    QVERIFY(m_dir.isValid());
    m_env = QProcessEnvironment::systemEnvironment();
    m_env.insert("QT_QPA_PLATFORM", "offscreen");
    m_env.insert("XDG_CONFIG_HOME", m_dir.filePath("config"));
    m_env.insert("XDG_DATA_HOME", m_dir.filePath("data"));
    m_env.insert("XDG_RUNTIME_DIR", m_dir.path());
    m_server = std::make_unique<Program>(
        SERVER_PATH,
        QStringList{"--db", m_dir.filePath("dev.sqlite"), "--seed", "demo", "--group-port", "0",
                    "--receiver-port", "0", "--ftp-port", "off", "--listen", "127.0.0.1"},
        m_env);
    const QRegularExpression listening("group service listening on \\S+ port (\\d+)");
    QTRY_VERIFY2_WITH_TIMEOUT(listening.match(m_server->errors()).hasMatch(),
                              qPrintable(m_server->errors()), kTimeoutMs);
    m_port = listening.match(m_server->errors()).captured(1).toInt();
    QVERIFY(m_port > 0);
    m_fingerprint = QRegularExpression("TLS certificate SHA-256 fingerprint: ([0-9A-F:]+)")
                        .match(m_server->errors())
                        .captured(1);
    QVERIFY(!m_fingerprint.isEmpty());
}

Program* TestCorralixEndToEnd::corralix(const QString& password, int port,
                                        const QString& fingerprint, const QString& configHome)
{
    QStringList args{"--server",         "127.0.0.1", "--group-port", QString::number(port),
                     "--password-stdin", "--log-on",  "--events"};
    if (fingerprint != "none")
        args << "--fingerprint" << (fingerprint.isEmpty() ? m_fingerprint : fingerprint);
    QProcessEnvironment env = m_env;
    if (!configHome.isEmpty())
        env.insert("XDG_CONFIG_HOME", configHome);
    m_clients.push_back(
        std::make_unique<Program>(CORRALIX_PATH, args, env, password.toUtf8() + "\n"));
    return m_clients.back().get();
}

void TestCorralixEndToEnd::logOnShowsGroupsAndPeople()
{
    Program* p = corralix("quill", m_port);
    QTRY_VERIFY2_WITH_TIMEOUT(!p->eventsNamed("TotalsReceived").isEmpty(),
                              qPrintable(p->errors() + m_server->errors()), kTimeoutMs);
    const QJsonObject totals = p->eventsNamed("TotalsReceived").first();
    QVERIFY(totals.value("mainWindowVisible").toBool());
    QCOMPARE(totals.value("totalGroups").toString(), QString("5"));
    const int people = totals.value("totalPeople").toString().toInt();
    QVERIFY(people > 0);

    // Every group, then the people of each, until the grid holds them all.
    QTRY_VERIFY_WITH_TIMEOUT(
        [&] {
            const auto persons = p->eventsNamed("PersonReceived");
            return !persons.isEmpty() && persons.last().value("rows").toInt() >= 5 + people;
        }(),
        kTimeoutMs);
    QStringList groups;
    for (const QJsonObject& e : p->eventsNamed("GroupReceived"))
        for (const QJsonValue& name : e.value("groups").toArray())
            groups << name.toString();
    groups.sort();
    QCOMPARE(groups, QStringList({"DEMO", "Engineering", "Management", "Sales", "Support"}));
    QStringList withPeople;
    for (const QJsonObject& e : p->eventsNamed("PersonReceived"))
        withPeople << e.value("group").toString();
    QVERIFY(withPeople.contains("DEMO"));
    QVERIFY(p->logOnBoxes().isEmpty());
    QVERIFY(!p->events().isEmpty());
    // The password never appears in what the program prints.
    QVERIFY(!p->out.contains("quill"));
}

void TestCorralixEndToEnd::wrongPasswordShowsPasswordMessage()
{
    Program* p = corralix("not-the-password", m_port);
    QTRY_VERIFY2_WITH_TIMEOUT(!p->logOnBoxes().isEmpty(), qPrintable(p->errors()), kTimeoutMs);
    const QJsonObject box = p->logOnBoxes().first();
    QCOMPARE(box.value("title").toString(), QString("Log-On Failed"));
    QCOMPARE(box.value("lines").toArray().first().toString(),
             QString("Log-On Failed. Password Incorrect."));
    QVERIFY(p->eventsNamed("TotalsReceived").isEmpty());
    QCOMPARE(p->process.state(), QProcess::Running); // the dialog stays for another try
}

void TestCorralixEndToEnd::noServerShowsTimeOutMessage()
{
    // A port nobody listens on.
    QTcpServer probe;
    QVERIFY(probe.listen(QHostAddress::LocalHost, 0));
    const int closedPort = probe.serverPort();
    probe.close();
    Program* p = corralix("quill", closedPort);
    QTRY_VERIFY2_WITH_TIMEOUT(!p->logOnBoxes().isEmpty(), qPrintable(p->errors()), kTimeoutMs);
    const QJsonObject box = p->logOnBoxes().first();
    QCOMPARE(box.value("title").toString(), QString("Log-On Failed"));
    QCOMPARE(box.value("lines").toArray().first().toString(),
             QString("Log-On Failed. Connection Timed Out."));
}

void TestCorralixEndToEnd::firstUseAsksWithTheFingerprint()
{
    // Nothing trusted yet: the administrator is asked, shown the fingerprint
    // and how to compare it; nothing is loaded while the question is open.
    Program* p = corralix("quill", m_port, "none", m_dir.filePath("fresh-config"));
    QTRY_VERIFY2_WITH_TIMEOUT(!p->eventsNamed("Prompt").isEmpty(), qPrintable(p->errors()),
                              kTimeoutMs);
    const QJsonObject prompt = p->eventsNamed("Prompt").first();
    QCOMPARE(prompt.value("title").toString(), QString("Trust This Server?"));
    QStringList lines;
    for (const QJsonValue& line : prompt.value("lines").toArray())
        lines << line.toString();
    QVERIFY2(lines.contains(m_fingerprint), qPrintable(lines.join('\n')));
    QVERIFY(lines.join('\n').contains("nolvar-server fingerprint --db"));
    QVERIFY(p->eventsNamed("TotalsReceived").isEmpty());
}

void TestCorralixEndToEnd::changedCertificateIsRefused()
{
    const QString other = "00:" + QString("11:").repeated(30) + "22";
    Program* p = corralix("quill", m_port, other, m_dir.filePath("changed-config"));
    QTRY_VERIFY2_WITH_TIMEOUT(!p->logOnBoxes().isEmpty(), qPrintable(p->errors()), kTimeoutMs);
    QStringList lines;
    for (const QJsonValue& line : p->logOnBoxes().first().value("lines").toArray())
        lines << line.toString();
    const QString text = lines.join('\n');
    QCOMPARE(lines.first(), QString("Log-On Failed."));
    for (const QString& part : {QString("has changed"), QString("impersonating"), other,
                                m_fingerprint, QString("corralix --fingerprint")})
        QVERIFY2(text.contains(part), qPrintable(text));
    QVERIFY(!text.contains("Timed Out"));
    QVERIFY(p->eventsNamed("Prompt").isEmpty());
    QVERIFY(p->eventsNamed("TotalsReceived").isEmpty());
}

void TestCorralixEndToEnd::malformedFingerprintOption()
{
    Program* p = corralix("quill", m_port, "12:34", m_dir.filePath("bad-config"));
    QVERIFY(p->process.waitForFinished(kTimeoutMs));
    QCOMPARE(p->process.exitCode(), 2);
    QVERIFY2(p->errors().contains("--fingerprint"), qPrintable(p->errors()));
}

void TestCorralixEndToEnd::cleanupTestCase()
{
    m_clients.clear();
    m_server.reset();
}

QTEST_MAIN(TestCorralixEndToEnd)
#include "tst_e2e_corralix.moc"
