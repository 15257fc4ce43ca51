// The dialogs' windows, offscreen on virtual time: what they show as loaded,
// and that their buttons reach the logic.

#include "fakeprompter.h"

#include "components/ftp/ftpclient.h"
#include "components/grid/nolsgrid.h"
#include "grouptool/dialogs/frmaddone.h"
#include "grouptool/dialogs/frmhistory.h"
#include "grouptool/dialogs/frmnewgroup.h"
#include "grouptool/dialogs/frmuploading.h"
#include "grouptool/dialogs/mainwindowlink.h"
#include "grouptool/common/messageboxprompter.h"
#include "platform/testing/fakeclock.h"
#include "platform/testing/fakeshell.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QComboBox>
#include <QDropEvent>
#include <QFile>
#include <QFontMetrics>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QMimeData>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>
#include <QUrl>

using namespace grouptool;
using platform::testing::FakeClock;
using platform::testing::FakeShell;

namespace {

// Drives the group tool's dialogs as real widgets under a fake clock, prompter, shell, FTP client
// and main-window link. Each test checks what a dialog shows when loaded and that its buttons
// reach the logic behind them. The fakes record what reaches them: FakeMainWindow keeps each added
// person as one pipe-joined string and the clock time of each refresh, and FakeFtp logs its calls,
// keeps the bytes it was asked to put and notes whether the uploading window was open at connect
// time. Dialogs that delete themselves are watched through QPointer, and processDeletes delivers
// only pending deferred deletes so a test can see a window go without running the whole event
// loop. The temporary directory set up first receives every file a dialog saves.
void processDeletes()
{
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// Main-window link whose duplicate check is true for one fixed group and address pair only, so a
// test can trigger the add dialog's refusal with exactly that pair and nothing else.
class FakeMainWindow : public MainWindowLink
{
public:
    explicit FakeMainWindow(FakeClock& clock) : m_clock(clock) {}
    bool IsEmailInGroup(const QString& group, const QString& email) override
    {
        return group == QLatin1String("Sales") && email == QLatin1String("ada@example.com");
    }
    // Records the call as group|first|last|address|Y-or-N|Y-or-N, so a whole add compares as one
    // string, and answers with agrees so a test can play a server that refuses.
    bool AddThisPersonToGroup(const QString& group, const QString& first, const QString& last,
                              const QString& email, bool can1, bool can2) override
    {
        added.append(
            QStringList{group, first, last, email, can1 ? "Y" : "N", can2 ? "Y" : "N"}.join(
                QLatin1Char('|')));
        return agrees;
    }
    // Stamps each refresh with the fake clock's elapsed time, so a test checks when the refresh
    // came and not only that it came.
    void ClearGridAndRefresh() override { refreshedAt.append(m_clock.elapsedMs()); }

    QStringList added;
    // Returned by AddThisPersonToGroup; false plays a refusal, after which the add dialog must
    // stay open.
    bool agrees = true;
    QList<qint64> refreshedAt;

private:
    // Held by reference: each test and the Wizard declare the clock before this object, so the
    // clock outlives it.
    FakeClock& m_clock;
};

// FTP client whose connect and put succeed or fail together according to ok, logging each call in
// order.
class FakeFtp : public components::FtpClient
{
public:
    bool Connect(const QString& host, const QString&, const QString&, const QString&,
                 const QString& port) override
    {
        calls.append(QStringLiteral("Connect ") + host + QLatin1Char(':') + port);
        // Sampled at connect time, so a test can prove the uploading window was already up while
        // the transfer ran, not only before or after it.
        uploadingOpenDuringTransfer = frmUploading::UploadingOpen();
        return ok;
    }
    bool PutFile(const QString& path) override
    {
        // Reads the upload file at the moment of the put, so sent holds the bytes that would have
        // gone to the server; an unreadable path leaves sent as it was.
        QFile f(path);
        if (f.open(QIODevice::ReadOnly))
            sent = f.readAll();
        calls.append(QStringLiteral("PutFile"));
        return ok;
    }
    void Disconnect() override { calls.append(QStringLiteral("Disconnect")); }
    QString lastError() const override
    {
        // An error text exists only when ok is false, so a successful run reports no error.
        return ok ? QString() : QStringLiteral("Could not connect to the FTP server");
    }

    bool ok = true;
    bool uploadingOpenDuringTransfer = false;
    QStringList calls;
    QByteArray sent;
};

// Returns a marker instead of empty bytes when the file cannot be opened, so a comparison against
// expected content fails visibly instead of matching an empty expectation.
QByteArray readFile(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

} // namespace

class TestForms : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        // Points the per-user data location into the temporary directory before any dialog runs,
        // so saved files land under xdg/corralix there, where later tests read them back.
        qputenv("XDG_DATA_HOME", QFile::encodeName(m_dir.filePath(QStringLiteral("xdg"))));
    }

    void addOneAsLoaded()
    {
        FakeClock clock;
        FakeMainWindow mainWindow(clock);
        FakePrompter prompter;
        // Never shown or closed, so nothing else frees the form; it is deleted by hand at the end.
        auto* form = new frmAddOne(mainWindow, prompter);
        QCOMPARE(form->windowTitle(), QStringLiteral("Add Person to Group"));
        // As loaded, option 0 of the first pair and option 1 of the second are checked; the Y|Y
        // add below, after optCan2(0) is chosen, shows option 0 means Y, so the default sends Y
        // then N.
        QVERIFY(!form->txtGroupName()->isEnabled());
        QVERIFY(form->optCan1(0)->isChecked());
        QVERIFY(form->optCan2(1)->isChecked());
        QCOMPARE(form->btnAdd()->text(), QStringLiteral("&Add Person"));
        QCOMPARE(form->Command1()->text(), QStringLiteral("&Cancel"));
        delete form;
    }

    void addOneRefusesThenAdds()
    {
        FakeClock clock;
        FakeMainWindow mainWindow(clock);
        FakePrompter prompter;
        // QPointer becomes null once the dialog deletes itself, which is how the test sees it
        // close after a successful add.
        QPointer<frmAddOne> form = new frmAddOne(mainWindow, prompter);
        form->txtGroupName()->setText(QStringLiteral("Sales"));
        form->show();
        form->txtFirstName()->setText(QStringLiteral("Bo"));
        // First click with the last name empty: one prompt asks for it, the dialog stays and the
        // typed first name is not cleared.
        form->btnAdd()->click();
        QCOMPARE(prompter.shown.size(), 1);
        QCOMPARE(prompter.shown.at(0).text(), QStringLiteral("Last Name Please"));
        QVERIFY(form);
        QCOMPARE(form->txtFirstName()->text(), QStringLiteral("Bo")); // kept as typed

        form->txtLastName()->setText(QStringLiteral("Roe"));
        form->txtEmail()->setText(QStringLiteral("ada@example.com"));
        // Second click uses the pair FakeMainWindow reports as present, so the dialog refuses with
        // a message naming address and group and calls no add.
        form->btnAdd()->click();
        QCOMPARE(prompter.shown.last().text(),
                 QStringLiteral("ada@example.com is already in Sales"));

        // Third click: a new address and the second flag switched to option 0, giving Y|Y; the add
        // is recorded but the link answers false.
        mainWindow.agrees = false;
        form->txtEmail()->setText(QStringLiteral("bo@example.com"));
        form->optCan2(0)->setChecked(true);
        form->btnAdd()->click();
        // Deferred deletes are flushed before the pointer is checked, or a dialog that had called
        // deleteLater would still look alive.
        processDeletes();
        QVERIFY(form); // the server said no: the dialog stays
        QCOMPARE(mainWindow.added, QStringList{QStringLiteral("Sales|Bo|Roe|bo@example.com|Y|Y")});

        mainWindow.agrees = true;
        // The same input with the link agreeing: the dialog closes itself and is gone once
        // deferred deletes run.
        form->btnAdd()->click();
        processDeletes();
        QVERIFY(form.isNull());
    }

    void addOneCancelSendsNothing()
    {
        FakeClock clock;
        FakeMainWindow mainWindow(clock);
        FakePrompter prompter;
        QPointer<frmAddOne> form = new frmAddOne(mainWindow, prompter);
        form->show();
        form->txtFirstName()->setText(QStringLiteral("Bo"));
        // Cancel closes and deletes the dialog without calling AddThisPersonToGroup, even with a
        // name typed.
        form->Command1()->click();
        processDeletes();
        QVERIFY(form.isNull());
        QVERIFY(mainWindow.added.isEmpty());
    }

    void uploadingTurnsAndGoesOnTop()
    {
        FakeClock clock;
        // UploadingOpen is a static flag, so it must start false; a window left open by another
        // test would fail here.
        QVERIFY(!frmUploading::UploadingOpen());
        QPointer<frmUploading> window = new frmUploading(clock);
        window->show();
        QVERIFY(frmUploading::UploadingOpen());
        QCOMPARE(window->windowTitle(), QStringLiteral("Uploading"));
        auto* label = window->findChild<QLabel*>(QStringLiteral("Label1"));
        QVERIFY(label);
        QCOMPARE(label->text(),
                 QStringLiteral("Uploading File to Tarvo-Server     One Moment Please ..."));
        // Frame and stay-on-top both wait on the fake clock: nothing changes until virtual time
        // moves.
        QCOMPARE(window->frame(), 0);
        QVERIFY(!(window->windowFlags() & Qt::WindowStaysOnTopHint));
        // After 100 ms the frame steps to 1 and the stay-on-top flag is set; in Qt, changing
        // window flags hides a widget, so the visibility check proves it was shown again.
        clock.advance(100);
        QCOMPARE(window->frame(), 1);
        QVERIFY(window->windowFlags() & Qt::WindowStaysOnTopHint);
        QVERIFY(window->isVisible());
        // 300 ms more are three 100 ms steps, so the frame wraps back to 0 after four frames.
        clock.advance(300);
        QCOMPARE(window->frame(), 0); // 1 -> 2 -> 3 -> 0
        // Closing clears the static flag and stops the rotate timer; once deleted, the fake clock
        // must hold no live timers that could fire later.
        window->close();
        QVERIFY(!frmUploading::UploadingOpen());
        QVERIFY(!window->tmrRotate()->isEnabled());
        processDeletes();
        QVERIFY(window.isNull());
        QCOMPARE(clock.activeTimerCount(), 0);
    }

    void historyWindowFillsSortsAndSaves()
    {
        FakeClock clock;
        FakeShell shell;
        FakePrompter prompter;
        QVERIFY(!frmHistory::HistoryOpen());
        QPointer<frmHistory> window = new frmHistory(shell, prompter);
        window->show();
        QVERIFY(frmHistory::HistoryOpen());
        // With no data yet the title is the bare prefix; a received history rewrites it with the
        // count and time.
        QCOMPARE(window->windowTitle(), QStringLiteral("Broadcast History for"));
        NolSGrid* grid = window->NolSGrid1();
        QCOMPARE(grid->Columns(), 6);
        const QStringList keys{"Issue Date", "ID #", "P", "Exp. Date", "From", "Subject"};
        const QList<int> widths{100, 36, 18, 100, 84, 256};
        // Grid columns are numbered from 1; each column's key equals its header text, and each has
        // its designed width.
        for (int c = 1; c <= 6; ++c) {
            QCOMPARE(grid->ColumnKey(c), keys.at(c - 1));
            QCOMPARE(grid->ColumnHeader(c), keys.at(c - 1));
            QCOMPARE(grid->ColumnWidth(c), widths.at(c - 1));
        }
        QCOMPARE(grid->DefaultRowHeight(), 19);
        // The grid's first sort key is column 2, the ID column.
        QCOMPARE(grid->SortKeys().KeyColumn(1), 2);
        QCOMPARE(grid->SortKeys().KeyType(1), 100);
        QCOMPARE(window->btnSave()->toolTip(), QStringLiteral("Save broadcast profile"));
        QCOMPARE(window->btnSave()->text(), QStringLiteral("Print"));
        QCOMPARE(window->btnViewIt()->text(), QStringLiteral("Exit"));

        QStringList messages;
        // The filler looks up the open window through frmHistory::current() on each delivery and
        // reports through the message callback; one message is expected after a delivery made with
        // no history window open.
        HistoryFiller filler(
            clock, [] { return static_cast<HistoryWindow*>(frmHistory::current()); },
            [&](const QString& m) { messages.append(m); });
        // Eight fields per record: 1 is the ID, 2 and 3 the issue and expiry dates, 4 the priority
        // (low shows as L), 5 and 6 name and address shown as name<address>, 7 the subject; field
        // 0 appears in neither the grid nor the saved file.
        auto record = [](const QString& id) {
            return QStringList{"x",   id,    "01/02/26",        "01/09/26",
                               "low", "Ann", "ann@example.com", QStringLiteral("S") + id};
        };
        // IDs arrive as 10, 9, 100; a text sort would give 10, 100, 9, so the expected 9, 10, 100
        // proves the sort is numeric.
        filler.HistoryReceived(QStringLiteral("3"), {record("10"), record("9"), record("100")});
        QCOMPARE(grid->Rows(), 3);
        QCOMPARE(grid->CellText(1, 2), QStringLiteral("9")); // by number, not by text
        QCOMPARE(grid->CellText(2, 2), QStringLiteral("10"));
        QCOMPARE(grid->CellText(3, 2), QStringLiteral("100"));
        QCOMPARE(grid->CellText(1, 3), QStringLiteral("L"));
        QVERIFY(window->windowTitle().startsWith(QStringLiteral("3 Broadcasts Issued as of ")));

        // Save writes rows in sorted order: tab-separated date, ID, priority, expiry and sender,
        // then a SUBJECT line, each line ending CRLF with blank lines between records; then it
        // asks the shell to open the file by its file URL.
        window->btnSave()->click();
        const QString saved = m_dir.filePath(QStringLiteral("xdg/corralix/Msgs.txt"));
        QVERIFY(readFile(saved).startsWith("01/02/26\t9\tL\t01/09/26\tAnn<ann@example.com>\r\n"
                                           "SUBJECT:  S9\r\n\r\n\r\n01/02/26\t10\t"));
        QCOMPARE(shell.opened, QStringList{QUrl::fromLocalFile(saved).toString()});

        // The button whose text is Exit closes the window and clears the static open flag.
        window->btnViewIt()->click();
        QVERIFY(!frmHistory::HistoryOpen());
        processDeletes();
        QVERIFY(window.isNull());
        // Dropped now that the window is closed.
        filler.HistoryReceived(QStringLiteral("1"), {record("1")});
        QCOMPARE(messages.size(), 1);
    }

    void historyColumnsGrowToTheirTexts()
    {
        FakeShell shell;
        FakePrompter prompter;
        // On the stack and never shown: column widths here change through addRow alone.
        frmHistory window(shell, prompter);
        NolSGrid* grid = window.NolSGrid1();
        const QFontMetrics metrics(grid->font());
        // Short texts leave every column at its designed width, so widths only grow from there.
        window.addRow({"01/02/26", "9", "L", "01/09/26", "Ann<a@x>", "S"});
        const QList<int> designed{100, 36, 18, 100, 84, 256};
        for (int c = 1; c <= 6; ++c) // short texts: the designed widths
            QCOMPARE(grid->ColumnWidth(c), designed.at(c - 1));
        // Long texts widen the date, ID and sender columns to fit, the sender no further than
        // kMaxColumnWidth; the one-letter P column stays 18 and the subject keeps 256 whatever its
        // length.
        const QString longSender = QString(200, QLatin1Char('w')) + "<w@x>";
        window.addRow({"2026-12-13 16:09:09", "1797178149", "H", "2026-12-20 16:09:09", longSender,
                       QString(400, QLatin1Char('s'))});
        QVERIFY(grid->ColumnWidth(1) >= metrics.horizontalAdvance("2026-12-13 16:09:09"));
        QVERIFY(grid->ColumnWidth(2) >= metrics.horizontalAdvance("1797178149"));
        QVERIFY(grid->ColumnWidth(2) > 36);
        QCOMPARE(grid->ColumnWidth(3), 18);
        QCOMPARE(grid->ColumnWidth(5), frmHistory::kMaxColumnWidth); // capped
        QCOMPARE(grid->ColumnWidth(6), 256);                         // the subject runs on
        // A later short row makes nothing narrower.
        const int idWidth = grid->ColumnWidth(2);
        window.addRow({"x", "1", "L", "y", "z", "s"});
        QCOMPARE(grid->ColumnWidth(2), idWidth);
    }

    void newGroupAsLoaded()
    {
        // Wizard shows a fresh new-group dialog over its own fakes and deletes it when the test
        // ends.
        Wizard w;
        frmNewGroup& form = *w.form;
        QCOMPARE(form.windowTitle(), QStringLiteral("Add New Group"));
        // The messenger-type box is hidden yet loaded with five choices, and the please-wait frame
        // stays hidden until an upload starts.
        QVERIFY(!form.cmbMessengerType()->isVisibleTo(&form));
        QCOMPARE(form.cmbMessengerType()->currentText(), QStringLiteral("Wendaro"));
        QCOMPARE(form.cmbMessengerType()->count(), 5);
        QVERIFY(!form.frameOneMomentPlease()->isVisibleTo(&form));
        QVERIFY(form.chkCanBCast()->isChecked());
        // The check box's text wraps in a label beside it; a click on it ticks.
        auto* canText = form.findChild<QLabel*>(QStringLiteral("lblCanBCast"));
        QVERIFY(canText && canText->wordWrap());
        QVERIFY(canText->text().startsWith("People in this Group have authority"));
        // A click on the wrapping label toggles both the check box and the dialog's form model, so
        // the label acts as part of the check box.
        QTest::mouseClick(canText, Qt::LeftButton);
        QVERIFY(!form.chkCanBCast()->isChecked());
        QCOMPARE(form.form().canBCast, false);
        QTest::mouseClick(canText, Qt::LeftButton);
        QVERIFY(form.chkCanBCast()->isChecked());
        QVERIFY(form.chkAutoAdd()->isChecked());
        QVERIFY(form.txtDeptName()->isEnabled());
        QCOMPARE(form.txtDeptName()->text(), QString());
        QCOMPARE(form.lblMany()->text(), QStringLiteral("0"));
        auto* from = form.findChild<QLineEdit*>(QStringLiteral("txtFromName"));
        QVERIFY(from && !from->isEnabled());
        // The first broadcast option is checked but hidden, so the choice is fixed as loaded.
        auto* anyone = form.findChild<QRadioButton*>(QStringLiteral("optBCasts_0"));
        QVERIFY(anyone && anyone->isChecked() && !anyone->isVisibleTo(&form));
        NolSGrid* grid = form.NolSGrid1();
        QCOMPARE(grid->Columns(), 4);
        const QStringList keys{"First", "Last", "Email", "Forced NickName"};
        for (int c = 1; c <= 4; ++c) {
            QCOMPARE(grid->ColumnKey(c), keys.at(c - 1));
            QCOMPARE(grid->ColumnWidth(c), 90);
        }
        QCOMPARE(form.btnGO()->text(), QStringLiteral("Create Group"));
        QCOMPARE(form.btnLocate()->text(), QStringLiteral("Locate File"));
        QCOMPARE(form.clickHere()->text(), QStringLiteral("Click Here"));
        QCOMPARE(form.btnPrint()->toolTip(), QStringLiteral("Save broadcast profile"));

        // The upload file of the wizard as loaded.
        NewGroupForm expected;
        // Comparing the upload bytes built from the dialog's form with those of a default
        // NewGroupForm checks that every loaded control, hidden ones included, matches the model's
        // defaults.
        QCOMPARE(uploadFileBytes(form.form()), uploadFileBytes(expected));
    }

    void newGroupListCommands()
    {
        Wizard w;
        frmNewGroup& form = *w.form;
        // Two CRLF lines, the second with four fields; the fourth field lands in grid column 4.
        const QString list = writeList("a,b,c\r\nd,e,f,g\r\n", QStringLiteral("two.txt"));
        // Two files dropped together: the grid ends with two rows, not three, so only the first
        // file is loaded.
        form.dropFiles({list, writeList("x\r\n", QStringLiteral("other.txt"))});
        QCOMPARE(form.NolSGrid1()->Rows(), 2);
        QCOMPARE(form.NolSGrid1()->CellText(2, 4), QStringLiteral("g"));
        QCOMPARE(form.lblMany()->text(), QStringLiteral("2"));

        // Command1 empties the list and resets the count label to 0.
        form.Command1()->click();
        QCOMPARE(form.NolSGrid1()->Rows(), 0);
        QCOMPARE(form.lblMany()->text(), QStringLiteral("0"));

        // Locate File: cancelled before any choice, then a choice, then a cancel.
        std::optional<QString> next;
        // chooseFile replaces the file dialog; returning nullopt plays a cancel.
        form.chooseFile = [&] { return next; };
        // A cancel with no earlier choice shows one File Input Error; after a real choice, a
        // cancel reloads the last chosen file silently, so the prompt count stays 1.
        form.btnLocate()->click();
        QCOMPARE(w.prompter.shown.size(), 1);
        QCOMPARE(w.prompter.shown.at(0).title, QStringLiteral("File Input Error"));
        next = list;
        form.btnLocate()->click();
        QCOMPARE(form.lblMany()->text(), QStringLiteral("2"));
        next.reset();
        form.btnLocate()->click(); // loads the last choice again
        QCOMPARE(form.lblMany()->text(), QStringLiteral("2"));
        QCOMPARE(w.prompter.shown.size(), 1);

        // Print writes each field followed by a comma and a space and ends each line CRLF, so the
        // four-field line reads a, b, c, g with a trailing separator too.
        form.btnPrint()->click();
        const QString saved = m_dir.filePath(QStringLiteral("xdg/corralix/PList.txt"));
        QCOMPARE(readFile(saved), QByteArray("a, b, c, \r\nd, e, f, g\r\n"));
        // Click Here asks the shell to open the example list in the same data directory.
        QTest::mouseClick(form.clickHere(), Qt::LeftButton);
        QCOMPARE(w.shell.opened.last(),
                 QUrl::fromLocalFile(
                     m_dir.filePath(QStringLiteral("xdg/corralix/ExamplePeopleList.txt")))
                     .toString());
    }

    void newGroupDropOnThePicture()
    {
        Wizard w;
        frmNewGroup& form = *w.form;
        // Sends a real drag-enter and then a drop to the picture; both must be accepted, as for a
        // drag from another application.
        auto drop = [&](QMimeData& data) {
            QDragEnterEvent enter(QPoint(4, 4), Qt::CopyAction, &data, Qt::LeftButton,
                                  Qt::NoModifier);
            QCoreApplication::sendEvent(form.picPeople(), &enter);
            QVERIFY(enter.isAccepted());
            QDropEvent event(QPointF(4, 4), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
            QCoreApplication::sendEvent(form.picPeople(), &event);
            QVERIFY(event.isAccepted());
        };
        QMimeData files;
        // Two file URLs in one drop: as with dropFiles, only the first is loaded, giving two rows.
        files.setUrls(
            {QUrl::fromLocalFile(writeList("a,b,c\r\nd,e,f\r\n", QStringLiteral("drop.txt"))),
             QUrl::fromLocalFile(writeList("x\r\n", QStringLiteral("second.txt")))});
        drop(files);
        QCOMPARE(form.lblMany()->text(), QStringLiteral("2"));
        QCOMPARE(form.NolSGrid1()->CellText(2, 1), QStringLiteral("d"));

        QMimeData text; // no file in the drop
        text.setText(QStringLiteral("a,b,c"));
        // A drop with text but no URL is still accepted, then reports File Input Error and empties
        // the list, so the count falls from 2 to 0.
        drop(text);
        QCOMPARE(w.prompter.shown.size(), 1);
        QCOMPARE(w.prompter.shown.at(0).title, QStringLiteral("File Input Error"));
        QCOMPARE(form.lblMany()->text(), QStringLiteral("0"));
    }

    void newGroupUploadsRefreshesAndCloses()
    {
        Wizard w;
        QPointer<frmNewGroup> form = w.form;
        // Lower-case department name; the upload file must carry it in capitals.
        form->txtDeptName()->setText(QStringLiteral("sales"));
        form->dropFiles({writeList("a,b,c\r\n", QStringLiteral("one.txt"))});
        // One Yes, for the question asked before the upload.
        w.prompter.answers = {true};
        QList<int> counts;
        bool framed = false;
        // Scheduled callbacks run while the click waits on the fake clock: at 3.5 s the
        // please-wait frame is sampled and a close is tried while the upload still runs.
        w.clock.schedule(3500, [&] {
            framed = form->frameOneMomentPlease()->isVisibleTo(form);
            form->close(); // refused while the upload runs
        });
        // Samples of the count label at 3.1, 4.1, 5.1 and 6.1 s must read 0, 1, 2, 3: one step per
        // second.
        for (int t = 3100; t < 7000; t += 1000)
            w.clock.schedule(t, [&] { counts.append(form->lblCount()->text().toInt()); });
        // All checks below follow the click directly, so the click itself runs the whole sequence:
        // connect to the target's host and port, put, disconnect, refresh at 3000 ms, then the
        // dialog closes itself.
        form->btnGO()->click();
        QCOMPARE(w.ftp.calls,
                 (QStringList{QStringLiteral("Connect 10.0.0.5:2121"), QStringLiteral("PutFile"),
                              QStringLiteral("Disconnect")}));
        QVERIFY(w.ftp.uploadingOpenDuringTransfer);
        QVERIFY(w.ftp.sent.contains("<DeptName>SALES</DeptName>\r\n"));
        QCOMPARE(w.mainWindow.refreshedAt, QList<qint64>{3000});
        QVERIFY(framed);
        QCOMPARE(counts, (QList<int>{0, 1, 2, 3}));
        QVERIFY(!frmUploading::UploadingOpen());
        processDeletes();
        QVERIFY(form.isNull());
    }

    void newGroupFailedUploadKeepsTheInput()
    {
        Wizard w;
        w.ftp.ok = false;
        frmNewGroup& form = *w.form;
        // With false, the department name is filled and locked; a failed upload must leave it and
        // the loaded list as they were.
        form.setGroupName(QStringLiteral("Support"), false); // "Add Many"
        QVERIFY(!form.txtDeptName()->isEnabled());
        form.dropFiles({writeList("a,b,c\r\n", QStringLiteral("one.txt"))});
        w.prompter.answers = {true};
        form.btnGO()->click();
        // Two prompts: the confirmation answered Yes, then Upload Failed; no refresh happens and
        // the uploading window is closed again.
        QCOMPARE(w.prompter.shown.size(), 2);
        QCOMPARE(w.prompter.shown.at(1).title, QStringLiteral("Upload Failed"));
        QVERIFY(w.mainWindow.refreshedAt.isEmpty());
        QVERIFY(!frmUploading::UploadingOpen());
        QCOMPARE(form.txtDeptName()->text(), QStringLiteral("Support"));
        QCOMPARE(form.lblMany()->text(), QStringLiteral("1"));
        processDeletes();
        QVERIFY(w.form); // still open
    }

    void messageBoxPrompterWaitsForTheButton()
    {
        FakeClock clock;
        // The real prompter: ask runs a box and waits on the fake clock, so callbacks scheduled 10
        // ms ahead find the open box through current() and press a button.
        MessageBoxPrompter prompter(clock);
        // The text lines are joined with a newline into the box's text; the title is a separate
        // field.
        const Prompt question{
            {QStringLiteral("Proceed to Upload New Group"), QStringLiteral("to NolServer ?")},
            QStringLiteral("Submit ?"),
            Prompt::Icon::Question,
            Prompt::Buttons::YesNo};
        QString shownText;
        clock.schedule(10, [&] {
            QMessageBox* box = MessageBoxPrompter::current();
            QVERIFY(box);
            shownText = box->text();
            QCOMPARE(box->windowTitle(), QStringLiteral("Submit ?"));
            box->button(QMessageBox::Yes)->click();
        });
        QVERIFY(prompter.ask(question));
        QCOMPARE(shownText, QStringLiteral("Proceed to Upload New Group\nto NolServer ?"));
        // current() is cleared once the box has closed.
        QVERIFY(!MessageBoxPrompter::current());

        clock.schedule(10,
                       [&] { MessageBoxPrompter::current()->button(QMessageBox::No)->click(); });
        QVERIFY(!prompter.ask(question));

        // A question whose hasty Yes does harm has No as its default button.
        Prompt careful = question;
        careful.noByDefault = true;
        bool noIsDefault = false;
        clock.schedule(10, [&] {
            QMessageBox* box = MessageBoxPrompter::current();
            noIsDefault = box->defaultButton() == box->button(QMessageBox::No);
            box->button(QMessageBox::No)->click();
        });
        QVERIFY(!prompter.ask(careful));
        QVERIFY(noIsDefault);

        // The box going with its parent counts as No.
        auto* parent = new QWidget;
        // The box is owned by parent, so deleting the parent mid-question destroys it; ask must
        // then return false.
        MessageBoxPrompter owned(clock, parent);
        clock.schedule(10, [&] { delete parent; });
        QVERIFY(!owned.ask(question));
    }

private:
    // Owns a shown new-group dialog and the fakes it uses. Members are built in declaration order,
    // so clock through mainWindow exist before the dialog is made in the initializer list; the
    // upload target is fixed. The destructor deletes the dialog only if it has not deleted itself,
    // since a null QPointer deletes nothing.
    struct Wizard
    {
        Wizard()
            : mainWindow(clock),
              form(new frmNewGroup(frmNewGroup::Services{
                  clock, shell, prompter, ftp, mainWindow, [] {
                      return UploadTarget{QStringLiteral("10.0.0.5"), QStringLiteral("2121"),
                                          QStringLiteral("IM"), QStringLiteral("80642"), QString()};
                  }}))
        {
            form->show();
        }
        ~Wizard() { delete form.data(); }
        FakeClock clock;
        FakeShell shell;
        FakePrompter prompter;
        FakeFtp ftp;
        FakeMainWindow mainWindow;
        QPointer<frmNewGroup> form;
    };

    // Writes content to a named file in the temporary directory, replacing any earlier file of
    // that name, and returns the path even if the write failed.
    QString writeList(const QByteArray& content, const QString& name)
    {
        const QString path = m_dir.filePath(name);
        QFile f(path);
        if (f.open(QIODevice::WriteOnly | QIODevice::Truncate))
            f.write(content);
        return path;
    }

    // Lives for the whole run; every list written and every file saved by a dialog goes under it.
    QTemporaryDir m_dir;
};

QTEST_MAIN(TestForms)
#include "tst_forms.moc"
