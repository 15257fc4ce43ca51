/*
 * Checks the receiver's message box through the free functions that show, queue and close it,
 * reading back the window, its controls and the shared MsgBoxState values. Each slot shows a box
 * with ShowMessageBox, fetches the visible one with openBox, and compares sizes given in twips and
 * converted with twipsToPixels against the widget geometry. One box is open at a time; later calls
 * wait in a bounded queue that a button press advances and CloseAllMessageBoxes empties. The
 * cleanup slot runs after every test function, so each one starts with no box, no queue and no
 * pending deletes.
 */
#include "platform/clock.h"
#include "platform/testing/fakeclock.h"
#include "platform/twips.h"
#include "receiver/forms/frmmsgbox.h"

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <QTimer>

using namespace listerra;
using platform::twipsToPixels;

// Qt Test runs each private slot as a test function, and a slot ending in _data supplies the rows
// for the slot of the same name.
class TestMsgBox : public QObject
{
    Q_OBJECT

private:
    // Returns the current box only while it is shown. A box that exists but is hidden, such as one
    // closed by a button but not yet deleted, yields nullptr, as does no box at all, so callers
    // can QVERIFY the result.
    static frmMsgBox* openBox()
    {
        frmMsgBox* box = CurrentMessageBox();
        if (box && !box->isVisible())
            return nullptr;
        return box;
    }

    // Delivers pending DeferredDelete events at once, so objects given deleteLater are destroyed
    // now and any QPointer to them reads null. Without it, a closed box would linger until the
    // event loop next ran.
    static void flushDeletes()
    {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

private slots:
    // Closing everything, then flushing deletes, then asserting there is no current box keeps a
    // box or queued message from one slot out of the next. The check fails if CloseAllMessageBoxes
    // left a box registered.
    void cleanup()
    {
        CloseAllMessageBoxes();
        flushDeletes();
        QVERIFY(!CurrentMessageBox());
    }

    // The rows follow one 255-twip text line per started 28 characters: labelHeight = 255 *
    // (length / 28 + 1) and height = 1230 + labelHeight. For 56 characters that gives 255 * 3 =
    // 765 and 1230 + 765 = 1995; for 280 it gives 11 lines, 2805 and 4035. The rows for 27/28 and
    // 55/56 sit on either side of a step.
    void sizing_data()
    {
        QTest::addColumn<int>("length");
        QTest::addColumn<int>("height");
        QTest::addColumn<int>("labelHeight");
        QTest::newRow("0") << 0 << 1485 << 255;
        QTest::newRow("27") << 27 << 1485 << 255;
        QTest::newRow("28") << 28 << 1740 << 510;
        QTest::newRow("55") << 55 << 1740 << 510;
        QTest::newRow("56") << 56 << 1995 << 765;
        QTest::newRow("280") << 280 << 1485 + 10 * 255 << 11 * 255;
    }

    // Both the live box and the static heightTwipsFor/labelHeightTwipsFor are checked, so the rule
    // and the window cannot drift apart. The buttons sit 1000 twips above the bottom, for example
    // at 995 twips in the 1995-twip row.
    void sizing()
    {
        QFETCH(int, length);
        QFETCH(int, height);
        QFETCH(int, labelHeight);
        ShowMessageBox("OK", "Size", QString(length, u'm'));
        frmMsgBox* box = openBox();
        QVERIFY(box);
        QCOMPARE(box->heightTwips(), height);
        QCOMPARE(box->labelHeightTwips(), labelHeight);
        QCOMPARE(box->buttonTopTwips(), height - 1000);
        QCOMPARE(frmMsgBox::heightTwipsFor(length), height);
        QCOMPARE(frmMsgBox::labelHeightTwipsFor(length), labelHeight);

        // The window and its controls in pixels.
        QCOMPARE(box->height(), twipsToPixels(height));
        QCOMPARE(box->width(), twipsToPixels(5280));
        QCOMPARE(box->lblMsg()->height(), twipsToPixels(labelHeight));
        QCOMPARE(box->lblMsg()->geometry().topLeft(),
                 QPoint(twipsToPixels(1020), twipsToPixels(120)));
        QCOMPARE(box->lblMsg()->width(), twipsToPixels(4095));
        // All three buttons share one row and one size whether they are visible or not. OK and YES
        // share x = 3720 and NO sits at 2160, so NO's right edge (2160 + 1455 = 3615) stays left
        // of YES.
        for (QPushButton* b : {box->btnOK(), box->btnYES(), box->btnNO()}) {
            QCOMPARE(b->y(), twipsToPixels(height - 1000));
            QCOMPARE(b->size(), QSize(twipsToPixels(1455), twipsToPixels(555)));
        }
        QCOMPARE(box->btnOK()->x(), twipsToPixels(3720));
        QCOMPARE(box->btnYES()->x(), twipsToPixels(3720));
        QCOMPARE(box->btnNO()->x(), twipsToPixels(2160));
        auto* logo = box->findChild<QLabel*>("picLogo");
        QVERIFY(logo);
        // The logo strip starts at the top-left corner, is 350 twips wide and runs the full height
        // of the box.
        QCOMPARE(logo->geometry(), QRect(0, 0, twipsToPixels(350), box->height()));
        // Fixed size.
        QCOMPARE(box->minimumSize(), box->maximumSize());
    }

    // A message whose lines do not fit the sizing rule (several short lines
    // joined with CR) is shown whole: the box grows, the buttons stay below
    // the text.
    void linesBeyondTheRuleAreShown()
    {
        const QString text = "one\rtwo\rthree\rfour\rfive\rsix";
        ShowMessageBox("OK", "Lines", text);
        frmMsgBox* box = openBox();
        QVERIFY(box);
        QLabel* label = box->lblMsg();
        // heightForWidth is the height the label needs to wrap its text at its current width; a
        // shorter label would cut lines off.
        QVERIFY(label->height() >= label->heightForWidth(label->width()));
        QVERIFY(label->geometry().bottom() < box->btnOK()->y());
        // The 1000-twip gap between the button top and the box bottom is kept, with one pixel of
        // slack for twip-to-pixel rounding.
        QVERIFY(qAbs(box->btnOK()->y() + twipsToPixels(1000) - box->height()) <= 1);
        QVERIFY(box->height() > twipsToPixels(frmMsgBox::heightTwipsFor(text.size())));
    }

    // A message too long for the screen keeps the box, and its button, on the
    // screen: the box cannot be closed any other way.
    void longMessageKeepsTheButtonOnScreen()
    {
        QScreen* screen = QGuiApplication::primaryScreen();
        QVERIFY(screen);
        // By the sizing rule, 20000 characters would need 255 * 715 + 1230 = 183555 twips, far
        // taller than a screen, so the box must be clamped to the available geometry.
        const QString text(20000, u'm');
        ShowMessageBox("OK", "Long", text);
        frmMsgBox* box = openBox();
        QVERIFY(box);
        QVERIFY(box->height() <= screen->availableGeometry().height());
        // The button must lie inside the box and below the label, so it stays reachable however
        // the text is cut.
        QVERIFY(box->btnOK()->geometry().bottom() < box->height());
        QVERIFY(box->lblMsg()->geometry().bottom() < box->btnOK()->y());
        QVERIFY(box->geometry().top() >= screen->availableGeometry().top());
        QCOMPARE(box->findChild<QLabel*>("picLogo")->height(), box->height());
    }

    // Only the exact strings OK and Y/N pick a reduced set. Matching is case-sensitive, so ok, an
    // empty string or any other kind shows all three buttons.
    void buttonSets_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<bool>("yes");
        QTest::addColumn<bool>("no");
        QTest::newRow("OK") << "OK" << true << false << false;
        QTest::newRow("Y/N") << "Y/N" << false << true << true;
        QTest::newRow("other") << "YESNO" << true << true << true;
        QTest::newRow("lower case ok is other") << "ok" << true << true << true;
        QTest::newRow("empty") << "" << true << true << true;
    }

    void buttonSets()
    {
        QFETCH(QString, kind);
        QFETCH(bool, ok);
        QFETCH(bool, yes);
        QFETCH(bool, no);
        ShowMessageBox(kind, "Buttons", "Which buttons?");
        frmMsgBox* box = openBox();
        QVERIFY(box);
        QCOMPARE(box->btnOK()->isVisible(), ok);
        QCOMPARE(box->btnYES()->isVisible(), yes);
        QCOMPARE(box->btnNO()->isVisible(), no);
        // The captions stay the same whatever the kind; the ampersand gives each button an Alt
        // mnemonic.
        QCOMPARE(box->btnOK()->text(), QStringLiteral("&OK"));
        QCOMPARE(box->btnYES()->text(), QStringLiteral("&YES"));
        QCOMPARE(box->btnNO()->text(), QStringLiteral("&NO"));
        if (yes && no) // side by side, NO to the left of YES
            QVERIFY(box->btnNO()->geometry().right() < box->btnYES()->geometry().left());
    }

    void captionTextAndModuleValues()
    {
        // The CR in the input becomes a newline in the label, while MsgBoxState keeps the text
        // exactly as passed. PlainText format makes the <b> tags show literally instead of as
        // markup.
        ShowMessageBox("OK", "Logged Off", "first line\rsecond line <b>not bold</b>");
        frmMsgBox* box = openBox();
        QVERIFY(box);
        QCOMPARE(box->windowTitle(), QStringLiteral("Logged Off"));
        QCOMPARE(box->lblMsg()->text(), QStringLiteral("first line\nsecond line <b>not bold</b>"));
        QCOMPARE(box->lblMsg()->textFormat(), Qt::PlainText);
        QCOMPARE(MsgBoxState().MsgBoxKind, QStringLiteral("OK"));
        QCOMPARE(MsgBoxState().MsgBoxTitle, QStringLiteral("Logged Off"));
        QCOMPARE(MsgBoxState().MsgBoxText,
                 QStringLiteral("first line\rsecond line <b>not bold</b>"));
        // The sizing counts the characters of the message as given.
        QCOMPARE(box->heightTwips(), frmMsgBox::heightTwipsFor(MsgBoxState().MsgBoxText.size()));
    }

    // Controls are looked up by objectName, so these names are part of what this code relies on;
    // renaming a widget breaks the lookups.
    void controlsByName()
    {
        ShowMessageBox("OK", "Names", "x");
        frmMsgBox* box = openBox();
        QVERIFY(box);
        QCOMPARE(box->objectName(), QStringLiteral("frmMsgBox"));
        for (const char* name : {"picLogo", "Image1", "lblMsg"})
            QVERIFY2(box->findChild<QLabel*>(name), name);
        for (const char* name : {"btnOK", "btnYES", "btnNO"})
            QVERIFY2(box->findChild<QPushButton*>(name), name);
        auto* timer = box->findChild<platform::Timer*>("tmrOnTop");
        QVERIFY(timer);
        QCOMPARE(timer->interval(), 100);
        QCOMPARE(box->findChild<QLabel*>("Image1")->size(), QSize(32, 32));
        QCOMPARE(box->findChild<QPushButton*>("btnOK")->font().bold(), true);
        QCOMPARE(box->lblMsg()->font().family(), QStringLiteral("Arial"));
        QCOMPARE(box->lblMsg()->font().pointSizeF(), 9.75);
    }

    void windowKind()
    {
        // The overload that takes a clock drives the box's timers from the fake clock, so
        // advance() fires them deterministically without real waiting.
        platform::testing::FakeClock clock;
        ShowMessageBox(clock, "OK", "Top", "on top");
        frmMsgBox* box = openBox();
        QVERIFY(box);
        const Qt::WindowFlags flags = box->windowFlags();
        QVERIFY(flags.testFlag(Qt::WindowStaysOnTopHint));
        QCOMPARE(flags & Qt::WindowType_Mask, Qt::Tool); // not in the task bar
        QVERIFY(!flags.testFlag(Qt::WindowMinimizeButtonHint));
        QVERIFY(!flags.testFlag(Qt::WindowMaximizeButtonHint));
        QVERIFY(!flags.testFlag(Qt::WindowSystemMenuHint));
        QVERIFY(!flags.testFlag(Qt::WindowCloseButtonHint));
        QVERIFY(!box->isModal());
        // Centred on the screen.
        const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
        // frameGeometry includes the window decoration, so centring is judged on the whole window;
        // one pixel of slack absorbs rounding on odd sizes.
        const QPoint centre = box->frameGeometry().center();
        QVERIFY(qAbs(centre.x() - area.center().x()) <= 1);
        QVERIFY(qAbs(centre.y() - area.center().y()) <= 1);
        // The on-top timer ticks once and switches itself off.
        auto* timer = box->findChild<platform::Timer*>("tmrOnTop");
        QVERIFY(timer->isEnabled());
        // At 99 ms of virtual time the 100 ms interval has not yet elapsed. The 100th ms fires the
        // single tick, which disables the timer but leaves the on-top flag and the box in place.
        clock.advance(99);
        QVERIFY(timer->isEnabled());
        clock.advance(1);
        QVERIFY(!timer->isEnabled());
        QVERIFY(box->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
        QVERIFY(box->isVisible());
    }

    void showReturnsAtOnce()
    {
        // Non-blocking: the call returns with the box open and nothing pressed.
        ShowMessageBox("Y/N", "Question", "Go on?");
        // The box is already visible when ShowMessageBox returns, with no event loop run in
        // between.
        QVERIFY(openBox());
        QVERIFY(!MsgBoxState().OkPressed);
        QVERIFY(!MsgBoxState().YesPressed);
        QVERIFY(!MsgBoxState().NoPressed);
    }

    void buttonsSetFlags_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("button");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<bool>("yes");
        QTest::addColumn<bool>("no");
        QTest::newRow("OK") << "OK"
                            << "btnOK" << true << false << false;
        QTest::newRow("YES") << "Y/N"
                             << "btnYES" << false << true << false;
        QTest::newRow("NO") << "Y/N"
                            << "btnNO" << false << false << true;
    }

    void buttonsSetFlags()
    {
        QFETCH(QString, kind);
        QFETCH(QString, button);
        QFETCH(bool, ok);
        QFETCH(bool, yes);
        QFETCH(bool, no);
        ShowMessageBox(kind, "Flags", "Press");
        frmMsgBox* box = openBox();
        QVERIFY(box);
        // The guard becomes null only once the box is actually deleted, which happens after
        // flushDeletes delivers its deferred delete.
        QPointer<frmMsgBox> guard(box);
        QTest::mouseClick(box->findChild<QPushButton*>(button), Qt::LeftButton);
        QCOMPARE(MsgBoxState().OkPressed, ok);
        QCOMPARE(MsgBoxState().YesPressed, yes);
        QCOMPARE(MsgBoxState().NoPressed, no);
        // The box has closed; the flags stay.
        QVERIFY(!CurrentMessageBox());
        // After the deferred delete the flags still read as pressed, because they live in
        // MsgBoxState and not in the box.
        flushDeletes();
        QVERIFY(!guard);
        QCOMPARE(MsgBoxState().OkPressed, ok);
        QCOMPARE(MsgBoxState().YesPressed, yes);
        QCOMPARE(MsgBoxState().NoPressed, no);
    }

    // Each ShowMessageBox that opens a box clears all three pressed flags, so a flag seen after a
    // show belongs to the box now shown. The Y/N box here also clears the earlier OK.
    void nextBoxResetsFlags()
    {
        ShowMessageBox("OK", "One", "first");
        // openBox() is dereferenced directly, because each show here opens at once: the previous
        // box was closed by its button.
        openBox()->btnOK()->click();
        QVERIFY(MsgBoxState().OkPressed);
        ShowMessageBox("Y/N", "Two", "second");
        QVERIFY(!MsgBoxState().OkPressed);
        openBox()->btnNO()->click();
        QVERIFY(MsgBoxState().NoPressed);
        ShowMessageBox("OK", "Three", "third");
        QVERIFY(!MsgBoxState().NoPressed);
        QVERIFY(!MsgBoxState().YesPressed);
    }

    void onlyTheButtonsCloseTheBox()
    {
        ShowMessageBox("OK", "Stay", "Escape does not close me");
        frmMsgBox* box = openBox();
        QVERIFY(box);
        // Escape and close() are both refused: the box stays visible and registered and no flag is
        // set. That leaves the buttons, or CloseAllMessageBoxes, as the ways shown here to dismiss
        // it.
        QTest::keyClick(box, Qt::Key_Escape);
        QVERIFY(box->isVisible());
        box->close();
        QVERIFY(box->isVisible());
        QCOMPARE(CurrentMessageBox(), box);
        QVERIFY(!MsgBoxState().OkPressed);
    }

    void secondMessageWaitsForTheFirst()
    {
        ShowMessageBox("OK", "First", "one");
        frmMsgBox* first = openBox();
        QVERIFY(first);
        // While a box is open, later shows are queued in order. The open window and MsgBoxState
        // keep the first message, so MsgBoxState describes the shown box and not the latest call.
        ShowMessageBox("Y/N", "Second", "two");
        ShowMessageBox("OK", "Third", "three");
        // The open box keeps its message, buttons and flags.
        QCOMPARE(CurrentMessageBox(), first);
        QCOMPARE(first->windowTitle(), QStringLiteral("First"));
        QCOMPARE(first->lblMsg()->text(), QStringLiteral("one"));
        QVERIFY(first->btnOK()->isVisible());
        QCOMPARE(QueuedMessageCount(), 2);
        QCOMPARE(MsgBoxState().MsgBoxTitle, QStringLiteral("First"));

        // The click runs synchronously: by the time it returns, the first box is hidden, the
        // queued second message is on screen and the queue is down to one.
        first->btnOK()->click();
        // The second loads as the first closes: its flags start false.
        frmMsgBox* second = openBox();
        QVERIFY(second);
        QVERIFY(second != first);
        QCOMPARE(second->windowTitle(), QStringLiteral("Second"));
        QCOMPARE(second->lblMsg()->text(), QStringLiteral("two"));
        QVERIFY(second->btnYES()->isVisible());
        QVERIFY(!second->btnOK()->isVisible());
        QVERIFY(!MsgBoxState().OkPressed);
        QCOMPARE(MsgBoxState().MsgBoxKind, QStringLiteral("Y/N"));
        QCOMPARE(QueuedMessageCount(), 1);
        QVERIFY(!first->isVisible());

        second->btnYES()->click();
        frmMsgBox* third = openBox();
        QVERIFY(third);
        QCOMPARE(third->windowTitle(), QStringLiteral("Third"));
        QVERIFY(!MsgBoxState().YesPressed);
        QCOMPARE(QueuedMessageCount(), 0);

        // With the queue empty, the last press leaves no box, and this time the flag survives
        // because no following box resets it.
        third->btnOK()->click();
        QVERIFY(!CurrentMessageBox());
        QVERIFY(MsgBoxState().OkPressed);
        flushDeletes();
    }

    void queueIsBounded()
    {
        // A server sending box after box cannot make the queue grow: beyond
        // the limit the oldest waiting message goes.
        ShowMessageBox("OK", "Open", "open");
        // Titles 0 to kMaxQueuedMessages + 4 are queued behind the open box. Each one past the
        // limit drops the oldest waiting message, so titles 0 to 4 are gone and 5 comes next after
        // Open is pressed.
        for (int i = 0; i < kMaxQueuedMessages + 5; ++i)
            ShowMessageBox("OK", QString::number(i), "queued");
        QCOMPARE(QueuedMessageCount(), kMaxQueuedMessages);
        QCOMPARE(openBox()->windowTitle(), QStringLiteral("Open"));
        openBox()->btnOK()->click();
        QCOMPARE(openBox()->windowTitle(), QStringLiteral("5"));
    }

    void closeAllDropsTheQueue()
    {
        ShowMessageBox("OK", "A", "a");
        ShowMessageBox("OK", "B", "b");
        QCOMPARE(QueuedMessageCount(), 1);
        // CloseAllMessageBoxes closes the open box and empties the queue without setting any flag,
        // so B never opens. The next show opens at once, since nothing is left to wait behind.
        CloseAllMessageBoxes();
        QVERIFY(!CurrentMessageBox());
        QCOMPARE(QueuedMessageCount(), 0);
        QVERIFY(!MsgBoxState().OkPressed);
        ShowMessageBox("OK", "C", "c");
        QCOMPARE(openBox()->windowTitle(), QStringLiteral("C"));
    }
};

// QTEST_MAIN supplies main() with the QApplication the widgets need; the moc include is required
// because the Q_OBJECT class is declared in this .cpp file.
QTEST_MAIN(TestMsgBox)
#include "tst_msgbox.moc"
