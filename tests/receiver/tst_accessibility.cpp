// The receiver's windows as a screen reader reads them: every input, button,
// check box, link and grid of every window has a name, and a tooltip that
// explains more is also its description.

#include "fakeregistrationhost.h"
#include "listerrarig.h"

#include "components/timecountup/noltimecountup.h"
#include "platform/accessibility.h"
#include "platform/keyboardlink.h"
#include "platform/testing/accessibletree.h"
#include "platform/testing/displayscale.h"
#include "platform/testing/fakeclock.h"
#include "platform/testing/fakeshell.h"
#include "platform/testing/memorysettingsstore.h"
#include "platform/twips.h"
#include "receiver/forms/alertslots.h"
#include "receiver/forms/alertwindows.h"
#include "receiver/forms/frmbcast.h"
#include "receiver/forms/frmbcastwebpage.h"
#include "receiver/forms/frmmsgbox.h"
#include "receiver/forms/frmpassword.h"
#include "receiver/forms/frmpreferences.h"
#include "receiver/forms/frmregister.h"
#include "receiver/forms/registrationcontroller.h"
#include "receiver/inbox/broadcaststore.h"
#include "receiver/inbox/inbox.h"
#include "receiver/inbox/inboxhost.h"
#include "receiver/inbox/inboxlayout.h"

#include <QAccessible>
#include <QApplication>
#include <QLabel>
#include <QPointer>
#include <QScopeGuard>
#include <QTest>

#include <functional>
#include <memory>

using listerra::AlertWindows;
using platform::testing::FakeClock;
using platform::testing::FakeShell;

namespace {

// Runs during static initialisation, before any test. TZ is set to UTC so that local times shown
// in windows do not depend on the machine's zone.
const bool kUtc = [] {
    qputenv("TZ", "UTC");
    return true;
}();

QString record(const QString& kind, const QString& moreInfo)
{
    return QStringLiteral("NOL_BCAST|17|HIGH|%1|00:00:00:00|Fire drill|Facilities|"
                          "facilities@example.org|Leave by the east stairs.|f10|%2|f12|f13||"
                          "03/09/26 11:59:00|||\n")
        .arg(kind, moreInfo);
}

// An inbox host with an empty store and no-op operations. `DeleteBCastMessage` always reports
// success. Only mail opening is recorded, and only when its `FakeShell` opened something.
class InboxHostStub : public listerra::InboxHost
{
public:
    QStringList storedBCasts() override { return {}; }
    bool DeleteBCastMessage(const QString&, QString*) override { return true; }
    void DisplayBCast(const QString&, bool) override {}
    void openMailAddress(const QString& address) override
    {
        if (shell.openMailFromServer(address))
            opened << shell.opened.constLast();
    }
    platform::testing::FakeShell shell;
    QStringList opened;
    void ReportError(const QString&, const QString&) override {}
};

// Every window of the receiver, each opened as the control opens it.
struct Rig
{
    // The clock starts at a fixed moment, so elapsed-time text is predictable. The host gets a
    // name and address for the forms to show.
    Rig() : clock(QDateTime(QDate(2026, 3, 9), QTime(12, 0, 0)))
    {
        listerra::ResetAlertSlots();
        host.email = QStringLiteral("ann@example.org");
        host.firstName = QStringLiteral("Ann");
        host.lastName = QStringLiteral("Lee");
    }
    ~Rig()
    {
        // Alerts go first and their slots are cleared, then the registration windows. Remaining
        // message boxes are closed and deferred deletions flushed, so widgets are gone before the
        // members they refer to.
        alerts.reset();
        listerra::ResetAlertSlots();
        ui.reset();
        listerra::CloseAllMessageBoxes();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    // Maps a data-row name to the window it opens, using the same call the control makes. An
    // unknown name returns null, so the test's `QVERIFY(w)` fails.
    QWidget* open(const QString& which)
    {
        if (which == QLatin1String("text alert")) {
            alerts->DisplayBCast(
                record(QStringLiteral("ALLTEXT"), QStringLiteral("http://example.org/more")));
            return alerts->textWindow(1);
        }
        if (which == QLatin1String("web alert")) {
            alerts->DisplayBCast(
                record(QStringLiteral("SENDWEB"), QStringLiteral("http://example.org/page")));
            return alerts->webWindow(1);
        }
        if (which == QLatin1String("message box")) {
            listerra::ShowMessageBox(clock, QStringLiteral("Y/N"), QStringLiteral("Question"),
                                     QStringLiteral("Register now?"));
            return listerra::CurrentMessageBox();
        }
        // Names beginning with "registration form" choose a panel by suffix. "registration form,
        // refused" shows the refusal text and administrator address, and a plain "registration
        // form" shows none of them.
        if (which.startsWith(QLatin1String("registration form"))) {
            ui->ShowRegisterForm();
            listerra::frmRegister* form = ui->registerForm();
            // The panels that slide in with the server's answer.
            if (which.endsWith(QLatin1String("registered")))
                form->showRegistered();
            else if (which.endsWith(QLatin1String("refused")))
                form->showRefused(QStringLiteral("Your e-mail address is not on the list."),
                                  QStringLiteral("admin@example.org"));
            else if (which.endsWith(QLatin1String("not sent")))
                form->showSendError(QStringLiteral("No route to the server."));
            return form;
        }
        if (which == QLatin1String("password prompt")) {
            ui->ShowPasswordPrompt();
            return ui->passwordForm();
        }
        if (which == QLatin1String("preferences")) {
            ui->ShowPreferencesWindow();
            return ui->preferencesWindow();
        }
        if (which == QLatin1String("control with inbox")) {
            // The surface gets the inbox's design size, converted from twips to pixels, so the
            // inbox lays out as designed.
            surface.resize(platform::twipsToPixels(listerra::InboxLayout::kDesignWidth),
                           platform::twipsToPixels(listerra::InboxLayout::kDesignHeight));
            inbox = std::make_unique<listerra::Inbox>(surface, clock, inboxHost);
            surface.show();
            return &surface;
        }
        return nullptr;
    }

    // Members initialise in declaration order. `clock`, `shell` and `host` come before `ui` and
    // `alerts`, whose initialisers take them.
    FakeClock clock;
    FakeShell shell;
    FakeRegistrationHost host;
    std::unique_ptr<listerra::RegistrationController> ui =
        std::make_unique<listerra::RegistrationController>(host);
    std::unique_ptr<AlertWindows> alerts = std::make_unique<AlertWindows>(clock, shell);
    InboxHostStub inboxHost;
    // `surface` is declared before `inbox`, so the inbox is destroyed first and never outlives the
    // widget it lays out on.
    QWidget surface;
    std::unique_ptr<listerra::Inbox> inbox;
};

// What assistive technology was told: each event's kind and object.
QList<QPair<QAccessible::Event, QObject*>>& told()
{
    // A function-local static: events pile up across tests until one calls `clear()`.
    static QList<QPair<QAccessible::Event, QObject*>> events;
    return events;
}

void recordEvent(QAccessibleEvent* event)
{
    told().append({event->type(), event->object()});
}

int alertsFor(QObject* window)
{
    int n = 0;
    for (const auto& e : told())
        n += e.first == QAccessible::Alert && e.second == window;
    return n;
}

} // namespace

class TestAccessibility : public QObject
{
    Q_OBJECT
private slots:
    void everyControlIsNamed_data();
    void everyControlIsNamed();
    void textsFitAndPicturesAreSharp_data();
    void textsFitAndPicturesAreSharp();
    void alertWindowsAreAnnounced_data();
    void alertWindowsAreAnnounced();
    void linksOpenFromTheKeyboard_data();
    void linksOpenFromTheKeyboard();
    void loggingStateIsAnnounced();
};

void TestAccessibility::everyControlIsNamed_data()
{
    QTest::addColumn<QString>("window");
    // Each row's name is also the string passed to `Rig::open`.
    for (const char* w :
         {"text alert", "web alert", "message box", "registration form",
          "registration form, registered", "registration form, refused",
          "registration form, not sent", "password prompt", "preferences", "control with inbox"})
        QTest::newRow(w) << QString::fromLatin1(w);
}

void TestAccessibility::everyControlIsNamed()
{
    QFETCH(QString, window);
    Rig rig;
    QPointer<QWidget> w = rig.open(window);
    QVERIFY(w);
    // Named controls, and the focus on no link when it opens.
    const QStringList problems = platform::testing::shownWindowProblems(w);
    QVERIFY2(problems.isEmpty(), qPrintable(problems.join(QStringLiteral("; "))));
    // A window is read as a window of some kind, not as a pane (the control
    // is a pane of its host's window).
    if (window != QLatin1String("control with inbox")) {
        const QAccessible::Role role = QAccessible::queryAccessibleInterface(w)->role();
        // On failure, the unexpected role is printed in hex.
        QVERIFY2(role == QAccessible::Window || role == QAccessible::Dialog ||
                     role == QAccessible::AlertMessage,
                 qPrintable(QString::number(int(role), 16)));
    }
}

void TestAccessibility::textsFitAndPicturesAreSharp_data()
{
    // The same rows as `everyControlIsNamed`, so every window is also checked at each scale.
    everyControlIsNamed_data();
}

// Run at 100 % and again with QT_SCALE_FACTOR at 1.5 and 2 (see CMakeLists.txt).
void TestAccessibility::textsFitAndPicturesAreSharp()
{
    QFETCH(QString, window);
    Rig rig;
    QPointer<QWidget> w = rig.open(window);
    QVERIFY(w);
    // The inbox gets one broadcast, so its grid has rows to measure.
    if (window == QLatin1String("control with inbox"))
        rig.inbox->AddBCastToGrid(
            record(QStringLiteral("ALLTEXT"), QStringLiteral("http://example.org/more")));
    const QStringList problems = platform::testing::shownWindowScaleProblems(w, window);
    QVERIFY2(problems.isEmpty(), qPrintable(problems.join(QStringLiteral("; "))));
}

void TestAccessibility::alertWindowsAreAnnounced_data()
{
    QTest::addColumn<QString>("window");
    QTest::newRow("text alert") << "text alert";
    QTest::newRow("web alert") << "web alert";
}

void TestAccessibility::alertWindowsAreAnnounced()
{
    QFETCH(QString, window);
    Rig rig;
    // The event list is cleared before the listener goes in, so counts start at zero. The scope
    // guard removes the listener even when a check returns early.
    told().clear();
    platform::setAccessibilityListener(recordEvent);
    auto restore = qScopeGuard([] { platform::setAccessibilityListener({}); });

    QPointer<QWidget> w = rig.open(window);
    QVERIFY(w);
    QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(w);
    QVERIFY(iface);
    QCOMPARE(iface->role(), QAccessible::AlertMessage);
    QCOMPARE(iface->text(QAccessible::Name), w->windowTitle());
    const QString said = iface->text(QAccessible::Description);
    QVERIFY2(said.contains(QLatin1String("HIGH")) && said.contains(QLatin1String("Fire drill")) &&
                 said.contains(QLatin1String("Facilities")),
             qPrintable(said));
    // Opening announces the window exactly once as an Alert.
    QCOMPARE(alertsFor(w), 1);
    // It opens with the focus away from its links: a key typed as it pops up
    // follows none.
    QVERIFY(QTest::qWaitForWindowActive(w));
    QVERIFY(QApplication::focusWidget());
    QVERIFY2(!qobject_cast<QLabel*>(QApplication::focusWidget()),
             qPrintable(QApplication::focusWidget()->objectName()));

    // The time since issue reads as a clock and tells each new second.
    auto* counter = w->findChild<NolTimeCountUp*>(QStringLiteral("NolTimeCountUp1"));
    QVERIFY(counter);
    QAccessibleInterface* clock = QAccessible::queryAccessibleInterface(counter);
    QCOMPARE(clock->role(), QAccessible::Clock);
    QCOMPARE(clock->text(QAccessible::Name), QStringLiteral("Time since issue"));
    QCOMPARE(clock->text(QAccessible::Value), counter->Text());
    QCOMPARE(clock->text(QAccessible::Description), QStringLiteral("00d 00h 00m 00s"));
    // Counts `ValueChanged` events sent for the counter, over everything recorded since the clear.
    const auto ticks = [&] {
        int n = 0;
        for (const auto& e : told())
            n += e.first == QAccessible::ValueChanged && e.second == counter;
        return n;
    };
    const int before = ticks();
    // One second of virtual time should cause one announcement and move the description from 00s
    // to 01s.
    rig.clock.advance(1000);
    QCOMPARE(ticks(), before + 1);
    QCOMPARE(clock->text(QAccessible::Description), QStringLiteral("00d 00h 00m 01s"));
    QCOMPARE(clock->text(QAccessible::Value), counter->Text());

    // The same window showing a further broadcast announces it again.
    w->close();
    // Showing a second broadcast of the same kind reuses the closed widget, which raises the Alert
    // count for it to 2.
    QCOMPARE(rig.open(window), w.data());
    QCOMPARE(alertsFor(w), 2);
}

void TestAccessibility::linksOpenFromTheKeyboard_data()
{
    QTest::addColumn<QString>("window");
    QTest::addColumn<QString>("link");
    QTest::addColumn<QString>("moreInfo"); // what the server sent as the link
    QTest::addColumn<QString>("opened");   // empty: nothing opens
    QTest::newRow("text alert, information link") << "text alert"
                                                  << "lblBCastHLink"
                                                  << "http://example.org/more"
                                                  << "http://example.org/more";
    QTest::newRow("text alert, unsafe information link") << "text alert"
                                                         << "lblBCastHLink"
                                                         << "file:///etc/passwd"
                                                         << "";
    QTest::newRow("text alert, e-mail") << "text alert"
                                        << "EmailBox"
                                        << "http://example.org/more"
                                        << "mailto:facilities@example.org";
    QTest::newRow("web alert, information link") << "web alert"
                                                 << "lblBCastHLink"
                                                 << "http://example.org/page"
                                                 << "http://example.org/page";
    QTest::newRow("inbox, e-mail") << "control with inbox"
                                   << "lblEmail"
                                   << "http://example.org/more"
                                   << "mailto:facilities@example.org";
}

void TestAccessibility::linksOpenFromTheKeyboard()
{
    QFETCH(QString, window);
    QFETCH(QString, link);
    QFETCH(QString, moreInfo);
    QFETCH(QString, opened);
    Rig rig;
    QPointer<QWidget> w;
    // The inbox is built through `open` before the row's link is added. The alerts are displayed
    // directly, because `open` would always pass its own link rather than the row's `moreInfo`.
    if (window == QLatin1String("control with inbox")) {
        w = rig.open(window);
        rig.inbox->AddBCastToGrid(record(QStringLiteral("ALLTEXT"), moreInfo));
    } else if (window == QLatin1String("text alert")) {
        rig.alerts->DisplayBCast(record(QStringLiteral("ALLTEXT"), moreInfo));
        w = rig.alerts->textWindow(1);
    } else {
        rig.alerts->DisplayBCast(record(QStringLiteral("SENDWEB"), moreInfo));
        w = rig.alerts->webWindow(1);
    }
    QVERIFY(w);
    w->show();
    QVERIFY(QTest::qWaitForWindowExposed(w));
    auto* label = w->findChild<QLabel*>(link);
    QVERIFY(label);
    QVERIFY(label->isVisible());
    // Reached with Tab, read as a link by its text.
    QVERIFY(label->focusPolicy() & Qt::TabFocus);
    QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(label);
    QCOMPARE(iface->role(), QAccessible::Link);
    QCOMPARE(iface->text(QAccessible::Name), label->text());

    // The inbox opens mail through its stub host. Alert windows use the Rig's shell.
    const auto openedNow = [&] {
        return window == QLatin1String("control with inbox") ? rig.inboxHost.opened
                                                             : rig.shell.opened;
    };
    label->setFocus();
    QTest::keyClick(label, Qt::Key_Return);
    // Return on the focused link opens the expected target exactly once. When `opened` is empty,
    // nothing is opened.
    QCOMPARE(openedNow(), opened.isEmpty() ? QStringList() : QStringList{opened});
    // The `QPointer` is null if the window was deleted, not just hidden.
    if (!w || !w->isVisible())
        return; // following the web page closes its window
    // The screen reader's own press does the same.
    iface = QAccessible::queryAccessibleInterface(label);
    QVERIFY(iface->actionInterface());
    iface->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    // A second activation doubles the record to two entries, or leaves it empty when nothing
    // should open.
    QCOMPARE(openedNow().size(), opened.isEmpty() ? 0 : 2);
}

void TestAccessibility::loggingStateIsAnnounced()
{
    // This uses the full control rig, not this file's `Rig`.
    rig::Rig r;
    r.startRegistered();
    QStringList said;
    // The listener goes in only after `GoNolCOM`, so only announcements caused by `LogOn` are
    // collected, each as "objectName=value".
    platform::setAccessibilityListener([&](QAccessibleEvent* event) {
        if (event->type() == QAccessible::ValueChanged)
            said << event->object()->objectName() + "=" +
                        static_cast<QAccessibleValueChangeEvent*>(event)->value().toString();
    });
    auto restore = qScopeGuard([] { platform::setAccessibilityListener({}); });
    r.control->LogOn();
    // `LogOn` should produce exactly one value announcement, from the logging label.
    QCOMPARE(said, QStringList{"lblLogging=Logging On ..."});
}

QTEST_MAIN(TestAccessibility)
#include "tst_accessibility.moc"
