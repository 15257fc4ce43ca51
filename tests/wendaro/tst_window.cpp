// wendaro's main window around the real Listerra control (the shared library).

#include "wendaro/wendarowindow.h"

#include "platform/inisettingsstore.h"
#include "platform/testing/fakeclock.h"
#include "platform/testing/faketcpsocket.h"
#include "platform/testing/memorysecretstore.h"
#include "platform/testing/memorysettingsstore.h"
#include "platform/tlscertificates.h"
#include "receiver/forms/alertslots.h"
#include "receiver/listerra.h"
#include "receiver/listerraservices.h"

#include <QAction>
#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QMenuBar>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalSpy>
#include <QStatusBar>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <memory>

namespace {

// A control whose local address is loopback: a log-on fails at once with
// "ERR : No Route To Network" instead of connecting.
Listerra* makeControl()
{
    // Only the local address is set here; every other service keeps whatever ListerraServices
    // holds by default, so this control reaches the same outside world the real program would.
    listerra::ListerraServices services;
    services.localAddress = [] { return QStringLiteral("127.0.0.1"); };
    // The caller takes the raw pointer and hands it to WendaroWindow, which, as layout checks,
    // becomes the control's parent.
    return new Listerra(std::move(services));
}

// The forms the control opens are windows of their own, not children of the main window, so they
// are found by object name among all top-level widgets; the first match wins.
QWidget* topLevel(const QString& objectName)
{
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (widget->objectName() == objectName)
            return widget;
    // Callers treat a null result as "the form was never opened".
    return nullptr;
}

// Test functions return without running an event loop, so any deleteLater queued by the close is
// carried out here, before the next case starts.
void closeTopLevel(const QString& objectName)
{
    if (QWidget* widget = topLevel(objectName))
        widget->close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// Returns an empty object both when the file cannot be opened and when its contents are not a JSON
// object, so a test that checks a key is absent passes in either case too.
QJsonObject readJson(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QJsonDocument::fromJson(file.readAll()).object();
}

} // namespace

// init gives every case a fresh temporary folder and a fresh window, and cleanup takes both down
// again.
class tst_Window : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void layout();
    void statusFollowsStateChanged_data();
    void statusFollowsStateChanged();
    void startLogsOnAndShowsTheFailure();
    void newControlWithoutBag();
    void propertiesRoundTrip();
    void unreadableBagStartsNew();
    void unwritableBag();
    void shutMeDownCloses();
    void setMeForeGroundBringsBack();
    void menuLogOn();
    void menuOpensForms_data();
    void menuOpensForms();
    void menuQuitCloses();
    void menuStartAtLogIn();
    void menuStartAtLogInFails();
    void menuUseTls();
    void menuTrustChangedCertificate();
    void quitDuringConnectionWait();

private:
    // The bag lies in the same temporary folder that init makes XDG_CONFIG_HOME, so settings,
    // autostart entry and bag of one case share a folder.
    QString bagPath() const { return m_dir->filePath(QStringLiteral("wendaro.bag.json")); }

    // Declared before m_window but reset after it in cleanup, so the window never outlives the
    // folder its bag path points into.
    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<wendaro::WendaroWindow> m_window;
};

void tst_Window::initTestCase()
{
    // The control's settings and keyring stay private to the test.
    qputenv("DBUS_SESSION_BUS_ADDRESS", "disabled:");
}

void tst_Window::init()
{
    // A new folder for each case, so nothing stored by one case is seen by the next.
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    // Set before the window is built, so everything the window and control place under the
    // configuration folder lands in this case's folder; menuStartAtLogIn relies on that for the
    // autostart entry.
    qputenv("XDG_CONFIG_HOME", m_dir->path().toLocal8Bit());
    // Each case is a fresh run of the host: a window closed by an earlier
    // case stopped the session, which stays stopped for the process.
    listerra::ResetAlertSlots();
    // Built last, after the environment and the alert slots are in place for this case.
    m_window = std::make_unique<wendaro::WendaroWindow>(makeControl(), bagPath());
}

void tst_Window::cleanup()
{
    // The forms are top-level windows that would otherwise stay open into the next case;
    // menuOpensForms starts by checking that its form is not visible.
    for (const char* form : {"frmRegister", "frmPreferences", "frmPassword"})
        closeTopLevel(QString::fromLatin1(form));
    // The window goes first, then its folder.
    m_window.reset();
    m_dir.reset();
}

void tst_Window::layout()
{
    wendaro::WendaroWindow& w = *m_window;
    QCOMPARE(w.windowTitle(), QStringLiteral("Wendaro"));
    // The control itself fills the window, with no container around it.
    QCOMPARE(w.centralWidget(), w.control());
    QVERIFY(w.control()->parent() == &w);

    // Exactly one top-level menu; every command sits in its submenu, and separators are skipped
    // when the texts are compared.
    QList<QAction*> actions = w.menuBar()->actions();
    QCOMPARE(actions.size(), 1);
    QStringList texts;
    for (QAction* action : actions.first()->menu()->actions())
        if (!action->isSeparator())
            texts << action->text();
    const QStringList expected = {"&Log On",
                                  "&Register...",
                                  "&Preferences...",
                                  "&Tray Click",
                                  "&Start at log-in",
                                  "&Use TLS",
                                  "Trust the Server's New &Certificate...",
                                  "&Quit"};
    QCOMPARE(texts, expected);
    // Other cases find the actions by these object names, so the names are part of what is checked
    // here.
    auto* quit = w.findChild<QAction*>(QStringLiteral("mnuQuit"));
    QVERIFY(quit);
    QCOMPARE(quit->shortcut(), QKeySequence(QKeySequence::Quit));

    // The state label is found inside the status bar, not elsewhere in the window.
    auto* state = w.statusBar()->findChild<QLabel*>(QStringLiteral("lblState"));
    QVERIFY(state);
    QCOMPARE(state->text(), QStringLiteral("Logging")); // a new control reads Logging
}

// One row per published presence value: 0 Logging, 1 Online, 2 OFFLINE.
void tst_Window::statusFollowsStateChanged_data()
{
    QTest::addColumn<int>("state");
    QTest::addColumn<QString>("shown");
    QTest::newRow("Logging") << 0 << "Logging";
    QTest::newRow("Online") << 1 << "Online";
    QTest::newRow("OFFLINE") << 2 << "OFFLINE";
}

void tst_Window::statusFollowsStateChanged()
{
    QFETCH(int, state);
    QFETCH(QString, shown);
    // Forcing Online first puts the label in a known state other than the initial Logging, so the
    // Logging row proves the label goes back; for the Online row the second signal repeats the
    // same value and the label must stay.
    emit m_window->control()->StateChanged(Listerra::Online);
    QCOMPARE(m_window->shownState(), QStringLiteral("Online"));
    // The row's int is cast to the enum, so row OFFLINE emits Presence(2) and expects "OFFLINE".
    emit m_window->control()->StateChanged(Listerra::Presence(state));
    QCOMPARE(m_window->shownState(), shown);
    // The static mapping must agree with what the label shows for the same number.
    QCOMPARE(wendaro::WendaroWindow::stateText(state), shown);
    // A value the control does not publish shows as its number.
    QCOMPARE(wendaro::WendaroWindow::stateText(5), QStringLiteral("5"));
}

void tst_Window::startLogsOnAndShowsTheFailure()
{
    // A registered user with a stored server.
    platform::IniSettingsStore settings(m_dir->path());
    // Written into the folder init made XDG_CONFIG_HOME, where the control looks for its settings.
    settings.write("TarvoPVT", "Settings", "Registered", "True");
    settings.write("TarvoPVT", "Settings", "GLOBAL_NOLVARTCP",
                   "GLOBAL_NOLVARTCP|1|1|127.0.0.1|1961|||\n");

    // The spies are attached before start because the whole log-on attempt, both signals included,
    // happens inside the start call; the counts are read straight after without waiting.
    QSignalSpy states(m_window->control(), &Listerra::StateChanged);
    QSignalSpy errors(m_window->control(), &Listerra::LogOnError);
    m_window->show();
    m_window->start();

    // Exactly two changes: Logging when the attempt begins, then OFFLINE when the loopback address
    // is refused.
    QCOMPARE(states.size(), 2);
    QCOMPARE(states.at(0).at(0).value<Listerra::Presence>(), Listerra::Logging);
    QCOMPARE(states.at(1).at(0).value<Listerra::Presence>(), Listerra::OFFLINE);
    QCOMPARE(errors.size(), 1);
    QCOMPARE(errors.at(0).at(0).toString(), QStringLiteral("ERR : No Route To Network"));
    QCOMPARE(m_window->shownState(), QStringLiteral("OFFLINE"));
    // The status bar shows the control's error text after the prefix "Unable to log on: ".
    QCOMPARE(m_window->statusBar()->currentMessage(),
             QStringLiteral("Unable to log on: ERR : No Route To Network"));

    // A successful log-on clears the message.
    emit m_window->control()->RcvdLogonResponse(Listerra::Nol_Success, Listerra::Nol_OK_For_LogOn);
    // An empty current message means the status bar holds no temporary message any more.
    QCOMPARE(m_window->statusBar()->currentMessage(), QString());
}

void tst_Window::newControlWithoutBag()
{
    QVERIFY(!QFile::exists(bagPath()));
    m_window->control()->setMyFirstName(QStringLiteral("stale"));
    // A missing bag is not an error: restoring succeeds and puts every property back to its
    // default, which clears the "stale" name set just before.
    QVERIFY(m_window->restoreProperties());
    Listerra& c = *m_window->control();
    QCOMPARE(c.MyFirstName(), QString());
    // The daemon port default is the string "1024", not a number.
    QCOMPARE(c.MyDaemonPort(), QStringLiteral("1024"));
    QCOMPARE(c.DisplayStyle(), Listerra::WithGrid);
    QCOMPARE(c.State(), Listerra::Logging);
}

void tst_Window::propertiesRoundTrip()
{
    Listerra& c = *m_window->control();
    // Restored first so the case starts from defaults even without a bag.
    QVERIFY(m_window->restoreProperties());
    c.setDisplayStyle(Listerra::NoGrid);
    c.setMyFirstName(QStringLiteral("Ann"));
    c.setAppPath(QStringLiteral("/opt/wendaro/"));
    c.setNolServerIPAddress(QStringLiteral("192.0.2.7"));
    c.setState(Listerra::OFFLINE);
    // Set so the checks below can prove it is never written to the bag.
    c.setMyPassword(QStringLiteral("secret"));

    m_window->show();
    // Closing the window is what saves; close returns true because the close is accepted.
    QVERIFY(m_window->close()); // saves on the way out
    QVERIFY(QFile::exists(bagPath()));
    // Masking with the group and other read bits must leave nothing: the bag is readable by its
    // owner only.
    QCOMPARE(QFile::permissions(bagPath()) & (QFile::ReadGroup | QFile::ReadOther),
             QFile::Permissions());

    const QJsonObject saved = readJson(bagPath());
    // NoGrid is stored as 1; the -1 fallback makes a missing key fail instead of reading as 0.
    QCOMPARE(saved.value("DisplayStyle").toInt(-1), 1);
    QCOMPARE(saved.value("MyFirstName").toString(), QStringLiteral("Ann"));
    QCOMPARE(saved.value("AppPath").toString(), QStringLiteral("/opt/wendaro/"));
    // The state is kept as the string "2", the number of OFFLINE, not as a JSON number.
    QCOMPARE(saved.value("State").toString(), QStringLiteral("2"));
    QVERIFY(!saved.contains("MyDaemonPort")); // equal to its default
    QVERIFY(!saved.contains("MyPassword"));   // never in the bag

    // The next run restores them.
    m_window = std::make_unique<wendaro::WendaroWindow>(makeControl(), bagPath());
    // The new window reads the bag written by the close above.
    QVERIFY(m_window->restoreProperties());
    Listerra& r = *m_window->control();
    QCOMPARE(r.DisplayStyle(), Listerra::NoGrid);
    QCOMPARE(r.MyFirstName(), QStringLiteral("Ann"));
    QCOMPARE(r.AppPath(), QStringLiteral("/opt/wendaro/"));
    QCOMPARE(r.NolServerIPAddress(), QStringLiteral("192.0.2.7"));
    QCOMPARE(r.MyDaemonPort(), QStringLiteral("1024"));
    // The password comes back empty because it was never saved.
    QCOMPARE(r.MyPassword(), QString());
    QCOMPARE(r.State(), Listerra::OFFLINE);
    // Restoring State also updates the status label, not just the property.
    QCOMPARE(m_window->shownState(), QStringLiteral("OFFLINE"));
}

void tst_Window::unreadableBagStartsNew()
{
    QFile file(bagPath());
    QVERIFY(file.open(QIODevice::WriteOnly));
    // Text that does not parse as JSON.
    file.write("{ not json");
    file.close();

    m_window->control()->setMyFirstName(QStringLiteral("stale"));
    // The failure is reported through the return value and lastError, yet the properties are still
    // reset to defaults, as the two checks below show.
    QVERIFY(!m_window->restoreProperties());
    QVERIFY(!m_window->lastError().isEmpty());
    QCOMPARE(m_window->control()->MyFirstName(), QString());
    QCOMPARE(m_window->control()->MyDaemonPort(), QStringLiteral("1024"));
}

void tst_Window::unwritableBag()
{
    // The bag's folder is a file: saving fails and says why.
    const QString blocker = m_dir->filePath(QStringLiteral("blocker"));
    QFile file(blocker);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.close();
    // A separate window on the stack, so m_window and its bag path stay untouched; the bag's
    // parent path is an existing regular file, so no folder can be made there.
    wendaro::WendaroWindow window(makeControl(), blocker + QStringLiteral("/wendaro.bag.json"));
    QVERIFY(!window.saveProperties());
    QVERIFY(!window.lastError().isEmpty());
}

void tst_Window::shutMeDownCloses()
{
    m_window->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
    // Changed just before shutting down, so the bag read below shows the save happened during this
    // close.
    m_window->control()->setMyFirstName(QStringLiteral("Bo"));

    // The method of the control, invoked by name as a host would.
    QVERIFY(QMetaObject::invokeMethod(m_window->control(), "ShutMeDown"));
    // Closed once the control's own handling is over.
    QVERIFY(m_window->isVisible());
    // The close is queued rather than done inside ShutMeDown, so the test lets the event loop run
    // until the window is hidden.
    QTRY_VERIFY(!m_window->isVisible());
    QCOMPARE(readJson(bagPath()).value("MyFirstName").toString(), QStringLiteral("Bo"));
}

void tst_Window::setMeForeGroundBringsBack()
{
    m_window->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
    // Hidden: the signal must show the window again.
    m_window->hide();
    emit m_window->control()->SetMeForeGround();
    QVERIFY(m_window->isVisible());

    // Minimised: the signal must also restore it from the minimised state.
    m_window->showMinimized();
    emit m_window->control()->SetMeForeGround();
    QVERIFY(m_window->isVisible());
    QVERIFY(!(m_window->windowState() & Qt::WindowMinimized));

    // A maximised window stays maximised.
    m_window->showMaximized();
    // Bringing a maximised window forward must not turn it back to normal size.
    emit m_window->control()->SetMeForeGround();
    QVERIFY(m_window->windowState() & Qt::WindowMaximized);
}

void tst_Window::menuLogOn()
{
    // Not registered: the log-on opens the registration form.
    QSignalSpy states(m_window->control(), &Listerra::StateChanged);
    // Fresh settings hold no "Registered" entry, so the control takes the unregistered path.
    m_window->findChild<QAction*>(QStringLiteral("mnuLogOn"))->trigger();
    // One change only, to Logging: the registration path does not end in OFFLINE the way a failed
    // connection does.
    QCOMPARE(states.size(), 1);
    QCOMPARE(states.at(0).at(0).value<Listerra::Presence>(), Listerra::Logging);
    QCOMPARE(m_window->shownState(), QStringLiteral("Logging"));
    // The form is a top-level window of its own, found by object name.
    QWidget* form = topLevel(QStringLiteral("frmRegister"));
    QVERIFY(form);
    QVERIFY(form->isVisible());
}

void tst_Window::menuStartAtLogIn()
{
    auto* action = m_window->findChild<QAction*>(QStringLiteral("mnuStartAtLogIn"));
    QVERIFY(action);
    QVERIFY(action->isCheckable());
    // Unchecked at first, because no autostart entry exists in the fresh folder.
    QVERIFY(!action->isChecked());
    // The entry path follows XDG_CONFIG_HOME, which init pointed at this case's folder.
    const QString entry = m_dir->filePath(QStringLiteral("autostart/org.nolvar.Wendaro.desktop"));
    QCOMPARE(m_window->autostart().entryPath(), entry);

    // Checking the action writes the entry file at once.
    action->trigger();
    QVERIFY(action->isChecked());
    QVERIFY(QFileInfo::exists(entry));
    QCOMPARE(m_window->statusBar()->currentMessage(),
             QStringLiteral("Wendaro will start when you log in."));

    // The next run finds the choice in place.
    m_window.reset();
    // The new window takes its checked state from the entry file, with no bag restored.
    m_window = std::make_unique<wendaro::WendaroWindow>(makeControl(), bagPath());
    action = m_window->findChild<QAction*>(QStringLiteral("mnuStartAtLogIn"));
    QVERIFY(action->isChecked());

    // Unchecking removes the file again.
    action->trigger();
    QVERIFY(!action->isChecked());
    QVERIFY(!QFileInfo::exists(entry));
    QCOMPARE(m_window->statusBar()->currentMessage(),
             QStringLiteral("Wendaro will no longer start when you log in."));
}

void tst_Window::menuStartAtLogInFails()
{
    // A file where the autostart folder belongs: the entry cannot be written.
    QFile blocker(m_dir->filePath(QStringLiteral("autostart")));
    // A regular file named autostart stands where the folder would have to be created.
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    blocker.close();

    auto* action = m_window->findChild<QAction*>(QStringLiteral("mnuStartAtLogIn"));
    action->trigger();
    // On failure the action falls back to unchecked, so the menu never shows a choice that was not
    // carried out.
    QVERIFY(!action->isChecked());
    QVERIFY(m_window->statusBar()->currentMessage().startsWith(
        QStringLiteral("Cannot set Wendaro to start at log-in: ")));
    QVERIFY(m_window->statusBar()->currentMessage().endsWith(
        QStringLiteral("Check that you may write to the folder, then try again.")));
}

void tst_Window::menuUseTls()
{
    auto* action = m_window->findChild<QAction*>(QStringLiteral("mnuUseTLS"));
    QVERIFY(action);
    QVERIFY(action->isCheckable());
    // Restored first so the action and the property both start from the default, off.
    QVERIFY(m_window->restoreProperties());
    QVERIFY(!action->isChecked());
    QVERIFY(!m_window->control()->UseTLS());

    // Reached by keyboard: a mnemonic of its own in the menu.
    int sameKey = 0;
    // Counts actions whose text holds the mnemonic "&U" in either case; exactly one means Alt+U
    // reaches only Use TLS.
    for (QAction* other : m_window->menuBar()->actions().first()->menu()->actions())
        if (other->text().contains(QLatin1String("&U"), Qt::CaseInsensitive))
            ++sameKey;
    QCOMPARE(sameKey, 1);

    // The menu sets the control's property and keeps it at once.
    action->trigger();
    QVERIFY(action->isChecked());
    QVERIFY(m_window->control()->UseTLS());
    QCOMPARE(readJson(bagPath()).value("UseTLS").toBool(false), true);
    QVERIFY(m_window->statusBar()->currentMessage().startsWith(QStringLiteral("TLS on")));

    // The next run restores it, and the menu shows it; a change of the
    // property from elsewhere (the command line) shows too.
    m_window = std::make_unique<wendaro::WendaroWindow>(makeControl(), bagPath());
    action = m_window->findChild<QAction*>(QStringLiteral("mnuUseTLS"));
    // Before restoring, the new window's action is unchecked: the action follows the control's
    // property, not the bag file.
    QVERIFY(!action->isChecked());
    QVERIFY(m_window->restoreProperties());
    QVERIFY(action->isChecked());
    // Changing the property from code unticks the action as well.
    m_window->control()->setUseTLS(false);
    QVERIFY(!action->isChecked());

    action->trigger();
    // Two triggers turn TLS on and back off; the final save must leave the key out, since off is
    // the default.
    action->trigger();
    QVERIFY(!m_window->control()->UseTLS());
    QVERIFY(!readJson(bagPath()).contains("UseTLS")); // off is the default: left out
    QVERIFY(m_window->statusBar()->currentMessage().contains(QStringLiteral("in clear")));
}

void tst_Window::menuOpensForms_data()
{
    // Each row pairs a menu action's object name with the object name of the form it opens.
    QTest::addColumn<QString>("action");
    QTest::addColumn<QString>("form");
    QTest::newRow("Register") << "mnuRegister"
                              << "frmRegister";
    QTest::newRow("Preferences") << "mnuPreferences"
                                 << "frmPreferences";
}

void tst_Window::menuOpensForms()
{
    QFETCH(QString, action);
    QFETCH(QString, form);
    // The form may be missing altogether or left hidden by an earlier case; either way it must not
    // already be visible.
    QVERIFY(!topLevel(form) || !topLevel(form)->isVisible());
    m_window->findChild<QAction*>(action)->trigger();
    QWidget* shown = topLevel(form);
    QVERIFY(shown);
    QVERIFY(shown->isVisible());
}

void tst_Window::menuQuitCloses()
{
    m_window->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
    // Quit closes the window and, as the check below shows, saves the bag on the way.
    m_window->findChild<QAction*>(QStringLiteral("mnuQuit"))->trigger();
    QVERIFY(!m_window->isVisible());
    QVERIFY(QFile::exists(bagPath()));
}

void tst_Window::quitDuringConnectionWait()
{
    // A port where nothing listens: the connection wait would last 18 s.
    quint16 port = 0;
    {
        // The system picks a free port, which is released when the probe is destroyed at the
        // closing brace, leaving a port with nothing listening.
        QTcpServer probe;
        QVERIFY(probe.listen(QHostAddress::LocalHost));
        port = probe.serverPort();
    }
    platform::IniSettingsStore settings(m_dir->path());
    settings.write("TarvoPVT", "Settings", "Registered", "True");
    settings.write("TarvoPVT", "Settings", "GLOBAL_NOLVARTCP",
                   QStringLiteral("GLOBAL_NOLVARTCP|1|1|127.0.0.1|%1|||\n").arg(port));

    // A non-loopback local address, so the control really tries to connect instead of refusing at
    // once.
    listerra::ListerraServices services;
    services.localAddress = [] { return QStringLiteral("192.0.2.10"); };
    m_window =
        std::make_unique<wendaro::WendaroWindow>(new Listerra(std::move(services)), bagPath());
    m_window->show();
    QSignalSpy errors(m_window->control(), &Listerra::LogOnError);

    // Quit while the control waits for the connection: the wait gives up.
    QTimer::singleShot(100, m_window.get(), [this] {
        m_window->findChild<QAction*>(QStringLiteral("mnuQuit"))->trigger();
    });
    QElapsedTimer elapsed;
    elapsed.start();
    m_window->start();
    // Well under the 18 s the connection wait would take on its own.
    QVERIFY2(elapsed.elapsed() < 5000, QByteArray::number(elapsed.elapsed()));
    QVERIFY(!m_window->isVisible());
    QVERIFY(QFile::exists(bagPath()));
    QCOMPARE(errors.size(), 1);
    // Quitting ends the wait as a time-out, reported once.
    QCOMPARE(errors.at(0).at(0).toString(), QStringLiteral("ERR : Connection Timed Out"));
}

// QTEST_MAIN creates a QApplication here, which the widgets need.
QTEST_MAIN(tst_Window)
#include "tst_window.moc"

// After the control refused a changed certificate, the menu offers to trust
// it; the question shows the new fingerprint, No is its default, and Yes
// keeps it and logs on again, which then goes through.
void tst_Window::menuTrustChangedCertificate()
{
    // Everything the control uses comes from in-memory fakes, so no real clock, file, keyring or
    // network is touched.
    auto clock = std::make_shared<platform::testing::FakeClock>();
    auto settings = std::make_shared<platform::testing::MemorySettingsStore>();
    auto secrets = std::make_shared<platform::testing::MemorySecretStore>();
    // The fake socket is given the same fake clock the control uses.
    auto socket = std::make_shared<platform::testing::FakeTcpSocket>(clock.get());
    listerra::ListerraServices services;
    services.clock = clock;
    services.settings = settings;
    services.secrets = secrets;
    services.socket = socket;
    services.localAddress = [] { return QStringLiteral("10.1.2.3"); };
    m_window =
        std::make_unique<wendaro::WendaroWindow>(new Listerra(std::move(services)), bagPath());
    Listerra* control = m_window->control();
    auto* action = m_window->findChild<QAction*>(QStringLiteral("mnuTrustCertificate"));
    QVERIFY(action);
    // Disabled until the control has refused a changed certificate.
    QVERIFY(!action->isEnabled());

    const QString app = QStringLiteral("TarvoPVT");
    const QString section = QStringLiteral("Settings");
    // The stored fingerprint is kept under a key that ends with the server's host name from the
    // server record below.
    const QString key = QStringLiteral("TLS Fingerprint srv.example");
    const QByteArray der = QByteArrayLiteral("the server's new certificate");
    const QString fingerprint = platform::certificateFingerprint(der);
    settings->write(app, section, QStringLiteral("Registered"), QStringLiteral("True"));
    settings->write(app, section, QStringLiteral("Email Address"),
                    QStringLiteral("ann@example.org"));
    secrets->writeSecret(app, QStringLiteral("SUPswd"), QStringLiteral("Secret1"));
    settings->write(app, section, QStringLiteral("GLOBAL_NOLVARTCP"),
                    QStringLiteral("GLOBAL_NOLVARTCP|1|1|srv.example|1962|||\n"));
    // The stored fingerprint comes from different bytes than the certificate the server will
    // present, so the two cannot match.
    settings->write(app, section, key, platform::certificateFingerprint(QByteArray("old one")));
    control->setUseTLS(true);
    control->GoNolCOM();
    socket->setServerCertificate(der, false);
    control->LogOn();
    // Nothing was sent: the log-on stopped at the certificate check, before any LOGON line.
    QVERIFY(socket->sentBytes().isEmpty());
    // The refusal is what enables the menu command.
    QVERIFY(action->isEnabled());

    // No is answered first, then Yes, in the same case.
    for (const bool yes : {false, true}) {
        action->trigger();
        auto* box = m_window->findChild<QMessageBox*>(QStringLiteral("boxTrustCertificate"));
        QVERIFY(box);
        QVERIFY(box->isVisible());
        QVERIFY(box->text().contains(fingerprint));
        QCOMPARE(box->defaultButton(), box->button(QMessageBox::No));
        box->button(yes ? QMessageBox::Yes : QMessageBox::No)->click();
        // Any box queued for deletion by its click is gone before the next round looks one up by
        // name.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        if (!yes) {
            // Answering No keeps the old fingerprint and sends nothing.
            QCOMPARE(settings->read(app, section, key),
                     platform::certificateFingerprint(QByteArray("old one")));
            QVERIFY(socket->sentBytes().isEmpty());
            QVERIFY(action->isEnabled());
        }
    }
    // Answering Yes stores the fingerprint of the new certificate.
    QCOMPARE(settings->read(app, section, key), fingerprint);
    QVERIFY(!action->isEnabled());
    // The repeated log-on gets through this time, and its first line sent is a LOGON.
    QVERIFY(socket->sentLines().first().startsWith(QStringLiteral("LOGON|")));
    // The new certificate is now accepted because it matches the stored fingerprint.
    QCOMPARE(socket->tlsPeer().verdict, platform::TlsPeer::Verdict::Pinned);
}
