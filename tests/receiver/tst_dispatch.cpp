// The control's handling of every server message.

#include "listerrarig.h"

#include <QLabel>
#include <QPushButton>
#include <QTest>

using platform::testing::FakeTcpSocket;
using rig::Rig;

namespace {

// Records the control's events in the order they are raised.
struct EventLog
{
    // Every connection uses the control as its context object, so the log records only what is
    // raised after it is built. The tests build it after their setup steps, so setup events such
    // as those of LogOn never appear.
    explicit EventLog(Listerra* c)
    {
        // The presence is logged as its integer value, so an entry reads like "StateChanged:1".
        QObject::connect(c, &Listerra::StateChanged, c, [this](Listerra::Presence s) {
            events.append(QStringLiteral("StateChanged:%1").arg(int(s)));
        });
        // Both enums are written as numbers joined by a comma: "RcvdLogonResponse:1,2" is outcome
        // 1 with reason 2.
        QObject::connect(c, &Listerra::RcvdLogonResponse, c,
                         [this](Listerra::NolOutcome o, Listerra::NolLogOnReason n) {
                             events.append(QStringLiteral("RcvdLogonResponse:%1,%2").arg(o).arg(n));
                         });
        QObject::connect(c, &Listerra::RcvdBuddyMSG, c,
                         [this](const QString& a, const QString& b, const QString& cc,
                                const QString& d, const QString& e) {
                             // The five strings are joined in signal order, so an empty argument
                             // shows as two adjacent commas.
                             events.append(QStringLiteral("RcvdBuddyMSG:") +
                                           QStringList{a, b, cc, d, e}.join(u','));
                         });
        QObject::connect(c, &Listerra::LogOnError, c, [this](const QString& e) {
            events.append(QStringLiteral("LogOnError:") + e);
        });
        QObject::connect(c, &Listerra::RcvdRegisterResponse, c,
                         [this] { events.append(QStringLiteral("RcvdRegisterResponse")); });
    }
    QStringList events;
};

// Returns the control's current box only while it is visible. A missing or hidden box both give
// null, so tests can assert that no box is on screen.
listerra::frmMsgBox* openBox(const Listerra& control)
{
    listerra::frmMsgBox* box = control.messageBoxes().current();
    return box && box->isVisible() ? box : nullptr;
}

} // namespace

class TestDispatch : public QObject
{
    Q_OBJECT

private slots:
    // Runs after every test and data row. It closes every message box and flushes pending deferred
    // deletes, so no box from one row can be the current box in the next.
    void cleanup()
    {
        listerra::CloseAllMessageBoxes();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    // ---- LOGON -------------------------------------------------------------------

    void logOnSuccess_data()
    {
        // Only the second field decides the outcome. The "any other text" row shows that an error
        // text in the third field is ignored once the second field is not FAILED.
        QTest::addColumn<QString>("line");
        QTest::newRow("OK") << "LOGON|OK|||";
        QTest::newRow("any other text") << "LOGON|Welcome back|ERR:Password Incorrect|||";
        QTest::newRow("empty field") << "LOGON||||";
    }

    // The control must have a log-on in progress before the reply arrives. The sequence is
    // startRegistered, then LogOn, then the LOGON line.
    void logOnSuccess()
    {
        QFETCH(QString, line);
        Rig r;
        r.startRegistered();
        r.control->LogOn();
        EventLog log(r.control.get());
        r.control->DoTheDataIn(line);

        QCOMPARE(log.events, (QStringList{"StateChanged:1", "RcvdLogonResponse:0,3"}));
        QCOMPARE(r.control->State(), Listerra::Online);
        QVERIFY(r.control->session().LoggedOn);
        QCOMPARE(r.control->session().KeepAliveTicks, 0);
        // Success ends the logging-on phase. Its timer stops, its bar hides and its picture
        // property is cleared to an empty string.
        QVERIFY(!r.child("tmrLogging")->isEnabled());
        QVERIFY(r.child<QWidget>("picLoggingOn")->isHidden());
        QCOMPARE(r.child<QLabel>("imgLogging")->property("picture").toString(), QString());
        // Success starts three timers: keep-alive, the ten-second ping and the ping timer. The
        // socket stays open.
        QVERIFY(r.child("tmrKeepAlive")->isEnabled());
        QVERIFY(r.child("tmrPingTheServerin10s")->isEnabled());
        QVERIFY(r.child("PingTimer")->isEnabled());
        QVERIFY(r.socket->isConnected());
        QCOMPARE(r.tray->current, listerra::TrayImage::imgOnline);
    }

    // The third field picks the reason. "ERR:Email Address Does Not Exist" counts wherever it
    // appears, even after "Sorry: " or after a password error, and it opens registration.
    // "ERR:Password Incorrect" counts only when it is the whole field: a trailing "!" or leading
    // text falls back to the reason logged as 2.
    void logOnRefusals_data()
    {
        QTest::addColumn<QString>("field3");
        QTest::addColumn<QStringList>("events");
        QTest::addColumn<QStringList>("forms");
        QTest::addColumn<bool>("barShown");
        QTest::addColumn<QString>("caption");
        QTest::addColumn<QString>("picture");

        // The email reason raises one state change, opens the register form and leaves the bar
        // shown with the caption "Registration".
        QTest::newRow("must register") << "Sorry: ERR:Email Address Does Not Exist"
                                       << QStringList{"StateChanged:2", "RcvdLogonResponse:1,1"}
                                       << QStringList{"ShowRegisterForm"} << true << "Registration"
                                       << "I1";
        // Only the exact password text brings up the password prompt. Its rows log two state
        // changes, where the email row logs one.
        QTest::newRow("wrong password")
            << "ERR:Password Incorrect"
            << QStringList{"StateChanged:2", "StateChanged:2", "RcvdLogonResponse:1,0"}
            << QStringList{"ShowPasswordPrompt"} << false << "Logging On ..."
            << "";
        QTest::newRow("wrong password with more text")
            << "ERR:Password Incorrect!"
            << QStringList{"StateChanged:2", "StateChanged:2", "RcvdLogonResponse:1,2"}
            << QStringList{} << false << "Logging On ..."
            << "";
        QTest::newRow("text before the password reason")
            << "x ERR:Password Incorrect"
            << QStringList{"StateChanged:2", "StateChanged:2", "RcvdLogonResponse:1,2"}
            << QStringList{} << false << "Logging On ..."
            << "";
        QTest::newRow("unknown") << "Server full"
                                 << QStringList{"StateChanged:2", "StateChanged:2",
                                                "RcvdLogonResponse:1,2"}
                                 << QStringList{} << false << "Logging On ..."
                                 << "";
        QTest::newRow("email reason wins")
            << "ERR:Password Incorrect ERR:Email Address Does Not Exist"
            << QStringList{"StateChanged:2", "RcvdLogonResponse:1,1"}
            << QStringList{"ShowRegisterForm"} << true << "Registration"
            << "I1";
    }

    // Each refusal ends in the same place. The control is OFFLINE and not logged on, the socket is
    // closed exactly once and nothing is scheduled.
    void logOnRefusals()
    {
        QFETCH(QString, field3);
        QFETCH(QStringList, events);
        QFETCH(QStringList, forms);
        QFETCH(bool, barShown);
        QFETCH(QString, caption);
        QFETCH(QString, picture);
        Rig r;
        r.startRegistered();
        r.control->LogOn();
        QVERIFY(r.socket->isConnected());
        // The close count is taken after LogOn, so any close done while connecting is excluded and
        // only the refusal's close is counted.
        const int closes = r.socket->closeCount();
        EventLog log(r.control.get());
        // The line becomes "LOGON|FAILED|<field3>|||". For example: "LOGON|FAILED|Server full|||".
        r.control->DoTheDataIn(QStringLiteral("LOGON|FAILED|") + field3 + QStringLiteral("|||"));

        QCOMPARE(log.events, events);
        QCOMPARE(r.registration->calls, forms);
        QCOMPARE(r.control->State(), Listerra::OFFLINE);
        QVERIFY(!r.control->session().LoggedOn);
        QVERIFY(!r.child("tmrLogging")->isEnabled());
        // barShown says whether the logging-on bar stays visible after the refusal. Only the email
        // rows leave it shown.
        QCOMPARE(!r.child<QWidget>("picLoggingOn")->isHidden(), barShown);
        QCOMPARE(r.child<QLabel>("lblLogging")->text(), caption);
        QCOMPARE(r.child<QLabel>("imgLogging")->property("picture").toString(), picture);
        QCOMPARE(r.socket->closeCount(), closes + 1);
        QVERIFY(!r.socket->isConnected());
        // No timer starts: no new log-on follows by itself.
        QVERIFY(!r.child("tmrKeepAlive")->isEnabled());
        // A count of zero on the fake clock means no timer of any kind is pending.
        QCOMPARE(r.clock->activeTimerCount(), 0);
    }

    // The message name must match exactly. Lower case, mixed case, a leading space and unknown
    // names all do nothing.
    void namesAreCaseSensitive_data()
    {
        QTest::addColumn<QString>("line");
        QTest::newRow("logon") << "logon|OK|||";
        QTest::newRow("Logon") << "Logon|OK|||";
        QTest::newRow("LOGON with space") << " LOGON|OK|||";
        QTest::newRow("msgbox") << "msgbox|T|M|||";
        QTest::newRow("unknown") << "HELLO|1|2|||";
    }

    // No log-on is started here. A "logon" line taken for LOGON would raise events, and "msgbox"
    // taken for MSGBOX would open a box.
    void namesAreCaseSensitive()
    {
        QFETCH(QString, line);
        Rig r;
        r.startRegistered();
        EventLog log(r.control.get());
        r.control->DoTheDataIn(line);
        QVERIFY(log.events.isEmpty());
        QCOMPARE(r.control->State(), Listerra::OFFLINE);
        QVERIFY(!openBox(*r.control));
    }

    // None of these lines contains a '|', so none has a field to split off.
    void linesWithoutFieldsAreNotDispatched_data()
    {
        QTest::addColumn<QString>("line");
        QTest::newRow("empty") << "";
        QTest::newRow("name only") << "LOGON";
        QTest::newRow("text") << "garbage without a terminator";
        QTest::newRow("CR") << "\r";
    }

    void linesWithoutFieldsAreNotDispatched()
    {
        // Such a line would repeat the previous message's action.
        QFETCH(QString, line);
        // The setup dispatches a server list and then LOGON|OK. Repeating the last action would
        // raise log-on events, and replaying the list would commit settings again; the checks
        // below catch either.
        Rig r;
        r.startRegistered();
        r.control->LogOn();
        r.control->DoTheDataIn("LOGON|OK|||");
        r.control->DoTheDataIn("GLOBAL_NOLVARTCP|1|1|a.example|2001|||");
        r.control->DoTheDataIn("LOGON|OK|||");
        EventLog log(r.control.get());
        const int commits = r.settings->commitCount();
        r.control->DoTheDataIn(line);
        QVERIFY(log.events.isEmpty());
        QCOMPARE(r.settings->commitCount(), commits);
        // The stored list is still exactly the line written during setup, so nothing overwrote it.
        QCOMPARE(r.setting("GLOBAL_NOLVARTCP"),
                 QStringLiteral("GLOBAL_NOLVARTCP|1|1|a.example|2001|||"));
    }

    // ---- Server lists -------------------------------------------------------------

    void globalServerList()
    {
        // Row 2 is filled in beforehand to show that rows the line does not name keep their
        // contents.
        Rig r;
        r.logOnOnline();
        r.control->session().ServerTable[2] = {QStringLiteral("keep.example"), QStringLiteral("7")};
        const int closes = r.socket->closeCount();
        // After the count come index|host|port triples: 1 is a.example:2001, 5 is b.example:2005,
        // and 201 names no row in the table, as malformedServerLists shows for 201. The count
        // stays 3 even though only two rows are written.
        const QString line =
            QStringLiteral("GLOBAL_NOLVARTCP|3|1|a.example|2001|5|b.example|2005|201|c|1|||");
        r.control->DoTheDataIn(line);

        // The line is stored as received, with no newline added.
        QCOMPARE(r.setting("GLOBAL_NOLVARTCP"), line);
        // The host of the first listed row also becomes HostAddress, both in the settings and in
        // the durable store.
        QCOMPARE(r.setting("HostAddress"), QStringLiteral("a.example"));
        QCOMPARE(r.settings->durable(rig::kApp, rig::kSettings, "HostAddress"),
                 QStringLiteral("a.example"));
        const listerra::SessionState& s = r.control->session();
        QCOMPARE(s.ServerCount, 3);
        QCOMPARE(s.ServerTable[1].host, QStringLiteral("a.example"));
        QCOMPARE(s.ServerTable[1].port, QStringLiteral("2001"));
        QCOMPARE(s.ServerTable[5].host, QStringLiteral("b.example"));
        QCOMPARE(s.ServerTable[2].host, QStringLiteral("keep.example")); // not named: kept
        // The connection is not changed.
        QCOMPARE(r.socket->closeCount(), closes);
        QVERIFY(r.socket->isConnected());
        // Loading a list does not move the current connection. The host stays srv.example and the
        // socket is not closed.
        QCOMPARE(s.ServerHost, QStringLiteral("srv.example"));
    }

    // Bad numbers read as zero. A count of "many" gives 0 and reads no rows, an index of "x"
    // writes row 0, indexes -1 and 201 are skipped, and a count of 9 is kept although the line
    // holds only one row.
    void malformedServerLists_data()
    {
        QTest::addColumn<QString>("line");
        QTest::addColumn<int>("count");
        QTest::addColumn<QString>("row0Host");
        QTest::addColumn<QString>("row1Host");
        QTest::newRow("count not a number") << "GLOBAL_NOLVARTCP|many|1|a|1|||" << 0 << ""
                                            << "";
        QTest::newRow("index not a number is row 0")
            << "GLOBAL_NOLVARTCP|1|x|zero.example|1|||" << 1 << "zero.example"
            << "";
        QTest::newRow("rows out of range skipped")
            << "GLOBAL_NOLVARTCP|3|-1|a|1|201|b|2|1|one.example|3|||" << 3 << ""
            << "one.example";
        QTest::newRow("count above the fields")
            << "GLOBAL_NOLVARTCP|9|1|one.example|3|||" << 9 << ""
            << "one.example";
    }

    // No log-on is needed. Even a malformed list is stored verbatim.
    void malformedServerLists()
    {
        QFETCH(QString, line);
        QFETCH(int, count);
        QFETCH(QString, row0Host);
        QFETCH(QString, row1Host);
        Rig r;
        r.control->DoTheDataIn(line);
        QCOMPARE(r.control->session().ServerCount, count);
        QCOMPARE(r.control->session().ServerTable[0].host, row0Host);
        QCOMPARE(r.control->session().ServerTable[1].host, row1Host);
        QCOMPARE(r.setting("GLOBAL_NOLVARTCP"), line);
    }

    // The expected rows come from host|firstPort|portCount triples, one row per port, numbered
    // from 1. For example, A|2000|3 gives A:2000, A:2001 and A:2002, and B|3000|1 then adds row 4.
    // The stored form ends with "||||\n".
    void tcpPortsAvail_data()
    {
        QTest::addColumn<QString>("line");
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QStringList>("rows"); // host:port of rows 1..n
        QTest::newRow("two hosts") << "TCPPORTSAVAIL|2|A|2000|3|B|3000|1|||"
                                   << "GLOBAL_NOLVARTCP|4|1|A|2000|2|A|2001|3|A|2002|4|B|3000||||\n"
                                   << QStringList{"A:2000", "A:2001", "A:2002", "B:3000"};
        // The empty host in the second triple stops the scan, so C|30|1 is never read.
        QTest::newRow("empty host ends the list") << "TCPPORTSAVAIL|3|A|10|1||20|1|C|30|1|||"
                                                  << "GLOBAL_NOLVARTCP|1|1|A|10||||\n"
                                                  << QStringList{"A:10"};
        // With H = 0 the loop still looks at one host: the empty field after
        // the last one is what ends the list.
        QTest::newRow("host count not a number") << "TCPPORTSAVAIL|x|A|10|1|||"
                                                 << "GLOBAL_NOLVARTCP|1|1|A|10||||\n"
                                                 << QStringList{"A:10"};
        // No host field is present, so the stored count is 0.
        QTest::newRow("no hosts") << "TCPPORTSAVAIL|x|||"
                                  << "GLOBAL_NOLVARTCP|0||||\n"
                                  << QStringList{};
        // A port count of 0 adds no row for A.
        QTest::newRow("zero ports") << "TCPPORTSAVAIL|1|A|10|0|||"
                                    << "GLOBAL_NOLVARTCP|0||||\n"
                                    << QStringList{};
    }

    void tcpPortsAvail()
    {
        QFETCH(QString, line);
        QFETCH(QString, stored);
        QFETCH(QStringList, rows);
        Rig r;
        r.control->DoTheDataIn(line);
        QCOMPARE(r.setting("GLOBAL_NOLVARTCP"), stored);
        // Every entry written is loaded, so every one can be chosen.
        QCOMPARE(r.control->session().ServerCount, rows.size());
        for (int i = 0; i < rows.size(); ++i) {
            // Rows are numbered from 1, so the i-th expected entry is table row i + 1.
            const listerra::ServerEntry& e = r.control->session().ServerTable[std::size_t(i + 1)];
            QCOMPARE(e.host + u':' + e.port, rows.at(i));
        }
    }

    // Only the second of the fake clock changes between GoNolCOM calls. Over 60 seconds all four
    // expanded entries get chosen, so no row written by TCPPORTSAVAIL is unreachable.
    void tcpPortsAvailEveryEntryCanBeChosen()
    {
        Rig r;
        r.control->DoTheDataIn("TCPPORTSAVAIL|2|A|2000|3|B|3000|1|||");
        QSet<QString> chosen;
        for (int second = 0; second < 60; ++second) {
            r.clock->setNow(QDateTime(QDate(2026, 1, 15), QTime(11, 17, second)));
            r.control->GoNolCOM();
            chosen.insert(r.control->session().ServerHost + u':' +
                          QString::number(r.control->session().ServerPort));
        }
        QCOMPARE(chosen, (QSet<QString>{"A:2000", "A:2001", "A:2002", "B:3000"}));
    }

    // A port count of 2000000000 for H is cut to 200 rows. They run 1000 to 1199, since 1000 + 199
    // = 1199, and that fills the list, so J never gets a row.
    void tcpPortsAvailHugeRangeIsBounded()
    {
        Rig r;
        r.control->DoTheDataIn("TCPPORTSAVAIL|2|H|1000|2000000000|J|1|5|||");
        const QString stored = r.setting("GLOBAL_NOLVARTCP");
        QVERIFY(stored.startsWith("GLOBAL_NOLVARTCP|200|1|H|1000|"));
        QVERIFY(stored.endsWith("|200|H|1199||||\n"));
        QCOMPARE(r.control->session().ServerCount, 200);
        QCOMPARE(r.control->session().ServerTable[200].port, QStringLiteral("1199"));
    }

    // ---- GOOFFLINE -------------------------------------------------------------------

    void goOffline()
    {
        // GOOFFLINE takes effect only when its field matches the password. "sEcReT1" does, while
        // "Secret2", "Secret" and an empty field, tested below, do not.
        Rig r;
        r.logOnOnline();
        r.clock->advance(5000); // the first presence line is out
        r.stateChanged->clear();
        const int closes = r.socket->closeCount();
        r.control->DoTheDataIn("GOOFFLINE|sEcReT1|||");

        // The socket is closed and OFFLINE is raised, yet State() still reads Online. LoggedOn
        // stays true and the keep-alive timer keeps running.
        QCOMPARE(r.socket->closeCount(), closes + 1);
        QCOMPARE(r.states(), (QList<int>{Listerra::OFFLINE}));
        QCOMPARE(r.control->State(), Listerra::Online);
        QVERIFY(r.control->session().LoggedOn);
        QVERIFY(r.child("tmrKeepAlive")->isEnabled());
        // The user is told with an OK-only box titled "Logged Off"; its No button is hidden.
        listerra::frmMsgBox* box = openBox(*r.control);
        QVERIFY(box);
        QCOMPARE(box->windowTitle(), QStringLiteral("Logged Off"));
        QCOMPARE(r.control->messageBoxes().flags().MsgBoxText,
                 QStringLiteral("You have been logged off because \r"
                                "you have logged on from another location."));
        QCOMPARE(r.control->messageBoxes().flags().MsgBoxKind, QStringLiteral("OK"));
        QVERIFY(box->btnNO()->isHidden());

        // Nothing stops the keep-alive check: a new log-on within 120 s.
        r.clock->advance(115000 - 1);
        // At this point 5000 + 114999 = 119999 ms have passed since the log-on with only the first
        // LOGON sent. One more millisecond, 120000, brings the second.
        QCOMPARE(r.sentNamed("LOGON").size(), 1);
        r.clock->advance(1);
        QCOMPARE(r.sentNamed("LOGON").size(), 2);
    }

    void goOfflineWithOtherPassword_data()
    {
        QTest::addColumn<QString>("line");
        QTest::newRow("other") << "GOOFFLINE|Secret2|||";
        QTest::newRow("empty") << "GOOFFLINE||||";
        QTest::newRow("prefix") << "GOOFFLINE|Secret|||";
    }

    // A non-matching password closes nothing, raises no state change and shows no box.
    void goOfflineWithOtherPassword()
    {
        QFETCH(QString, line);
        Rig r;
        r.logOnOnline();
        r.stateChanged->clear();
        const int closes = r.socket->closeCount();
        r.control->DoTheDataIn(line);
        QCOMPARE(r.socket->closeCount(), closes);
        QCOMPARE(r.stateChanged->count(), 0);
        QVERIFY(!openBox(*r.control));
    }

    // ---- Messages without action -----------------------------------------------------

    void noActionMessages_data()
    {
        // These four names are recognised but change nothing the test can observe.
        QTest::addColumn<QString>("line");
        QTest::newRow("SYSMSG") << "SYSMSG|Maintenance at 5|x|||";
        QTest::newRow("CLNTSETS") << "CLNTSETS|1|2|3|||";
        QTest::newRow("GENCOLOR") << "GENCOLOR|255|||";
        QTest::newRow("GENPROPS") << "GENPROPS|a|b|||";
    }

    // Every counter is read before the line so that only effects of this line are compared.
    void noActionMessages()
    {
        QFETCH(QString, line);
        Rig r;
        r.logOnOnline();
        EventLog log(r.control.get());
        const int commits = r.settings->commitCount();
        const int closes = r.socket->closeCount();
        const int trayCalls = r.tray->calls.size();
        r.control->DoTheDataIn(line);
        QVERIFY(log.events.isEmpty());
        QCOMPARE(r.settings->commitCount(), commits);
        QCOMPARE(r.socket->closeCount(), closes);
        QCOMPARE(r.tray->calls.size(), trayCalls);
        QVERIFY(r.registration->calls.isEmpty());
        QVERIFY(r.broadcasts->received.isEmpty());
        QVERIFY(!openBox(*r.control));
    }

    // ---- The rest ----------------------------------------------------------------------

    void broadcastGoesToTheStore()
    {
        // Fields are numbered from the name at 0. The id is field 1, the body field 8, the link
        // field 10 and the banner field 13. The empty fields 11 and 12 are skipped over, not
        // shifted.
        Rig r;
        const QString line = QStringLiteral(
            "NOL_BCAST|42|HIGH|ALLTEXT|00:00:01:05|Subject|Bob|bob@x.org|Line1\x06Line2|x|"
            "http://x.org|||http://x.org/b.png|||");
        r.control->DoTheDataIn(line);
        QCOMPARE(r.broadcasts->received, QStringList{"42"});
        // Read once: the message's fields as the line held them.
        const receiverprotocol::Broadcast& m = r.broadcasts->messages.first();
        // The \x06 inside the body field comes out as CR LF.
        QCOMPARE(m.body, QStringLiteral("Line1\r\nLine2"));
        QCOMPARE(m.link, QStringLiteral("http://x.org"));
        QCOMPARE(m.adBanner, QStringLiteral("http://x.org/b.png"));
    }

    // Field 1 is the title and field 2 is the text. The box shows OK and hides Yes.
    void msgBox()
    {
        Rig r;
        r.control->DoTheDataIn("MSGBOX|Server says|Hello there|||");
        listerra::frmMsgBox* box = openBox(*r.control);
        QVERIFY(box);
        QCOMPARE(box->windowTitle(), QStringLiteral("Server says"));
        QCOMPARE(box->lblMsg()->text(), QStringLiteral("Hello there"));
        QVERIFY(!box->btnOK()->isHidden());
        QVERIFY(box->btnYES()->isHidden());
        // A second message waits for the first box to close.
        r.control->DoTheDataIn("MSGBOX|Second|Next one|||");
        // While the first box is visible, a second MSGBOX changes nothing on screen and is counted
        // as queued.
        QCOMPARE(box->lblMsg()->text(), QStringLiteral("Hello there"));
        QCOMPARE(r.control->messageBoxes().queuedCount(), 1);
    }

    // The host is always taken. The port is trimmed, so " 2500 " gives 2500, but text, mixed
    // digits and letters, or an empty field leave the current port 1961.
    void redirect_data()
    {
        QTest::addColumn<QString>("line");
        QTest::addColumn<QString>("host");
        QTest::addColumn<int>("port");
        QTest::newRow("host and port") << "REDIRECT|other.example|1999|||"
                                       << "other.example" << 1999;
        QTest::newRow("port with spaces") << "REDIRECT|h3| 2500 |||"
                                          << "h3" << 2500;
        QTest::newRow("port not a number keeps the port") << "REDIRECT|h2|abc|||"
                                                          << "h2" << 1961;
        QTest::newRow("port with text keeps the port") << "REDIRECT|h2|12ab|||"
                                                       << "h2" << 1961;
        QTest::newRow("empty port keeps the port") << "REDIRECT|h2||||"
                                                   << "h2" << 1961;
    }

    // Redirecting drops the connection and arms tmrRedirectLogOn for 2000 ms. The saved list still
    // holds only the srv.example entry at port 1961.
    void redirect()
    {
        QFETCH(QString, line);
        QFETCH(QString, host);
        QFETCH(int, port);
        Rig r;
        r.logOnOnline();
        r.control->DoTheDataIn(line);
        QCOMPARE(r.control->session().ServerHost, host);
        QCOMPARE(r.control->session().ServerPort, port);
        QVERIFY(!r.socket->isConnected());
        QVERIFY(r.child("tmrRedirectLogOn")->isEnabled());
        QCOMPARE(r.child("tmrRedirectLogOn")->interval(), 2000);
        QCOMPARE(r.setting("GLOBAL_NOLVARTCP"),
                 QStringLiteral("GLOBAL_NOLVARTCP|1|1|srv.example|1961|||\n"));
    }

    // The address reaches the registration form only while that form is open.
    void sysEmail_data()
    {
        QTest::addColumn<bool>("formOpen");
        QTest::addColumn<QStringList>("calls");
        QTest::newRow("form closed") << false << QStringList{};
        QTest::newRow("form open") << true << QStringList{"SetSysOpAddress:op@example.org"};
    }

    // Storing the address raises PropertyChanged exactly once, whether or not the form is open.
    void sysEmail()
    {
        QFETCH(bool, formOpen);
        QFETCH(QStringList, calls);
        Rig r;
        r.registration->formOpen = formOpen;
        QSignalSpy changed(r.control.get(), &Listerra::PropertyChanged);
        r.control->DoTheDataIn("SYSEMAIL|op@example.org|||");
        QCOMPARE(r.control->SysOpEmailAddress(), QStringLiteral("op@example.org"));
        QCOMPARE(changed.count(), 1);
        QCOMPARE(r.registration->calls, calls);
    }

    // Fields are numbered from the name at 0. Text is 1, email 2, date 7, time 8 and name 11, but
    // the signal passes them as text, email, name, date, time.
    void buddyMessage()
    {
        Rig r;
        EventLog log(r.control.get());
        r.control->DoTheDataIn("BUDDYMSG|Hi there|bob@x.org|f4|f5|f6|f7|01/02/26|10:11:12|f10|f11|"
                               "Bobby|||");
        QCOMPARE(log.events,
                 QStringList{"RcvdBuddyMSG:Hi there,bob@x.org,Bobby,01/02/26,10:11:12"});
    }

    // onOutcome feeds another line while the reply is being handled. The recorded outcome still
    // pairs FAILED with its own reason, and OK with an empty one.
    void registrationReply()
    {
        Rig r;
        // The reply handling may wait (it logs on); the fields it was given
        // stay what the line held, whatever arrives meanwhile.
        r.registration->onOutcome = [&] { r.control->DoTheDataIn("X|Y|Z|||"); };
        r.control->DoTheDataIn("REG|FAILED|Not Valid Email here|||");
        r.control->DoTheDataIn("REG|OK||||");
        QCOMPARE(r.registration->calls,
                 (QStringList{"RegistrationOutcome:FAILED/Not Valid Email here",
                              "RegistrationOutcome:OK/"}));
    }

    // More than 1100 fields follow the address, and the first field is still read and applied.
    void moreThanAThousandFields()
    {
        Rig r;
        QString line = QStringLiteral("SYSEMAIL|a@b.org|");
        for (int i = 0; i < 1100; ++i)
            line += QStringLiteral("x|");
        r.control->DoTheDataIn(line);
        QCOMPARE(r.control->SysOpEmailAddress(), QStringLiteral("a@b.org"));
    }

    // One chunk holds three lines and a blank line. Each complete line is dispatched in order, the
    // blank line raises nothing, and SYSMSG adds no event.
    void arrivalOfSeveralLines()
    {
        Rig r;
        r.startRegistered();
        r.control->LogOn();
        EventLog log(r.control.get());
        r.socket->inject("LOGON|OK|||\n\nBUDDYMSG|m|e|||||d|t|||n|||\nSYSMSG|x|||\n");
        QCOMPARE(log.events, (QStringList{"StateChanged:1", "RcvdLogonResponse:0,3",
                                          "RcvdBuddyMSG:m,e,n,d,t"}));
    }
};

// Generates main(), which creates the application object and runs every private slot of
// TestDispatch.
QTEST_MAIN(TestDispatch)
#include "tst_dispatch.moc"
