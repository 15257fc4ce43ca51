// Editing in the main window's grid against the real server on
// loopback: the main window with the real group-service link, offscreen and
// on the real clock. Each change shows in the grid once the server agreed and
// is still there after a reload; a paste onto a group that holds the person
// is refused without asking the server. A refresh while a large load is
// still streaming leaves each person in the grid once.

#include "components/grid/nolsgrid.h"
#include "fakemainservices.h"
#include "fakeprompter.h"
#include "grouptool/mainwindow/frmmain.h"
#include "grouptool/mainwindow/gridediting.h"
#include "grouptool/mainwindow/groupgrid.h"
#include "grouptool/mainwindow/grouplink.h"
#include "platform/qtclock.h"
#include "platform/testing/fakeshell.h"
#include "platform/testing/memorysettingsstore.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <csignal>
#include <memory>

using grouptool::GridEditing;
using grouptool::GroupGrid;

namespace {

// Starts the server on a free port of 127.0.0.1 with its database in `dir`;
// the group service's port, 0 when it did not start.
int startServer(QProcess& server, const QTemporaryDir& dir, const QString& seed,
                QString* fingerprint = nullptr)
{
    // Starts a server separate from the suite's shared one, so a test can use its own seed and
    // database without touching the shared server's data.
    server.setProgram(QStringLiteral(SERVER_PROGRAM));
    // Port 0 lets the system choose a free port for the group service and the receiver; the chosen
    // group port is read back from the server's log below, and FTP is switched off.
    server.setArguments({"--db", dir.filePath("dev.sqlite"), "--seed", seed, "--group-port", "0",
                         "--receiver-port", "0", "--ftp-port", "off", "--listen", "127.0.0.1"});
    server.start();
    if (!server.waitForStarted(60000))
        return 0;
    const QRegularExpression listening("group service listening on \\S+ port (\\d+)");
    QByteArray log;
    QElapsedTimer waited;
    waited.start();
    // Reads standard error in 200 ms slices and keeps all of it, because the listening line may
    // arrive split over several reads; the loop gives up after 120 s or as soon as the server
    // exits.
    while (waited.elapsed() < 120000 && server.state() == QProcess::Running) {
        server.waitForReadyRead(200);
        log += server.readAllStandardError();
        const auto match = listening.match(QString::fromUtf8(log));
        if (match.hasMatch()) {
            // The fingerprint is taken from the log read so far, the same text that held the
            // listening line.
            if (fingerprint)
                *fingerprint =
                    QRegularExpression("TLS certificate SHA-256 fingerprint: ([0-9A-F:]+)")
                        .match(QString::fromUtf8(log))
                        .captured(1);
            return match.captured(1).toInt();
        }
    }
    // On failure the whole log is printed so the reason the server did not start shows in the test
    // output.
    qWarning("%s", log.constData());
    return 0;
}

// SIGTERM first gives the server a chance to shut down by itself; only after 30 s without an exit
// is it killed.
void stopServer(QProcess& server)
{
    if (server.state() != QProcess::NotRunning) {
        ::kill(pid_t(server.processId()), SIGTERM);
        if (!server.waitForFinished(30000))
            server.kill();
        server.waitForFinished(30000);
    }
}

constexpr int kTimeoutMs = 60000; // the machine may be slow and shared
// Used both by Session's log-on and by the window's own log-on in the streaming test.
const QString kPassword = QStringLiteral("quill");
const QString kDemo = QStringLiteral("demo@example.org");
// The certificate fingerprint the server logged at its start.
QString serverFingerprint;

// The main window logged on to the server, its grid loaded.
struct Session
{
    // With logOn false the link is pointed at the server but not logged on, so the caller can log
    // on through the window instead.
    explicit Session(int port, bool logOn = true, const QString& fingerprint = serverFingerprint)
    {
        trust.setFingerprint(fingerprint);
        window = std::make_unique<grouptool::frmMain>(grouptool::MainWindowServices{
            platform::QtClock::instance(), settings, shell, boxes, lock, link, [] {}});
        window->Form_Load();
        // Deleting the window's log-on dialog means the log-on below goes straight through the
        // link rather than through that dialog.
        delete window->logOnDialog();
        window->setPrompter(prompter);
        // The context-menu popup is replaced by one that does nothing, so a right click only
        // changes the editing state and never opens a menu that would block the test.
        window->editing().setPopup([](QPoint) {});
        window->show();
        // The pinned trust is given to the link before SetServer and LogOnAndLoad, so the TLS
        // check during log-on uses the fingerprint from the constructor's argument.
        link.setCertificateTrust(&trust);
        link.SetServer(QStringLiteral("127.0.0.1"), QString::number(port));
        if (logOn)
            loaded = link.LogOnAndLoad(QStringLiteral("OS-DBT"), kPassword);
    }
    ~Session()
    {
        // A drag left running by a test is ended with Drag(0) before the window is destroyed.
        if (window && window->NolSGrid1()->Dragging())
            window->NolSGrid1()->Drag(0);
    }

    GroupGrid& grid() { return window->grid(); }
    GridEditing& editing() { return window->editing(); }
    int header(const QString& group) { return grid().HeaderRowOfGroup(group); }
    int row(const QString& group, const QString& email) { return grid().PersonRowOf(group, email); }
    QString cell(int r, int c) { return window->NolSGrid1()->CellText(r, c); }
    // True once the person's row is in the grid.
    bool has(const QString& group, const QString& email) { return row(group, email) > 0; }

    platform::testing::MemorySettingsStore settings;
    platform::testing::FakeShell shell;
    FakeBoxes boxes;
    FakeLock lock;
    FakePrompter prompter;
    // Starts from the suite's fingerprint; the constructor then sets the one passed in, which
    // differs only for the streaming test's own server.
    groupservice::PinnedCertificateTrust trust{serverFingerprint};
    grouptool::GroupServiceLink link{platform::QtClock::instance()};
    // Declared last so it is destroyed first, while the services it was built with still exist.
    std::unique_ptr<grouptool::frmMain> window;
    bool loaded = false;
};

} // namespace

class TestGridEditingEndToEnd : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void switchRightsIsStored();
    void dragMovesPersonOnServer();
    void copyPasteAndRefusal();
    void deletePersonOnServer();
    void refreshWhileLoadStreams();
    void cleanupTestCase();

private:
    QTemporaryDir m_dir;
    QProcess m_server;
    // Collects the shared server's standard error across polls, since the listening and
    // fingerprint lines may come in separate reads.
    QByteArray m_log;
    int m_port = 0;
};

// One server with the demo seed serves every test, and its data carries over from one test to the
// next: the drag test moves the person back, and the delete test removes the copy the paste test
// leaves in Support.
void TestGridEditingEndToEnd::initTestCase()
{
    QVERIFY(m_dir.isValid());
    m_server.setProgram(QStringLiteral(SERVER_PROGRAM));
    m_server.setArguments({"--db", m_dir.filePath("dev.sqlite"), "--seed", "demo", "--group-port",
                           "0", "--receiver-port", "0", "--ftp-port", "off", "--listen",
                           "127.0.0.1"});
    m_server.start();
    QVERIFY(m_server.waitForStarted(kTimeoutMs));
    const QRegularExpression listening("group service listening on \\S+ port (\\d+)");
    QTRY_VERIFY2_WITH_TIMEOUT(
        [&] {
            // Each poll appends whatever the server has written since the last one before matching
            // again.
            m_log += m_server.readAllStandardError();
            return listening.match(QString::fromUtf8(m_log)).hasMatch();
        }(),
        m_log.constData(), kTimeoutMs);
    m_port = listening.match(QString::fromUtf8(m_log)).captured(1).toInt();
    QVERIFY(m_port > 0);
    serverFingerprint = QRegularExpression("TLS certificate SHA-256 fingerprint: ([0-9A-F:]+)")
                            .match(QString::fromUtf8(m_log))
                            .captured(1);
    QVERIFY(!serverFingerprint.isEmpty());
}

void TestGridEditingEndToEnd::cleanupTestCase()
{
    // Same shutdown order as stopServer: SIGTERM, then kill after 30 s without an exit.
    if (m_server.state() != QProcess::NotRunning) {
        ::kill(pid_t(m_server.processId()), SIGTERM);
        if (!m_server.waitForFinished(30000))
            m_server.kill();
        m_server.waitForFinished(30000);
    }
}

void TestGridEditingEndToEnd::switchRightsIsStored()
{
    QString before;
    {
        Session s(m_port);
        QVERIFY(s.loaded);
        QTRY_VERIFY_WITH_TIMEOUT(s.has("DEMO", kDemo), kTimeoutMs);
        before = s.cell(s.row("DEMO", kDemo), GroupGrid::ColCanBroadcast);
        // A left-button release on the broadcast-rights cell asks the server to flip the value;
        // for example, "Y" is expected to become "N".
        s.editing().releaseCell(GridEditing::LeftButton, s.row("DEMO", kDemo),
                                GroupGrid::ColCanBroadcast, QPoint());
        // Pending until the server answers; then the grid follows.
        QVERIFY(s.editing().busy());
        // While busy the cell still shows the old value, so the grid changes only after the server
        // agrees.
        QCOMPARE(s.cell(s.row("DEMO", kDemo), GroupGrid::ColCanBroadcast), before);
        QTRY_VERIFY_WITH_TIMEOUT(!s.editing().busy(), kTimeoutMs);
        QCOMPARE(s.cell(s.row("DEMO", kDemo), GroupGrid::ColCanBroadcast),
                 QString(before == "Y" ? "N" : "Y"));
    }
    // A new Session loads fresh from the server, so the flipped value here proves it was stored
    // and not only shown.
    Session again(m_port);
    QTRY_VERIFY_WITH_TIMEOUT(again.has("DEMO", kDemo), kTimeoutMs);
    QCOMPARE(again.cell(again.row("DEMO", kDemo), GroupGrid::ColCanBroadcast),
             QString(before == "Y" ? "N" : "Y"));
}

void TestGridEditingEndToEnd::dragMovesPersonOnServer()
{
    QString count;
    {
        Session s(m_port);
        QTRY_VERIFY_WITH_TIMEOUT(s.has("DEMO", kDemo) && s.header("Sales") > 0, kTimeoutMs);
        // The Sales header's name cell is kept so its change after the move shows the header
        // followed the new member count.
        count = s.cell(s.header("Sales"), GroupGrid::ColName);
        // A press held on the name for the 50 ms: the drag starts.
        s.editing().pressCell(GridEditing::LeftButton, s.row("DEMO", kDemo), GroupGrid::ColName, 10,
                              QPoint());
        QTRY_VERIFY_WITH_TIMEOUT(s.editing().dragging(), kTimeoutMs);
        // The grid's own drag is ended before the drop goes to the editing, as a mouse release
        // would do.
        s.window->NolSGrid1()->Drag(0);
        s.editing().dropCell(s.header("Sales"));
        QTRY_VERIFY_WITH_TIMEOUT(!s.editing().busy(), kTimeoutMs);
        QVERIFY(s.has("Sales", kDemo));
        QVERIFY(!s.has("DEMO", kDemo));
        QVERIFY(s.cell(s.header("Sales"), GroupGrid::ColName) != count);
        // A move between groups asks nothing of the user.
        QVERIFY(s.prompter.shown.isEmpty());
    }
    Session again(m_port);
    QTRY_VERIFY_WITH_TIMEOUT(again.has("Sales", kDemo), kTimeoutMs);
    QVERIFY(!again.has("DEMO", kDemo));
    // And back, for the tests that follow.
    again.editing().pressCell(GridEditing::LeftButton, again.row("Sales", kDemo),
                              GroupGrid::ColName, 10, QPoint());
    QTRY_VERIFY_WITH_TIMEOUT(again.editing().dragging(), kTimeoutMs);
    again.window->NolSGrid1()->Drag(0);
    again.editing().dropCell(again.header("DEMO"));
    QTRY_VERIFY_WITH_TIMEOUT(!again.editing().busy(), kTimeoutMs);
    QVERIFY(again.has("DEMO", kDemo));
}

void TestGridEditingEndToEnd::copyPasteAndRefusal()
{
    auto menuOn = [](Session& s, const QString& group, const QString& email) {
        // A right-button release on the person's name selects that person as the target of the
        // menu actions.
        s.editing().releaseCell(GridEditing::RightButton, s.row(group, email), GroupGrid::ColName,
                                QPoint());
    };
    auto pasteOn = [](Session& s, const QString& group) {
        // A right-button press on the group's header makes that group the target of the paste.
        s.editing().pressCell(GridEditing::RightButton, s.header(group), GroupGrid::ColGroup, 10,
                              QPoint());
        s.editing().mnuPaste_Click();
    };
    {
        Session s(m_port);
        QTRY_VERIFY_WITH_TIMEOUT(s.has("DEMO", kDemo) && s.header("Support") > 0, kTimeoutMs);
        menuOn(s, "DEMO", kDemo);
        s.editing().mnuCopy_Click();
        pasteOn(s, "Support");
        QTRY_VERIFY_WITH_TIMEOUT(!s.editing().busy(), kTimeoutMs);
        QVERIFY(s.has("Support", kDemo));
        QVERIFY(s.has("DEMO", kDemo));

        // Again onto Support: refused here, the server is not asked.
        menuOn(s, "DEMO", kDemo);
        s.editing().mnuCopy_Click();
        pasteOn(s, "Support");
        // The refusal is the only prompt, so the server was not asked and no failure came back
        // from it.
        QCOMPARE(s.prompter.shown.size(), 1);
        QCOMPARE(s.prompter.shown[0].title, QString("Already in Group"));
        QCOMPARE(s.prompter.shown[0].lines,
                 QStringList{s.cell(s.row("DEMO", kDemo), GroupGrid::ColName) +
                             " is Already in Support"});
        // After the refusal the copied person is still held, so another paste can be tried without
        // copying again.
        QVERIFY(s.editing().copyPending());
    }
    Session again(m_port);
    // Both rows survive a reload: the first paste was stored and the copy did not remove the
    // person from DEMO.
    QTRY_VERIFY_WITH_TIMEOUT(again.has("Support", kDemo) && again.has("DEMO", kDemo), kTimeoutMs);
}

void TestGridEditingEndToEnd::deletePersonOnServer()
{
    {
        Session s(m_port);
        // Relies on the copy into Support made by copyPasteAndRefusal.
        QTRY_VERIFY_WITH_TIMEOUT(s.has("Support", kDemo), kTimeoutMs);
        s.editing().releaseCell(GridEditing::RightButton, s.row("Support", kDemo),
                                GroupGrid::ColName, QPoint());
        s.editing().mnuDelete_Click();
        QTRY_VERIFY_WITH_TIMEOUT(!s.editing().busy(), kTimeoutMs);
        QVERIFY(!s.has("Support", kDemo));
        QVERIFY(s.has("DEMO", kDemo));
    }
    Session again(m_port);
    QTRY_VERIFY_WITH_TIMEOUT(again.has("DEMO", kDemo), kTimeoutMs);
    QVERIFY(!again.has("Support", kDemo));
}

void TestGridEditingEndToEnd::refreshWhileLoadStreams()
{
    // 60 groups of 100 people: the load comes as 60 batches of people.
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QProcess server;
    QString fingerprint;
    // The large seed gives 6000 people in 60 groups of 100, so the load arrives in many batches
    // and a refresh can land in the middle of it.
    const int port = startServer(server, dir, "large:6000", &fingerprint);
    QVERIFY(port > 0);
    {
        // Logged on as the log-on dialog does, so that the window follows the load.
        Session s(port, false, fingerprint);
        // The window's log-on reads the password from runValues as the log-on dialog would leave
        // it.
        s.window->runValues().LogOnPassword = kPassword;
        int batches = 0;
        int refreshes = 0;
        bool loadingAtRefresh = false;
        QObject::connect(&s.link, &grouptool::GroupLink::PersonReceived, s.window.get(), [&] {
            // After the first batch of the first load, as a click would come:
            // from the event loop, while the rest is still on its way.
            if (++batches != 1)
                return;
            QTimer::singleShot(0, s.window.get(), [&] {
                ++refreshes;
                // Recording loading() at refresh time lets the test prove the refresh really
                // overlapped a running load instead of coming after it.
                loadingAtRefresh = s.window->loading();
                s.window->RefreshGrid();
            });
        });
        QVERIFY(s.window->LogOnAndLoad(QStringLiteral("OS-DBT"), kPassword));
        // Four times the usual wait, because the load may restart after the refresh and still has
        // to deliver all 6000 people.
        QTRY_VERIFY_WITH_TIMEOUT(refreshes == 1 && !s.window->loading(), 4 * kTimeoutMs);
        QVERIFY(loadingAtRefresh);
        QVERIFY2(s.boxes.shown.isEmpty(), qPrintable(s.boxes.shown.join('\n')));
        NolSGrid* g = s.window->NolSGrid1();
        // One header row for each of the 60 groups plus one row for each of the 6000 people.
        QCOMPARE(g->Rows(), 60 + 6000);
        QSet<QString> seen;
        int people = 0;
        for (int r = 1; r <= g->Rows(); ++r) {
            // Kind, group and e-mail together make a row unique, so a person loaded twice into the
            // same group fails the check below.
            const QString key = g->CellText(r, GroupGrid::ColKind) +
                                g->CellText(r, GroupGrid::ColGroup) + "|" +
                                g->CellText(r, GroupGrid::ColEmail);
            QVERIFY2(!seen.contains(key), qPrintable(key));
            seen.insert(key);
            // Rows whose kind cell is "0" are counted as people; the total must come out at 6000
            // again, so none went missing.
            people += g->CellText(r, GroupGrid::ColKind) == "0" ? 1 : 0;
        }
        QCOMPARE(people, 6000);
    }
    // Stopped only after the Session's scope has ended, so the window and its link are already
    // gone.
    stopServer(server);
}

QTEST_MAIN(TestGridEditingEndToEnd)
#include "tst_e2e_gridediting.moc"
