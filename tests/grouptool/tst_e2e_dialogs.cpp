// The group tool's main window with its real dialogs, its real link to the
// group service and its real FTP client, against the real server
// and the server's real FTP pickup on loopback, offscreen:
//  - a group created from a people list through the wizard shows in the grid
//    after the reload;
//  - with the FTP server down the upload fails with its reason and the wizard
//    stays open with its input;
//  - the broadcast history shows the broadcasts the server sent.
// The tool's own pauses run on virtual time; the network on real time.

#include "../server/serverprocess.h"
#include "fakemainservices.h"
#include "fakeprompter.h"

#include "components/ftp/nolftp.h"
#include "components/grid/nolsgrid.h"
#include "grouptool/common/frmmsgbox.h"
#include "grouptool/dialogs/frmhistory.h"
#include "grouptool/dialogs/frmlogon.h"
#include "grouptool/dialogs/frmnewgroup.h"
#include "grouptool/dialogs/frmuploading.h"
#include "grouptool/mainwindow/frmmain.h"
#include "grouptool/mainwindow/grouplink.h"
#include "platform/qtclock.h"
#include "platform/testing/fakeclock.h"
#include "platform/testing/fakeshell.h"
#include "platform/testing/memorysettingsstore.h"

#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>

#include <functional>
#include <memory>

using grouptool::frmMain;
using platform::testing::FakeClock;
using platform::testing::FakeShell;
using platform::testing::MemorySettingsStore;

namespace {

constexpr int kTimeoutMs = 60000; // the machine may be slow and shared

// The real FTP client. The wizard counts on the server having taken the
// file by the end of its three-second pause, which runs on virtual time
// here: so once a file is sent, the transfer ends only when the server
// reports what it did with it.
class ServerPacedFtp : public components::FtpClient
{
public:
    ServerPacedFtp(components::NolFTP& ftp, std::function<bool()> serverTookFile)
        : m_ftp(ftp), m_serverTookFile(std::move(serverTookFile))
    {
    }
    bool Connect(const QString& host, const QString& user, const QString& password,
                 const QString& account, const QString& port) override
    {
        return m_ftp.Connect(host, user, password, account, port);
    }
    bool PutFile(const QString& localPath) override
    {
        if (!m_ftp.PutFile(localPath))
            return false;
        if (!QTest::qWaitFor(m_serverTookFile, kTimeoutMs))
            qWarning("the server did not report what it did with the upload");
        return true;
    }
    void Disconnect() override { m_ftp.Disconnect(); }
    QString lastError() const override { return m_ftp.lastError(); }
    void setTls(const components::FtpTls& tls) override { m_ftp.setTls(tls); }

private:
    components::NolFTP& m_ftp;
    std::function<bool()> m_serverTookFile;
};

// The rows of the main grid as "group|e-mail" (header rows: "group|").
QStringList gridRows(NolSGrid* grid)
{
    QStringList rows;
    for (int r = 1; r <= grid->Rows(); ++r) {
        const bool header = grid->CellText(r, 1) == "1";
        rows << grid->CellText(r, 3) + "|" + (header ? QString() : grid->CellText(r, 5));
    }
    return rows;
}

} // namespace

class TestDialogsEndToEnd : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();
    void newGroupFromListShowsAfterReload();
    void ftpServerDownKeepsWizardOpen();
    void historyShowsServersBroadcasts();
    void cleanupTestCase();

private:
    // Logs on with the default password and waits for the whole grid.
    void logOn();

    QTemporaryDir m_dir;
    std::unique_ptr<ServerProcess> m_server;
    int m_groupPort = 0;
    int m_ftpPort = 0;

    // One main window per test, as the program makes it.
    std::unique_ptr<FakeClock> m_clock;
    std::unique_ptr<MemorySettingsStore> m_settings;
    std::unique_ptr<FakeShell> m_shell;
    std::unique_ptr<FakeBoxes> m_boxes;
    std::unique_ptr<FakeLock> m_lock;
    groupservice::PinnedCertificateTrust m_trust;
    std::unique_ptr<grouptool::GroupServiceLink> m_link;
    std::unique_ptr<components::NolFTP> m_nolFtp;
    std::unique_ptr<ServerPacedFtp> m_ftp;
    std::unique_ptr<FakePrompter> m_prompter;
    QPointer<frmMain> m_window;
};

void TestDialogsEndToEnd::initTestCase()
{
    QVERIFY(m_dir.isValid());
    qputenv("XDG_DATA_HOME", QFile::encodeName(m_dir.filePath("data")));
    m_server = std::make_unique<ServerProcess>(m_dir.filePath("dev.db"));
    if (!m_server->start({"--ftp-port", "0", "--listen", "127.0.0.1"})) {
        if (m_server->log().contains("pyftpdlib"))
            QSKIP("no python3 with pyftpdlib (scripts/bootstrap installs it)");
        QFAIL(qPrintable(m_server->log()));
    }
    const QRegularExpression group("group service listening on \\S+ port (\\d+)");
    const QRegularExpression ftp("FTP pickup listening on 127\\.0\\.0\\.1 port (\\d+)");
    QTRY_VERIFY_WITH_TIMEOUT(ftp.match(m_server->log()).hasMatch() ||
                                 m_server->log().contains("can't start"),
                             kTimeoutMs);
    if (m_server->log().contains("No module named 'pyftpdlib'"))
        QSKIP("no python3 with pyftpdlib (scripts/bootstrap installs it)");
    m_groupPort = group.match(m_server->log()).captured(1).toInt();
    m_ftpPort = ftp.match(m_server->log()).captured(1).toInt();
    QVERIFY2(m_groupPort > 0 && m_ftpPort > 0, qPrintable(m_server->log()));
    m_trust.setFingerprint(m_server->fingerprint());
    QVERIFY2(!m_trust.trustedFingerprint().isEmpty(), qPrintable(m_server->log()));
}

void TestDialogsEndToEnd::init()
{
    m_clock = std::make_unique<FakeClock>();
    m_settings = std::make_unique<MemorySettingsStore>();
    m_shell = std::make_unique<FakeShell>();
    m_boxes = std::make_unique<FakeBoxes>();
    m_lock = std::make_unique<FakeLock>();
    m_link = std::make_unique<grouptool::GroupServiceLink>(platform::QtClock::instance());
    m_link->setCertificateTrust(&m_trust);
    m_nolFtp = std::make_unique<components::NolFTP>(platform::QtClock::instance());
    m_ftp = std::make_unique<ServerPacedFtp>(*m_nolFtp, [this] {
        return m_server->log().contains("group NIGHT SHIFT created") ||
               m_server->log().contains("PList.txt refused");
    });
    m_prompter = std::make_unique<FakePrompter>();
    m_window = new frmMain({*m_clock, *m_settings, *m_shell, *m_boxes, *m_lock, *m_link, [] {}});
    m_window->setGroupPort(QString::number(m_groupPort));
    m_window->setPrompter(*m_prompter);
    m_window->setFtpClient(*m_ftp);
    // The site's FTP port: the server's pickup.
    m_settings->write("CfgTool", "Settings", "FTPPort", QString::number(m_ftpPort));
}

void TestDialogsEndToEnd::cleanup()
{
    delete m_window.data();
    m_prompter.reset();
    m_ftp.reset();
    m_nolFtp.reset();
    m_link.reset();
    m_lock.reset();
    m_boxes.reset();
    m_shell.reset();
    m_settings.reset();
    m_clock.reset();
}

void TestDialogsEndToEnd::cleanupTestCase()
{
    m_server.reset();
}

void TestDialogsEndToEnd::logOn()
{
    m_window->Form_Load();
    m_window->logOnDialog()->txtRemoteIP()->setText("127.0.0.1");
    m_window->logOnDialog()->txtLogOnPassword()->setText("quill");
    m_window->logOnDialog()->btnLogOn_Click();
    QTRY_VERIFY2_WITH_TIMEOUT(m_window->isVisible(), qPrintable(m_boxes->shown.join('\n')),
                              kTimeoutMs);
    QTRY_VERIFY_WITH_TIMEOUT(m_window->NolSGrid1()->Rows() >=
                                 m_window->lblTotalGroups()->text().toInt() +
                                     m_window->lblTotalPeople()->text().toInt(),
                             kTimeoutMs);
    QVERIFY(m_window->NolSGrid1()->Rows() > 5);
}

void TestDialogsEndToEnd::newGroupFromListShowsAfterReload()
{
    logOn();
    QVERIFY(!gridRows(m_window->NolSGrid1()).contains("NIGHT SHIFT|"));

    QPointer<grouptool::frmNewGroup> wizard = m_window->openNewGroup();
    wizard->txtDeptName()->setText("Night shift");
    const QString list = m_dir.filePath("night.txt");
    {
        QFile f(list);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("Ann,Archer,ann.archer@example.org,AnnA\r\nBo,Berg,bo.berg@example.org,BoB\r\n");
    }
    wizard->dropFiles({list});
    QCOMPARE(wizard->lblMany()->text(), QString("2"));
    m_prompter->answers = {true};
    wizard->btnGO()->click();

    // Asked once, nothing failed, the server created the group from the file.
    QCOMPARE(m_prompter->shown.size(), 1);
    QCOMPARE(m_prompter->shown[0].title, QString("Submit ?"));
    QVERIFY2(m_server->log().contains("group NIGHT SHIFT created"), qPrintable(m_server->log()));
    // The wizard has closed and the reloaded grid shows the group and its people.
    QTRY_VERIFY_WITH_TIMEOUT(wizard.isNull(), kTimeoutMs);
    QTRY_VERIFY_WITH_TIMEOUT(gridRows(m_window->NolSGrid1()).contains("NIGHT SHIFT|"), kTimeoutMs);
    QTRY_VERIFY_WITH_TIMEOUT(
        gridRows(m_window->NolSGrid1()).contains("NIGHT SHIFT|bo.berg@example.org"), kTimeoutMs);
    QVERIFY(gridRows(m_window->NolSGrid1()).contains("NIGHT SHIFT|ann.archer@example.org"));
    QTRY_COMPARE_WITH_TIMEOUT(m_window->lblTotalGroups()->text(), QString("6"), kTimeoutMs);
}

void TestDialogsEndToEnd::ftpServerDownKeepsWizardOpen()
{
    // A port nobody listens on.
    QTcpServer probe;
    QVERIFY(probe.listen(QHostAddress::LocalHost, 0));
    const QString closedPort = QString::number(probe.serverPort());
    probe.close();
    m_settings->write("CfgTool", "Settings", "FTPPort", closedPort);
    logOn();
    const int rows = m_window->NolSGrid1()->Rows();

    QPointer<grouptool::frmNewGroup> wizard = m_window->openNewGroup();
    wizard->txtDeptName()->setText("Day shift");
    const QString list = m_dir.filePath("day.txt");
    {
        QFile f(list);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("Cy,Cole,cy.cole@example.org,CyC\r\n");
    }
    wizard->dropFiles({list});
    m_prompter->answers = {true};
    wizard->btnGO()->click();

    QCOMPARE(m_prompter->shown.size(), 2);
    const grouptool::Prompt failure = m_prompter->shown[1];
    QCOMPARE(failure.title, QString("Upload Failed"));
    QVERIFY2(failure.text().contains("127.0.0.1:" + closedPort), qPrintable(failure.text()));
    // The wizard stays with its input; nothing was reloaded.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QVERIFY(wizard);
    QVERIFY(wizard->isVisible());
    QCOMPARE(wizard->txtDeptName()->text(), QString("Day shift"));
    QCOMPARE(wizard->NolSGrid1()->Rows(), 1);
    QVERIFY(!wizard->uploadingWindow() || !wizard->uploadingWindow()->isVisible());
    QVERIFY(!wizard->frameOneMomentPlease()->isVisible());
    QCOMPARE(m_window->NolSGrid1()->Rows(), rows);
    QVERIFY(!m_server->log().contains("DAY SHIFT"));
}

void TestDialogsEndToEnd::historyShowsServersBroadcasts()
{
    QString output;
    QCOMPARE(m_server->command({"send", "--to", "DEMO", "--priority", "HIGH", "--kind", "ALLTEXT",
                                "--subject", "Fire drill", "--text", "At noon."},
                               &output),
             0);
    QCOMPARE(m_server->command({"send", "--to", "Sales", "--priority", "LOW", "--kind", "ALLTEXT",
                                "--subject", "Quarter closed", "--text", "Thanks."},
                               &output),
             0);
    logOn();
    m_prompter->answers = {true};
    m_window->btnBCastHistiry()->click();
    QTRY_VERIFY_WITH_TIMEOUT(m_window->historyWindow(), kTimeoutMs);
    QCOMPARE(m_prompter->shown[0].title, QString("Retrieve Broadcast History"));
    grouptool::frmHistory* history = m_window->historyWindow();
    QTRY_VERIFY2_WITH_TIMEOUT(history->windowTitle().contains(" Broadcasts Issued as of "),
                              qPrintable(history->windowTitle()), kTimeoutMs);
    QStringList subjects;
    for (int r = 1; r <= history->NolSGrid1()->Rows(); ++r)
        subjects << history->NolSGrid1()->CellText(r, 6);
    QVERIFY2(subjects.contains("Fire drill"), qPrintable(subjects.join(',')));
    QVERIFY(subjects.contains("Quarter closed"));
    QVERIFY(history->windowTitle().startsWith(QString::number(history->NolSGrid1()->Rows()) +
                                              " Broadcasts"));
    // Sorted by "ID #".
    for (int r = 2; r <= history->NolSGrid1()->Rows(); ++r)
        QVERIFY(history->NolSGrid1()->CellText(r - 1, 2).toInt() <
                history->NolSGrid1()->CellText(r, 2).toInt());
    const int fire = int(subjects.indexOf("Fire drill")) + 1;
    QCOMPARE(history->NolSGrid1()->CellText(fire, 3), QString("H"));
    QCOMPARE(m_window->messageBox()->message(), QString("BroadCast History Retrieval Complete."));
}

QTEST_MAIN(TestDialogsEndToEnd)
#include "tst_e2e_dialogs.moc"
