// The broadcast alert windows: time since issue, the counter's parts, the
// shared slot tables with the overflow window, the flashing, the bringing
// forward, the sizes of a text alert, links, plain text, and the web-page
// window's arrow.

#include "receiver/forms/alertslots.h"
#include "receiver/forms/alertwindows.h"
#include "receiver/forms/frmbcast.h"
#include "receiver/forms/frmbcastwebpage.h"
#include "receiver/forms/frmmsgbox.h"
#include "receiver/forms/serverlinks.h"

#include "components/statbar/nolstatbar.h"
#include "components/timecountup/noltimecountup.h"
#include "platform/testing/fakeclock.h"
#include "platform/testing/fakeshell.h"
#include "platform/twips.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

#include <memory>

using listerra::AlertSlots;
using listerra::AlertWindows;
using listerra::frmBCast;
using listerra::frmBCastWebPage;
using platform::testing::FakeClock;
using platform::testing::FakeShell;

namespace {

// Arrival times are local times: the cases are written for a zone without
// daylight saving.
const bool kUtc = [] {
    // The lambda runs while this file's namespace-scope constants are initialized, before main
    // creates the application. Every local-time read and parse in the tests below therefore
    // happens in UTC.
    qputenv("TZ", "UTC");
    return true;
}();

// Fixed present time given to every FakeClock here and to CounterPartsFor. Arrival strings in the
// counter rows are measured against it: "03/09/26 11:59:40" lies 20 s before it.
const QDateTime kNow(QDate(2026, 3, 9), QTime(12, 0, 0));

// The defaults form one complete ALLTEXT record whose arrival is a minute before kNow. Each test
// overrides only the fields it inspects.
struct RecordSpec
{
    QString id = QStringLiteral("17");
    QString priority = QStringLiteral("HIGH");
    QString kind = QStringLiteral("ALLTEXT");
    QString age = QStringLiteral("00:00:00:00");
    QString subject = QStringLiteral("Fire drill");
    QString from = QStringLiteral("Facilities");
    QString email = QStringLiteral("facilities@example.org");
    // The CRLF body reads back from the message box as a single line break, as
    // textAlertShowsTheRecord checks.
    QString body = QStringLiteral("Leave by the east stairs.\r\nDo not use the lifts.");
    // Empty by default, so no link label shows unless a test sets an address.
    QString moreInfo;
    QString banner;
    // Month/day/two-digit-year form, the form the counter parses when the time since arrival is
    // added.
    QString arrival = QStringLiteral("03/09/26 11:59:00");
};

// Builds the pipe-separated line AlertWindows reads. Its fields are ID, priority, kind, age,
// subject, sender, e-mail and body, a fixed "f10", the more-info address, fixed "f12" and "f13",
// the banner, the arrival, two empty fields and a line feed. The nine-value arg fills %1 to %9;
// the second call then fills the lowest markers left, %10 and %11.
QString record(const RecordSpec& s)
{
    return QStringLiteral("NOL_BCAST|%1|%2|%3|%4|%5|%6|%7|%8|f10|%9|f12|f13|%10|%11|||\n")
        .arg(s.id, s.priority, s.kind, s.age, s.subject, s.from, s.email, s.body, s.moreInfo)
        .arg(s.banner, s.arrival);
}

// Gives each test a fake clock at kNow, a fake shell that records the addresses it is asked to
// open, and an AlertWindows on both. clock and shell are declared before alerts, so they exist
// when its default initializer passes them.
struct Fixture
{
    // The slot tables are global. Resetting them here keeps slots taken by an earlier test from
    // shifting the slot numbers this one expects.
    Fixture() : clock(kNow) { listerra::ResetAlertSlots(); }
    ~Fixture()
    {
        // The windows are destroyed before the tables are cleared, so the next test starts with no
        // window and no taken slot.
        alerts.reset();
        listerra::ResetAlertSlots();
    }
    FakeClock clock;
    FakeShell shell;
    // Held by unique_ptr so closeAllAndDestructionFreeSlots can destroy the windows mid-test and
    // check the slots they release.
    std::unique_ptr<AlertWindows> alerts = std::make_unique<AlertWindows>(clock, shell);
};

// Widget geometry is in pixels. Converting to twips lets the checks use the same unit as
// widthTwips() and the expected rows.
int twips(int px)
{
    return platform::pixelsToTwips(px);
}

} // namespace

// Each private slot is one test. A slot with a matching _data slot runs once for each row that
// slot adds.
class TestAlertWindows : public QObject
{
    Q_OBJECT
private slots:
    void formatTimeSinceIssue_data();
    void formatTimeSinceIssue();
    void counterParts_data();
    void counterParts();
    void unreadableArrivalOpensNothing();
    void textAlertShowsTheRecord();
    void serverTextIsPlain();
    void slotsAreTakenLowestFirstAndFreedOnClose();
    void overflowWindowTakesEveryFurtherAlert();
    void slotTablesAreSharedByControls();
    void webAlertLinkOpensAndFreesItsSlot();
    void textAlertLinksStayOpen();
    void sizesOfATextAlert_data();
    void sizesOfATextAlert();
    void overflowWindowForgetsThePreviousLink();
    void flashing_data();
    void flashing();
    void broughtForwardOnce();
    void arrowAnimation();
    void counterCountsUp();
    void closeAllAndDestructionFreeSlots();
};

// The rows fix the exact text, including those whose names mark a result one second below the
// input: 5 gives 00:00:00:04, 3660 gives 00:01:00:59 and 86401 gives 01:00:00:00. Negative inputs
// give all zeros. The day field widens beyond two digits, so 8640000 s gives 100:00:00:00.
void TestAlertWindows::formatTimeSinceIssue_data()
{
    QTest::addColumn<int>("secs");
    QTest::addColumn<QString>("text");
    QTest::newRow("0 s") << 0 << "00:00:00:00";
    QTest::newRow("1 s") << 1 << "00:00:00:01";
    QTest::newRow("5 s, one short") << 5 << "00:00:00:04";
    QTest::newRow("one minute") << 60 << "00:00:01:00";
    QTest::newRow("one hour") << 3600 << "00:01:00:00";
    QTest::newRow("hour and minute, one short") << 3660 << "00:01:00:59";
    QTest::newRow("one day") << 86400 << "01:00:00:00";
    QTest::newRow("day and second, one short") << 86401 << "01:00:00:00";
    QTest::newRow("1d 1h 1m 1s") << 90061 << "01:01:01:01";
    QTest::newRow("negative") << -1 << "00:00:00:00";
    QTest::newRow("very negative") << -86400 * 3 << "00:00:00:00";
    QTest::newRow("100 days") << 8640000 << "100:00:00:00";
}

void TestAlertWindows::formatTimeSinceIssue()
{
    QFETCH(int, secs);
    QFETCH(QString, text);
    // FormatTimeSinceIssue is static, so these rows need neither window nor fixture.
    QCOMPARE(AlertWindows::FormatTimeSinceIssue(secs), text);
}

// Each row gives the record's age field, its arrival time, whether the time since arrival is
// added, and the four counter parts expected.
void TestAlertWindows::counterParts_data()
{
    QTest::addColumn<QString>("age");
    QTest::addColumn<QString>("arrival");
    QTest::addColumn<bool>("withIncrement");
    QTest::addColumn<int>("days");
    QTest::addColumn<int>("hours");
    QTest::addColumn<int>("minutes");
    QTest::addColumn<int>("seconds");

    // Now is 03/09/26 12:00:00.
    QTest::newRow("age only") << "01:02:03:04"
                              << "03/09/26 11:59:40" << false << 1 << 2 << 3 << 4;
    // The 20 s since arrival are added to the 50 s age, giving 70 in the seconds part; nothing
    // carries into minutes.
    QTest::newRow("50 s issued, 20 s since arrival")
        << "00:00:00:50"
        << "03/09/26 11:59:40" << true << 0 << 0 << 0 << 70;
    // From 10:58:59 the day before to kNow is 1 day 1 h 1 min 1 s. Each part of 00:23:59:59 gains
    // one, giving 1, 24, 60 and 60.
    QTest::newRow("parts add without carrying")
        << "00:23:59:59"
        << "03/08/26 10:58:59" << true << 1 << 24 << 60 << 60;
    // An age that cannot be read gives zeros, yet CounterPartsFor still reports success.
    QTest::newRow("malformed age") << "soon"
                                   << "03/09/26 11:59:40" << false << 0 << 0 << 0 << 0;
    // A single number is taken as the day part.
    QTest::newRow("short age") << "3"
                               << "03/09/26 11:59:40" << false << 3 << 0 << 0 << 0;
    // An arrival later than now adds nothing, leaving only the 5 s age.
    QTest::newRow("arrival in the future") << "00:00:00:05"
                                           << "03/09/26 12:10:00" << true << 0 << 0 << 0 << 5;
    // The arrival lies exactly 100 days before kNow, so only the day part is set.
    QTest::newRow("a hundred days since arrival")
        << "00:00:00:00"
        << "11/29/25 12:00:00" << true << 100 << 0 << 0 << 0;
    // A four-digit year is read as well; 11:00 on the same day adds one hour.
    QTest::newRow("four-digit year") << "00:00:00:00"
                                     << "03/09/2026 11:00:00" << true << 0 << 1 << 0 << 0;
}

void TestAlertWindows::counterParts()
{
    QFETCH(QString, age);
    QFETCH(QString, arrival);
    QFETCH(bool, withIncrement);
    QFETCH(int, days);
    QFETCH(int, hours);
    QFETCH(int, minutes);
    QFETCH(int, seconds);

    RecordSpec s;
    s.age = age;
    s.arrival = arrival;
    AlertWindows::CounterParts parts;
    // Every row expects success, the malformed age included. withIncrement decides whether the
    // arrival is read at all.
    QVERIFY(AlertWindows::CounterPartsFor(record(s), withIncrement, kNow, &parts));
    QCOMPARE(parts.days, days);
    QCOMPARE(parts.hours, hours);
    QCOMPARE(parts.minutes, minutes);
    QCOMPARE(parts.seconds, seconds);

    // The window's counter starts from the same parts.
    Fixture f;
    // A fresh fixture has every slot free, so this record lands in slot 1 and textWindow(1) holds
    // the counter built from these parts.
    QVERIFY(f.alerts->DisplayBCast(record(s), withIncrement));
    // The parts are summed with no carrying. The 1, 24, 60, 60 row gives 86400 + 86400 + 3600 + 60
    // = 176460 s. Days are widened to 64 bits before multiplying.
    const qint64 total = qint64(days) * 86400 + hours * 3600 + minutes * 60 + seconds;
    // The expectation is clamped at zero, so a negative total would expect a counter of 0.
    QCOMPARE(f.alerts->textWindow(1)->NolTimeCountUp1()->TotalSeconds(),
             std::max<qint64>(0, total));
}

// An unreadable arrival fails only when the time since arrival is to be added. The call returns
// false, names the bad text in lastError, opens no window and leaves slot 1 free.
void TestAlertWindows::unreadableArrivalOpensNothing()
{
    Fixture f;
    RecordSpec s;
    s.arrival = QStringLiteral("yesterday");
    QVERIFY(!f.alerts->DisplayBCast(record(s), true));
    QVERIFY(f.alerts->lastError().contains(QStringLiteral("yesterday")));
    QCOMPARE(f.alerts->openCount(), 0);
    QVERIFY(AlertSlots().BCastSlotUsed[1].isEmpty());
    // Without the added age the arrival time is not read.
    QVERIFY(f.alerts->DisplayBCast(record(s), false));
    // The same record opens once the arrival is not needed.
    QCOMPARE(f.alerts->openCount(), 1);
}

// The PLAIN kind opens a text window. Each label shows its record field unchanged, and the title
// and slot counter are filled in.
void TestAlertWindows::textAlertShowsTheRecord()
{
    Fixture f;
    RecordSpec s;
    s.kind = QStringLiteral("PLAIN");
    s.body = QStringLiteral("Line 1\r\nLine 2");
    QVERIFY(f.alerts->DisplayBCast(record(s)));
    frmBCast* w = f.alerts->textWindow(1);
    QVERIFY(w);
    QVERIFY(w->isVisible());
    QCOMPARE(w->windowTitle(), QStringLiteral("Broadcast Alert - Wendaro"));
    // The counter label shows the number of the slot the window took.
    QCOMPARE(w->txtcBCast()->text(), QStringLiteral("1"));
    QCOMPARE(w->NameBox()->text(), s.from);
    QCOMPARE(w->EmailBox()->text(), s.email);
    QCOMPARE(w->lblDate()->text(), s.arrival);
    QCOMPARE(w->lblSubject()->text(), s.subject);
    QCOMPARE(w->lblPriority()->text(), s.priority);
    QCOMPARE(w->lblID()->text(), s.id);
    QCOMPARE(w->txtBCastMessage()->toPlainText(), QStringLiteral("Line 1\nLine 2"));
    // Status bar pane 3 carries the broadcast ID and a picture; pane 1 stays without text or
    // picture.
    QCOMPARE(w->NolStatBar1()->PaneText3(), QStringLiteral("Broadcast ID #: 17"));
    QVERIFY(!w->NolStatBar1()->PanePicture3().isNull());
    QVERIFY(w->NolStatBar1()->PaneText1().isEmpty());
    QVERIFY(w->NolStatBar1()->PanePicture1().isNull());
    // While the window is open, its entry in the shared text table holds its own slot number, and
    // the next free slot moves on to 2.
    QCOMPARE(AlertSlots().BCastSlotUsed[1], QStringLiteral("1"));
    QCOMPARE(f.alerts->NextcBCast(), qint16(2));
    // A text alert takes no web-page slot.
    QVERIFY(f.alerts->webWindow(1) == nullptr);

    // The values keep their whole text within the window.
    QVERIFY(w->lblPriority()->geometry().right() < w->width());
    QVERIFY(w->lblPriority()->width() >=
            w->lblPriority()->fontMetrics().horizontalAdvance(s.priority));
}

// Markup-like text from the server is set with Qt::PlainText and read back unchanged, so tags show
// as characters rather than being rendered.
void TestAlertWindows::serverTextIsPlain()
{
    Fixture f;
    RecordSpec s;
    s.subject = QStringLiteral("<b>bold</b>");
    s.from = QStringLiteral("<img src=x>");
    s.body = QStringLiteral("<script>alert(1)</script>");
    s.moreInfo = QStringLiteral("<a href='x'>y</a>");
    QVERIFY(f.alerts->DisplayBCast(record(s)));
    frmBCast* w = f.alerts->textWindow(1);
    for (QLabel* l : {w->lblSubject(), w->NameBox(), w->lblBCastHLink()})
        QCOMPARE(l->textFormat(), Qt::PlainText);
    QCOMPARE(w->lblSubject()->text(), s.subject);
    QCOMPARE(w->NameBox()->text(), s.from);
    QCOMPARE(w->lblBCastHLink()->text(), s.moreInfo);
    QCOMPARE(w->txtBCastMessage()->toPlainText(), s.body);

    // SENDWEB opens the web-page window. It takes slot 1 of its own table even though text slot 1
    // is held, and its subject label is checked the same way.
    s.kind = QStringLiteral("SENDWEB");
    QVERIFY(f.alerts->DisplayBCast(record(s)));
    frmBCastWebPage* web = f.alerts->webWindow(1);
    QCOMPARE(web->lblSubject()->textFormat(), Qt::PlainText);
    QCOMPARE(web->lblSubject()->text(), s.subject);
}

// Three alerts take slots 1, 2 and 3, leaving 4 next.
void TestAlertWindows::slotsAreTakenLowestFirstAndFreedOnClose()
{
    Fixture f;
    RecordSpec s;
    for (int i = 1; i <= 3; ++i)
        QVERIFY(f.alerts->DisplayBCast(record(s)));
    QCOMPARE(f.alerts->NextcBCast(), qint16(4));
    frmBCast* second = f.alerts->textWindow(2);
    second->close();
    QVERIFY(AlertSlots().BCastSlotUsed[2].isEmpty());
    // Closing the second frees slot 2, which becomes next because the lowest free slot is chosen
    // ahead of 4.
    QCOMPARE(f.alerts->NextcBCast(), qint16(2));

    s.id = QStringLiteral("99");
    // This alert lands in slot 2. With 1 to 3 held again, the next slot returns to 4.
    QVERIFY(f.alerts->DisplayBCast(record(s)));
    // The same window object is loaded again for its slot.
    QCOMPARE(f.alerts->textWindow(2), second);
    QVERIFY(second->isVisible());
    QCOMPARE(second->lblID()->text(), QStringLiteral("99"));
    QCOMPARE(second->txtcBCast()->text(), QStringLiteral("2"));
    QCOMPARE(f.alerts->NextcBCast(), qint16(4));
}

// One hundred alerts fill text slots 1 to 100.
void TestAlertWindows::overflowWindowTakesEveryFurtherAlert()
{
    Fixture f;
    RecordSpec s;
    for (int i = 1; i <= 100; ++i) {
        s.id = QString::number(i);
        QVERIFY(f.alerts->DisplayBCast(record(s)));
    }
    // A full table is reported as 0, and no slot-0 window exists until an alert needs it.
    QCOMPARE(f.alerts->NextcBCast(), qint16(0));
    QVERIFY(f.alerts->textWindow(0) == nullptr);

    s.id = QStringLiteral("101");
    // The 101st alert creates the slot-0 window, whose counter label reads 0.
    QVERIFY(f.alerts->DisplayBCast(record(s)));
    frmBCast* overflow = f.alerts->textWindow(0);
    QVERIFY(overflow);
    QCOMPARE(overflow->lblID()->text(), QStringLiteral("101"));
    QCOMPARE(overflow->txtcBCast()->text(), QStringLiteral("0"));

    s.id = QStringLiteral("102");
    // Further alerts are loaded into the same slot-0 window, replacing the fields of the one
    // before. 102 alerts therefore leave 101 windows open, and slot 100 still shows ID 100.
    QVERIFY(f.alerts->DisplayBCast(record(s)));
    QCOMPARE(f.alerts->textWindow(0), overflow);
    QCOMPARE(overflow->lblID()->text(), QStringLiteral("102"));
    QCOMPARE(f.alerts->openCount(), 101);
    QCOMPARE(f.alerts->textWindow(100)->lblID()->text(), QStringLiteral("100"));

    // Web-page alerts have slots of their own.
    s.kind = QStringLiteral("SENDWEB");
    // The full text table does not affect web kinds: this alert takes web slot 1 and leaves 2
    // next.
    QVERIFY(f.alerts->DisplayBCast(record(s)));
    QVERIFY(f.alerts->webWindow(1));
    QCOMPARE(f.alerts->NextcWebBCast(), qint16(2));
}

// A second AlertWindows uses the same slot tables. Its first alert takes slot 2 because the
// fixture's object holds 1, yet textWindow returns only windows the asking object opened.
void TestAlertWindows::slotTablesAreSharedByControls()
{
    Fixture f;
    AlertWindows other(f.clock, f.shell);
    RecordSpec s;
    QVERIFY(f.alerts->DisplayBCast(record(s)));
    QVERIFY(other.DisplayBCast(record(s)));
    QVERIFY(other.textWindow(1) == nullptr);
    QVERIFY(other.textWindow(2));
    QCOMPARE(f.alerts->NextcBCast(), qint16(3));
    // Closing the other object's window frees its slot for both objects, so the fixture's next
    // slot drops from 3 to 2.
    other.textWindow(2)->close();
    QCOMPARE(f.alerts->NextcBCast(), qint16(2));
}

// Two SENDWEB alerts take web slots 1 and 2. The address, trailing blank included, is kept in a
// hidden label, and no text slot is used.
void TestAlertWindows::webAlertLinkOpensAndFreesItsSlot()
{
    Fixture f;
    RecordSpec s;
    s.kind = QStringLiteral("SENDWEB");
    s.moreInfo = QStringLiteral("https://intranet.example.org/drill ");
    QVERIFY(f.alerts->DisplayBCast(record(s)));
    QVERIFY(f.alerts->DisplayBCast(record(s)));
    frmBCastWebPage* first = f.alerts->webWindow(1);
    QVERIFY(first && first->isVisible());
    QCOMPARE(first->windowTitle(), QStringLiteral("Broadcast Web Page Alert - Wendaro"));
    QCOMPARE(first->lblWebPageHOLD()->text(), s.moreInfo);
    QVERIFY(first->lblWebPageHOLD()->isHidden());
    QCOMPARE(first->NameBox()->text(), s.from);
    QCOMPARE(first->lblDate()->text(), s.arrival);
    QVERIFY(f.alerts->textWindow(1) == nullptr);

    // The button opens the address as given and closes the window.
    QTest::mouseClick(first->btnGoToPage(), Qt::LeftButton);
    QCOMPARE(f.shell.opened, QStringList{s.moreInfo});
    QVERIFY(!first->isVisible());
    QVERIFY(AlertSlots().WebBCastSlotUsed[1].isEmpty());
    QCOMPARE(f.alerts->NextcWebBCast(), qint16(1));

    // The link does the same; an address the guard refuses reaches no shell,
    // is reported, and still closes the window.
    frmBCastWebPage* second = f.alerts->webWindow(2);
    s.moreInfo = QStringLiteral("javascript:alert(1)");
    QVERIFY(f.alerts->DisplayBCast(record(s)));
    QCOMPARE(f.alerts->webWindow(1), first);
    // Clicking the link with a javascript: address sends nothing to the shell, not even as a
    // refused request. A message box titled kAddressNotOpenedTitle appears instead and is then
    // closed so it cannot affect later tests.
    QTest::mouseClick(first->lblBCastHLink(), Qt::LeftButton);
    QCOMPARE(f.shell.opened.size(), 1);
    QCOMPARE(f.shell.refused, QStringList{});
    QCOMPARE(listerra::MsgBoxState().MsgBoxTitle, listerra::kAddressNotOpenedTitle);
    listerra::CloseAllMessageBoxes();
    QVERIFY(!first->isVisible());
    QVERIFY(second->isVisible());
    QCOMPARE(f.alerts->NextcWebBCast(), qint16(1));

    // The e-mail label of a web-page alert only looks like a link.
    QTest::mouseClick(second->EmailBox(), Qt::LeftButton);
    QCOMPARE(f.shell.opened.size() + f.shell.refused.size(), 1);
}

// In a text window the link and the e-mail lose their surrounding blanks, and the e-mail gets a
// mailto: prefix. Both clicks leave the window open with slot 1 still held, unlike the web
// window's button.
void TestAlertWindows::textAlertLinksStayOpen()
{
    Fixture f;
    RecordSpec s;
    s.moreInfo = QStringLiteral("  https://intranet.example.org/more  ");
    s.email = QStringLiteral(" someone@example.org ");
    QVERIFY(f.alerts->DisplayBCast(record(s)));
    frmBCast* w = f.alerts->textWindow(1);
    QTest::mouseClick(w->lblBCastHLink(), Qt::LeftButton);
    QTest::mouseClick(w->EmailBox(), Qt::LeftButton);
    QCOMPARE(f.shell.opened, (QStringList{QStringLiteral("https://intranet.example.org/more"),
                                          QStringLiteral("mailto:someone@example.org")}));
    QVERIFY(w->isVisible());
    QCOMPARE(AlertSlots().BCastSlotUsed[1], QStringLiteral("1"));
}

// For ALLTEXT the link shows exactly when an address is given, and showing it moves the message
// top from 2100 to 2400 twips. A banner adds 1020 twips of height, from 5955 to 6975. The TEXT
// kind shows no link even with an address and gets 7320 by 7275.
void TestAlertWindows::sizesOfATextAlert_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("moreInfo");
    QTest::addColumn<QString>("banner");
    QTest::addColumn<bool>("linkShown");
    QTest::addColumn<int>("messageTop");
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("height");

    const QString url = QStringLiteral("https://example.org/info");
    QTest::newRow("ALLTEXT with address") << "ALLTEXT" << url << "" << true << 2400 << 7515 << 5955;
    QTest::newRow("ALLTEXT with address and banner")
        << "ALLTEXT" << url << "b.gif" << true << 2400 << 7515 << 6975;
    QTest::newRow("ALLTEXT without address") << "ALLTEXT"
                                             << ""
                                             << "" << false << 2100 << 7515 << 5955;
    QTest::newRow("ALLTEXT banner only") << "ALLTEXT"
                                         << ""
                                         << "b.gif" << false << 2100 << 7515 << 6975;
    QTest::newRow("other kind") << "TEXT" << url << "b.gif" << false << 2100 << 7320 << 7275;
}

// Besides the window size, this checks three things about the message box. It fills the width less
// 120 twips, and it ends where the status bar begins, 750 twips above the bottom. When the window
// is enlarged by 600 by 900 twips, the box grows by the same amounts.
void TestAlertWindows::sizesOfATextAlert()
{
    QFETCH(QString, kind);
    QFETCH(QString, moreInfo);
    QFETCH(QString, banner);
    QFETCH(bool, linkShown);
    QFETCH(int, messageTop);
    QFETCH(int, width);
    QFETCH(int, height);

    Fixture f;
    RecordSpec s;
    s.kind = kind;
    s.moreInfo = moreInfo;
    s.banner = banner;
    QVERIFY(f.alerts->DisplayBCast(record(s)));
    frmBCast* w = f.alerts->textWindow(1);
    QCOMPARE(w->widthTwips(), width);
    QCOMPARE(w->heightTwips(), height);
    QCOMPARE(w->HasMoreInfoFlag(), linkShown);
    QCOMPARE(w->lblBCastHLink()->isVisible(), linkShown);
    QCOMPARE(twips(w->txtBCastMessage()->y()), messageTop);
    // The message box reaches down to the status bar.
    const int messageBottom = twips(w->txtBCastMessage()->geometry().bottom() + 1);
    QCOMPARE(messageBottom, height - 750);
    QCOMPARE(twips(w->NolStatBar1()->y()), height - 750);
    QCOMPARE(twips(w->txtBCastMessage()->width()), width - 120);
    if (linkShown) {
        QCOMPARE(w->lblBCastHLink()->text(), moreInfo);
        // The label text and the tag the click handler opens are both the unchanged address.
        QCOMPARE(w->linkTag(), moreInfo);
    }
    // The user makes the window larger: the message box follows.
    w->resize(w->width() + platform::twipsToPixels(600),
              w->height() + platform::twipsToPixels(900));
    QCOMPARE(twips(w->txtBCastMessage()->width()), width + 600 - 120);
    QCOMPARE(twips(w->txtBCastMessage()->geometry().bottom() + 1), height + 900 - 750);
}

// The slot-0 window first shows a linked ALLTEXT alert, then receives a TEXT alert. The TEXT alert
// clears the flag, hides the label and empties the tag, so calling the click handler directly
// opens nothing.
void TestAlertWindows::overflowWindowForgetsThePreviousLink()
{
    Fixture f;
    RecordSpec s;
    for (int i = 1; i <= 100; ++i)
        QVERIFY(f.alerts->DisplayBCast(record(s)));
    s.moreInfo = QStringLiteral("https://example.org/first");
    QVERIFY(f.alerts->DisplayBCast(record(s)));
    frmBCast* overflow = f.alerts->textWindow(0);
    QVERIFY(overflow->lblBCastHLink()->isVisible());

    // A plain broadcast in the same window shows no link of the one before.
    s.kind = QStringLiteral("TEXT");
    QVERIFY(f.alerts->DisplayBCast(record(s)));
    QVERIFY(!overflow->HasMoreInfoFlag());
    QVERIFY(!overflow->lblBCastHLink()->isVisible());
    QVERIFY(overflow->linkTag().isEmpty());
    overflow->lblBCastHLink_Click();
    QVERIFY(f.shell.opened.isEmpty());
}

// Both windows alternate I1 and I2 for seven ticks. The text window stops on I1; the web-page
// window repeats I2 on its last tick.
void TestAlertWindows::flashing_data()
{
    QTest::addColumn<bool>("web");
    QTest::addColumn<QString>("sequence");
    QTest::newRow("text window") << false << "I1 I2 I1 I2 I1 I2 I1";
    QTest::newRow("web-page window") << true << "I1 I2 I1 I2 I1 I2 I2";
}

void TestAlertWindows::flashing()
{
    QFETCH(bool, web);
    QFETCH(QString, sequence);

    Fixture f;
    RecordSpec s;
    if (web)
        s.kind = QStringLiteral("SENDWEB");
    QVERIFY(f.alerts->DisplayBCast(record(s)));
    // Both windows' icons are compared as ints against frmBCast::FormIcon. Any other value counts
    // as the design-time icon, which shows before the first tick.
    auto iconName = [&] {
        const int icon = web ? int(f.alerts->webWindow(1)->currentIcon())
                             : int(f.alerts->textWindow(1)->currentIcon());
        return icon == int(frmBCast::FormIcon::I1)   ? QStringLiteral("I1")
               : icon == int(frmBCast::FormIcon::I2) ? QStringLiteral("I2")
                                                     : QStringLiteral("design");
    };
    QCOMPARE(iconName(), QStringLiteral("design"));
    QStringList seen;
    // Each 500 ms advance of the fake clock fires the flash timer once.
    for (int tick = 1; tick <= 7; ++tick) {
        f.clock.advance(500);
        seen << iconName();
    }
    QCOMPARE(seen.join(QLatin1Char(' ')), sequence);
    const bool running = web ? f.alerts->webWindow(1)->Timer2().isEnabled()
                             : f.alerts->textWindow(1)->Timer1().isEnabled();
    // After seven ticks the timer is disabled. Five more seconds leave the last icon, the
    // sequence's final two characters, in place, and the tick count stays at 7.
    QVERIFY(!running);
    f.clock.advance(5000);
    QCOMPARE(iconName(), sequence.right(2));
    QCOMPARE(web ? f.alerts->webWindow(1)->FlashTicks() : f.alerts->textWindow(1)->FlashTicks(), 7);
}

// The bring-forward timer fires once, at 100 ms: not at 99 ms, once at 100 ms. Afterwards the
// timer is off, the window has no stays-on-top flag, and ten more seconds change nothing.
void TestAlertWindows::broughtForwardOnce()
{
    Fixture f;
    RecordSpec s;
    QVERIFY(f.alerts->DisplayBCast(record(s)));
    frmBCast* w = f.alerts->textWindow(1);
    QCOMPARE(w->broughtForward(), 0);
    f.clock.advance(99);
    QCOMPARE(w->broughtForward(), 0);
    f.clock.advance(1);
    QCOMPARE(w->broughtForward(), 1);
    QVERIFY(!w->tmrOnTop().isEnabled());
    QVERIFY(!(w->windowFlags() & Qt::WindowStaysOnTopHint));
    f.clock.advance(10000);
    QCOMPARE(w->broughtForward(), 1);
}

// The arrow starts at 1740 twips and steps through 1500, 1620 and back to 1740 every 500 ms. After
// five steps it rests at 1620, where Image4 is drawn.
void TestAlertWindows::arrowAnimation()
{
    Fixture f;
    RecordSpec s;
    s.kind = QStringLiteral("SENDWEB");
    QVERIFY(f.alerts->DisplayBCast(record(s)));
    frmBCastWebPage* w = f.alerts->webWindow(1);
    QList<int> places{w->arrowLeftTwips()};
    for (int i = 0; i < 5; ++i) {
        f.clock.advance(500);
        places << w->arrowLeftTwips();
    }
    QCOMPARE(places, (QList<int>{1740, 1500, 1620, 1740, 1500, 1620}));
    QCOMPARE(twips(w->Image4()->x()), 1620);
    // After the window closes, its timer no longer moves the arrow.
    w->close();
    f.clock.advance(500);
    QCOMPARE(w->arrowLeftTwips(), 1620); // stops with the window
}

// The counter starts from the 58 s age and follows the clock. Unlike CounterParts, its text
// carries, so 61 s reads 00:00:01:01.
void TestAlertWindows::counterCountsUp()
{
    Fixture f;
    RecordSpec s;
    s.age = QStringLiteral("00:00:00:58");
    QVERIFY(f.alerts->DisplayBCast(record(s)));
    NolTimeCountUp* counter = f.alerts->textWindow(1)->NolTimeCountUp1();
    QCOMPARE(counter->Text(), QStringLiteral("00:00:00:58"));
    f.clock.advance(3000);
    QCOMPARE(counter->Text(), QStringLiteral("00:00:01:01"));
}

// Two text alerts and one web alert make three open windows. CloseAll emits closed once for text
// window 1, resets both next slots to 1 and leaves the fake clock with no active timer.
void TestAlertWindows::closeAllAndDestructionFreeSlots()
{
    Fixture f;
    RecordSpec s;
    QVERIFY(f.alerts->DisplayBCast(record(s)));
    QVERIFY(f.alerts->DisplayBCast(record(s)));
    s.kind = QStringLiteral("SENDWEB");
    QVERIFY(f.alerts->DisplayBCast(record(s)));
    QCOMPARE(f.alerts->openCount(), 3);
    QSignalSpy closed(f.alerts->textWindow(1), &frmBCast::closed);
    f.alerts->CloseAll();
    QCOMPARE(closed.count(), 1);
    QCOMPARE(f.alerts->openCount(), 0);
    QCOMPARE(f.alerts->NextcBCast(), qint16(1));
    QCOMPARE(f.alerts->NextcWebBCast(), qint16(1));
    QCOMPARE(f.clock.activeTimerCount(), 0);

    // Destroying the object with windows open frees their slots too.
    s.kind = QStringLiteral("TEXT");
    QVERIFY(f.alerts->DisplayBCast(record(s)));
    // The QPointer turns null once the window object is deleted, so destroying AlertWindows
    // deletes its windows rather than only hiding them.
    QPointer<frmBCast> w = f.alerts->textWindow(1);
    f.alerts.reset();
    QVERIFY(w.isNull());
    QVERIFY(AlertSlots().BCastSlotUsed[1].isEmpty());
    // Time advanced after destruction must not reach a deleted window's timers.
    f.clock.advance(1000); // no timer of a gone window ticks
}

// QTEST_MAIN supplies main, which creates the application object and runs the private slots. The
// moc include builds the Q_OBJECT class declared in this file.
QTEST_MAIN(TestAlertWindows)
#include "tst_alertwindows.moc"
