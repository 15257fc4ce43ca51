// Editing in the main window's grid against the real server on
// loopback: the main window with the real group-service link, offscreen and
// on the real clock. Each change shows in the grid once the server agreed and
// is still there after a reload; a paste onto a group that holds the person
// is refused without asking the server.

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

#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <memory>

using grouptool::GridEditing;
using grouptool::GroupGrid;

namespace {

constexpr int kTimeoutMs = 60000; // the machine may be slow and shared
const QString kPassword = QStringLiteral("quill");
const QString kDemo = QStringLiteral("demo@example.org");

// The main window logged on to the server, its grid loaded.
struct Session
{
    explicit Session(int port)
    {
        window = std::make_unique<grouptool::frmMain>(grouptool::MainWindowServices{
            platform::QtClock::instance(), settings, shell, boxes, lock, link, [] {}});
        window->Form_Load();
        delete window->logOnDialog();
        window->setPrompter(prompter);
        window->editing().setPopup([](QPoint) {});
        window->show();
        link.SetServer(QStringLiteral("127.0.0.1"), QString::number(port));
        loaded = link.LogOnAndLoad(QStringLiteral("OS-DBT"), kPassword);
    }
    ~Session()
    {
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
    grouptool::GroupServiceLink link{platform::QtClock::instance()};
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
    void cleanupTestCase();

private:
    QTemporaryDir m_dir;
    QProcess m_server;
    QByteArray m_log;
    int m_port = 0;
};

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
            m_log += m_server.readAllStandardError();
            return listening.match(QString::fromUtf8(m_log)).hasMatch();
        }(),
        m_log.constData(), kTimeoutMs);
    m_port = listening.match(QString::fromUtf8(m_log)).captured(1).toInt();
    QVERIFY(m_port > 0);
}

void TestGridEditingEndToEnd::cleanupTestCase()
{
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
        s.editing().releaseCell(GridEditing::LeftButton, s.row("DEMO", kDemo),
                                GroupGrid::ColCanBroadcast, QPoint());
        QCOMPARE(s.cell(s.row("DEMO", kDemo), GroupGrid::ColCanBroadcast),
                 QString(before == "Y" ? "N" : "Y"));
    }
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
        count = s.cell(s.header("Sales"), GroupGrid::ColName);
        // A press held on the name for the 50 ms: the drag starts.
        s.editing().pressCell(GridEditing::LeftButton, s.row("DEMO", kDemo), GroupGrid::ColName, 10,
                              QPoint());
        QVERIFY(s.editing().dragging());
        s.window->NolSGrid1()->Drag(0);
        s.editing().dropCell(s.header("Sales"));
        QVERIFY(s.has("Sales", kDemo));
        QVERIFY(!s.has("DEMO", kDemo));
        QVERIFY(s.cell(s.header("Sales"), GroupGrid::ColName) != count);
        QVERIFY(s.prompter.shown.isEmpty());
    }
    Session again(m_port);
    QTRY_VERIFY_WITH_TIMEOUT(again.has("Sales", kDemo), kTimeoutMs);
    QVERIFY(!again.has("DEMO", kDemo));
    // And back, for the tests that follow.
    again.editing().pressCell(GridEditing::LeftButton, again.row("Sales", kDemo),
                              GroupGrid::ColName, 10, QPoint());
    again.window->NolSGrid1()->Drag(0);
    again.editing().dropCell(again.header("DEMO"));
    QVERIFY(again.has("DEMO", kDemo));
}

void TestGridEditingEndToEnd::copyPasteAndRefusal()
{
    auto menuOn = [](Session& s, const QString& group, const QString& email) {
        s.editing().releaseCell(GridEditing::RightButton, s.row(group, email), GroupGrid::ColName,
                                QPoint());
    };
    auto pasteOn = [](Session& s, const QString& group) {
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
        QVERIFY(s.has("Support", kDemo));
        QVERIFY(s.has("DEMO", kDemo));

        // Again onto Support: refused here, the server is not asked.
        menuOn(s, "DEMO", kDemo);
        s.editing().mnuCopy_Click();
        pasteOn(s, "Support");
        QCOMPARE(s.prompter.shown.size(), 1);
        QCOMPARE(s.prompter.shown[0].title, QString("Already in Group"));
        QCOMPARE(s.prompter.shown[0].lines,
                 QStringList{s.cell(s.row("DEMO", kDemo), GroupGrid::ColName) +
                             " is Already in Support"});
        QVERIFY(s.editing().copyPending());
    }
    Session again(m_port);
    QTRY_VERIFY_WITH_TIMEOUT(again.has("Support", kDemo) && again.has("DEMO", kDemo), kTimeoutMs);
}

void TestGridEditingEndToEnd::deletePersonOnServer()
{
    {
        Session s(m_port);
        QTRY_VERIFY_WITH_TIMEOUT(s.has("Support", kDemo), kTimeoutMs);
        s.editing().releaseCell(GridEditing::RightButton, s.row("Support", kDemo),
                                GroupGrid::ColName, QPoint());
        s.editing().mnuDelete_Click();
        QVERIFY(!s.has("Support", kDemo));
        QVERIFY(s.has("DEMO", kDemo));
    }
    Session again(m_port);
    QTRY_VERIFY_WITH_TIMEOUT(again.has("DEMO", kDemo), kTimeoutMs);
    QVERIFY(!again.has("Support", kDemo));
}

QTEST_MAIN(TestGridEditingEndToEnd)
#include "tst_e2e_gridediting.moc"
