// The tray icon logic: the pending queue and its text form, the blinking,
// the tray click, the alert sound, and the icon on QSystemTrayIcon.

#include "receiver/tray/hostwindow.h"
#include "receiver/tray/qttraybackend.h"
#include "receiver/tray/traycontroller.h"
#include "receiver/traybackend.h"

#include "platform/testing/fakeclock.h"
#include "platform/testing/fakesoundplayer.h"

#include <QApplication>
#include <QFile>
#include <QSignalSpy>
#include <QSystemTrayIcon>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using listerra::FakeHostWindow;
using listerra::RecordingTrayBackend;
using listerra::TrayController;
using listerra::TrayImage;
using platform::testing::FakeClock;
using platform::testing::FakeSoundPlayer;

namespace {

// Separates the count and each record in the text form that Tag() returns.
const QChar kSep(127);

// Builds a distinct record for each n, with the number and subject carrying it; each record ends
// in a newline, which Tag keeps.
QString rec(int n)
{
    return QStringLiteral("NOL_BCAST|%1|MEDIUM|TEXT|00:00:00:00|Subject %1|From|a@b.c|Body|||||"
                          "|01/15/26 09:30:00|||\n")
        .arg(n);
}

// tray is declared last, so every member its constructor takes by reference, or its lambdas read
// through this, already exists when it is built. The display callback records each record shown
// and returns onDisplay's verdict, true when none is set; false means the record was refused. The
// second callback reports whether the control is online.
struct Fixture
{
    Fixture()
        : tray(
              clock, backend, host, sound,
              [this](const listerra::Broadcast& b) {
                  const QString r = b.record();
                  shown << r;
                  if (onDisplay)
                      return onDisplay(r);
                  return true;
              },
              [this] { return online; })
    {
    }
    FakeClock clock;
    RecordingTrayBackend backend;
    FakeHostWindow host;
    FakeSoundPlayer sound;
    QStringList shown;
    std::function<bool(const QString&)> onDisplay;
    bool online = true;
    TrayController tray;
};

// The pictures set on the backend, in order, ignoring its other calls.
QList<TrayImage> images(const RecordingTrayBackend& b)
{
    QList<TrayImage> out;
    for (const auto& c : b.calls)
        if (c.kind == RecordingTrayBackend::Call::Image)
            out << c.image;
    return out;
}

} // namespace

class TestTrayController : public QObject
{
    Q_OBJECT
private slots:
    void queueTextForm();
    void clickShowsWaitingInOrder_data();
    void clickShowsWaitingInOrder();
    void clickWithNothingWaiting_data();
    void clickWithNothingWaiting();
    void blinksOnlyWhileHostIsHiddenOrMinimised();
    void moreThan999Waiting();
    void recordArrivingDuringClickWaitsForNextClick();
    void refusedRecordStaysQueued();
    void clickDuringClickIsDropped();
    void controllerGoneDuringClick();
    void iconClickReachesTrayClick();
    void playSound_data();
    void playSound();
    void trayImageAndTip();
    void qtBackendPictures();
    void qtBackendTipAtOnce();
    void onlyTheTwoButtonsClick_data();
    void onlyTheTwoButtonsClick();
    void tipIsCutToWhatTheTrayShows_data();
    void tipIsCutToWhatTheTrayShows();
};

// Tag is empty with nothing queued; otherwise it is the count, a separator, and each record
// followed by a separator. The first queued record starts the 500 ms blink timer.
void TestTrayController::queueTextForm()
{
    Fixture f;
    QCOMPARE(f.tray.Tag(), QString());
    QVERIFY(!f.tray.tmrPendMsg().isEnabled());
    f.tray.QueuePendingMessage(rec(1));
    QCOMPARE(f.tray.Tag(), QStringLiteral("1") + kSep + rec(1) + kSep);
    f.tray.QueuePendingMessage(rec(2));
    f.tray.QueuePendingMessage(rec(3));
    QCOMPARE(f.tray.Tag(),
             QStringLiteral("3") + kSep + rec(1) + kSep + rec(2) + kSep + rec(3) + kSep);
    QCOMPARE(f.tray.pendingCount(), 3);
    QVERIFY(f.tray.tmrPendMsg().isEnabled());
    QCOMPARE(f.tray.tmrPendMsg().interval(), 500);
}

void TestTrayController::clickShowsWaitingInOrder_data()
{
    QTest::addColumn<bool>("online");
    QTest::addColumn<int>("restored");
    QTest::newRow("Online") << true << int(TrayImage::imgOnline);
    QTest::newRow("Logging or OFFLINE") << false << int(TrayImage::imgOffline);
}

void TestTrayController::clickShowsWaitingInOrder()
{
    QFETCH(bool, online);
    QFETCH(int, restored);
    Fixture f;
    f.online = online;
    f.host.visible = false;
    for (int i = 1; i <= 3; ++i)
        f.tray.QueuePendingMessage(rec(i));
    // With the host hidden, 1000 ms is two 500 ms ticks, giving frames imgB1 then imgB2.
    f.clock.advance(1000);
    QCOMPARE(images(f.backend), (QList<TrayImage>{TrayImage::imgB1, TrayImage::imgB2}));

    f.tray.TrayClick(true); // a right click acts like a left one
    QCOMPARE(f.shown, (QStringList{rec(1), rec(2), rec(3)}));
    // One click shows every waiting record in queue order and empties the queue.
    QCOMPARE(f.tray.Tag(), QString());
    QVERIFY(!f.host.visible); // the records were shown, the host window left alone
    f.backend.calls.clear();
    // The next tick puts back the picture chosen by the online callback and stops the timer, after
    // which no further pictures are set.
    f.clock.advance(500);
    QCOMPARE(images(f.backend), QList<TrayImage>{TrayImage(restored)});
    QVERIFY(!f.tray.tmrPendMsg().isEnabled());
    f.clock.advance(5000);
    QCOMPARE(images(f.backend).size(), 1);
}

void TestTrayController::clickWithNothingWaiting_data()
{
    QTest::addColumn<bool>("rightButton");
    QTest::newRow("left") << false;
    QTest::newRow("right") << true;
}

// With nothing waiting the click toggles the host window. The host starts shown, so the first
// click hides it and the second shows it maximised and emits SetMeForeGround once.
void TestTrayController::clickWithNothingWaiting()
{
    QFETCH(bool, rightButton);
    Fixture f;
    QSignalSpy foreground(&f.tray, &TrayController::SetMeForeGround);
    f.tray.TrayClick(rightButton);
    QVERIFY(!f.host.visible);
    QCOMPARE(foreground.count(), 0);
    f.tray.TrayClick(rightButton);
    QVERIFY(f.host.visible);
    QVERIFY(f.host.maximized);
    QCOMPARE(foreground.count(), 1);
    QVERIFY(f.shown.isEmpty());

    // A minimised window counts as visible: the click hides it.
    f.host.minimized = true;
    f.tray.TrayClick(rightButton);
    QVERIFY(!f.host.visible);

    // Without a host window the click changes nothing.
    f.host.present = false;
    f.tray.TrayClick(rightButton);
    QCOMPARE(foreground.count(), 1);
}

void TestTrayController::blinksOnlyWhileHostIsHiddenOrMinimised()
{
    Fixture f;
    f.tray.QueuePendingMessage(rec(1));
    // While the host shows, the timer runs but sets no pictures.
    f.clock.advance(2000);
    QVERIFY(images(f.backend).isEmpty()); // host window shows: no blinking
    QVERIFY(f.tray.tmrPendMsg().isEnabled());

    f.host.minimized = true;
    // 1500 ms minimised is three ticks: imgB1, imgB2, imgB1.
    f.clock.advance(1500);
    QCOMPARE(images(f.backend),
             (QList<TrayImage>{TrayImage::imgB1, TrayImage::imgB2, TrayImage::imgB1}));

    f.host.minimized = false; // pauses on the current frame
    // Shown again for 1500 ms: no frames, and the count stays at three.
    f.clock.advance(1500);
    QCOMPARE(images(f.backend).size(), 3);

    f.host.visible = false;
    // Hidden again, one tick continues from the paused frame with imgB2.
    f.clock.advance(500);
    QCOMPARE(images(f.backend).last(), TrayImage::imgB2);

    // A host window that cannot be asked counts as shown.
    f.host.present = false;
    // With no host, 1500 ms adds no frame, so the count stays at four.
    f.clock.advance(1500);
    QCOMPARE(images(f.backend).size(), 4);
}

// The count in Tag is written in full past 999, here "1500". There is one separator per record
// plus the one after the count, so 1501 in all, and one click shows all 1500 records.
void TestTrayController::moreThan999Waiting()
{
    Fixture f;
    f.host.visible = false;
    const int n = 1500;
    for (int i = 1; i <= n; ++i)
        f.tray.QueuePendingMessage(rec(i));
    QVERIFY(f.tray.Tag().startsWith(QStringLiteral("1500") + kSep + rec(1) + kSep));
    QVERIFY(f.tray.Tag().endsWith(rec(n) + kSep));
    QCOMPARE(f.tray.Tag().count(kSep), n + 1);
    f.tray.TrayClick(false);
    QCOMPARE(f.shown.size(), n);
    QCOMPARE(f.shown.first(), rec(1));
    QCOMPARE(f.shown.last(), rec(n));
    QCOMPARE(f.tray.pendingCount(), 0);
}

// rec(3) is queued while the click shows rec(1), but the click shows only what was waiting when it
// began. rec(3) therefore stays queued with count 1 and the timer still on, and the next click
// shows it.
void TestTrayController::recordArrivingDuringClickWaitsForNextClick()
{
    Fixture f;
    f.host.visible = false;
    f.tray.QueuePendingMessage(rec(1));
    f.tray.QueuePendingMessage(rec(2));
    f.onDisplay = [&](const QString& r) {
        if (r == rec(1))
            f.tray.QueuePendingMessage(rec(3)); // arrives while the click shows them
        return true;
    };
    f.tray.TrayClick(false);
    QCOMPARE(f.shown, (QStringList{rec(1), rec(2)}));
    QCOMPARE(f.tray.Tag(), QStringLiteral("1") + kSep + rec(3) + kSep);
    QVERIFY(f.tray.tmrPendMsg().isEnabled());
    f.tray.TrayClick(false);
    QCOMPARE(f.shown.last(), rec(3));
    QCOMPARE(f.tray.pendingCount(), 0);
}

// A display that returns false ends the click. The refused record and those after it stay queued
// in order, ahead of rec(4) queued meanwhile, and inClick is cleared.
void TestTrayController::refusedRecordStaysQueued()
{
    Fixture f;
    f.host.visible = false;
    for (int i = 1; i <= 3; ++i)
        f.tray.QueuePendingMessage(rec(i));
    f.onDisplay = [&](const QString& r) {
        if (r == rec(2)) {
            f.tray.QueuePendingMessage(rec(4));
            return false;
        }
        return true;
    };
    f.tray.TrayClick(false);
    QCOMPARE(f.shown, (QStringList{rec(1), rec(2)}));
    QCOMPARE(f.tray.pendingRecords(), (QStringList{rec(2), rec(3), rec(4)}));
    QVERIFY(!f.tray.inClick());
}

// Each nested TrayClick returns without acting. onDisplay runs once per record, hence nested is 2,
// and no nested click toggled the host window.
void TestTrayController::clickDuringClickIsDropped()
{
    Fixture f;
    f.host.visible = false;
    f.tray.QueuePendingMessage(rec(1));
    f.tray.QueuePendingMessage(rec(2));
    int nested = 0;
    f.onDisplay = [&](const QString&) {
        f.tray.TrayClick(false); // e.g. from a wait inside the display
        ++nested;
        return true;
    };
    f.tray.TrayClick(false);
    QCOMPARE(nested, 2);
    QCOMPARE(f.shown, (QStringList{rec(1), rec(2)}));
    QVERIFY(!f.host.visible); // the nested clicks did not show the host window
    QVERIFY(!f.tray.inClick());
}

// Built on the heap so the display callback can delete it mid-click. The click stops after the
// first record, and afterwards a backend click and timer ticks reach nothing.
void TestTrayController::controllerGoneDuringClick()
{
    FakeClock clock;
    RecordingTrayBackend backend;
    FakeHostWindow host;
    FakeSoundPlayer sound;
    QStringList shown;
    TrayController* tray = nullptr;
    tray = new TrayController(
        clock, backend, host, sound,
        [&](const listerra::Broadcast& b) {
            shown << b.record();
            delete tray; // the control goes away while a window opens
            return true;
        },
        [] { return true; });
    tray->QueuePendingMessage(rec(1));
    tray->QueuePendingMessage(rec(2));
    tray->TrayClick(false);
    QCOMPARE(shown, QStringList{rec(1)});
    backend.click(); // no handler left: nothing happens
    QCoreApplication::processEvents();
    clock.advance(1000);
}

// A click the filter rejects does nothing, even after the event loop runs. An allowed one is
// queued and takes effect on the next event-loop turn, where a right click with nothing waiting
// hides the shown host.
void TestTrayController::iconClickReachesTrayClick()
{
    Fixture f;
    bool allowed = false;
    f.tray.setIconClickFilter([&] { return allowed; });
    f.backend.click(false);
    QCoreApplication::processEvents();
    QVERIFY(f.host.visible); // filtered out

    allowed = true;
    f.backend.click(true);
    QVERIFY(f.host.visible); // runs on the next turn of the event loop
    QCoreApplication::processEvents();
    QVERIFY(!f.host.visible);
}

void TestTrayController::playSound_data()
{
    QTest::addColumn<bool>("device");
    QTest::addColumn<QString>("file"); // "present", "missing", "empty", "folder"
    QTest::addColumn<bool>("plays");
    QTest::newRow("device and file") << true << "present" << true;
    QTest::newRow("no device") << false << "present" << false;
    QTest::newRow("missing file") << true << "missing" << false;
    QTest::newRow("no file named") << true << "empty" << false;
    QTest::newRow("a folder") << true << "folder" << false;
}

// The sound file holds only the four bytes "RIFF". It plays only with an output device and a path
// to an existing file, so a missing path, an empty path or a folder makes no request.
void TestTrayController::playSound()
{
    QFETCH(bool, device);
    QFETCH(QString, file);
    QFETCH(bool, plays);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString present = dir.filePath(QStringLiteral("NewsAlert.wav"));
    QFile wav(present);
    QVERIFY(wav.open(QIODevice::WriteOnly));
    wav.write("RIFF");
    wav.close();
    const QString path = file == QLatin1String("present")   ? present
                         : file == QLatin1String("missing") ? dir.filePath(QStringLiteral("x.wav"))
                         : file == QLatin1String("folder")  ? dir.path()
                                                            : QString();
    Fixture f;
    f.sound.setHasOutputDevice(device);
    f.tray.PlaySound(path);
    QCOMPARE(f.sound.played(), plays ? QStringList{present} : QStringList{});
    QCOMPARE(f.sound.requests().size(), plays ? 1 : 0);
}

// The first SetTrayImage adds the icon to the backend and DeleteTrayImage removes it; the tip
// reaches the backend unchanged.
void TestTrayController::trayImageAndTip()
{
    Fixture f;
    QVERIFY(!f.tray.iconAdded());
    f.tray.SetTrayImage(TrayImage::I1Image);
    QVERIFY(f.tray.iconAdded());
    QVERIFY(f.backend.present);
    f.tray.SetTrayToolTip(QStringLiteral("Nolvar - Logging On"));
    QCOMPARE(f.backend.toolTip, QStringLiteral("Nolvar - Logging On"));
    f.tray.DeleteTrayImage();
    QVERIFY(!f.tray.iconAdded());
    QVERIFY(!f.backend.present);
}

// Each tray state's icon must render at 32x32 to a non-null image that is not a single colour and
// differs from every earlier one; a failure names the resource.
void TestTrayController::qtBackendPictures()
{
    const TrayImage all[] = {TrayImage::I1Image,    TrayImage::I2Image, TrayImage::imgOnline,
                             TrayImage::imgOffline, TrayImage::imgB1,   TrayImage::imgB2};
    QList<QImage> seen;
    for (TrayImage image : all) {
        const QIcon icon = listerra::QtTrayBackend::iconFor(image);
        const QImage pixels = icon.pixmap(32, 32).toImage();
        QVERIFY2(!pixels.isNull(), qPrintable(listerra::QtTrayBackend::resourceFor(image)));
        // Drawn: not one colour throughout.
        bool varied = false;
        for (int y = 0; y < pixels.height() && !varied; ++y)
            for (int x = 0; x < pixels.width() && !varied; ++x)
                varied = pixels.pixel(x, y) != pixels.pixel(0, 0);
        QVERIFY(varied);
        QVERIFY(!seen.contains(pixels)); // every state has a picture of its own
        seen << pixels;
    }
}

// On the real backend the tip reaches QSystemTrayIcon at once; markup is escaped there, while
// toolTip() keeps the raw text. Of the three activations only Trigger and Context reach the click
// handler, hence two clicks.
void TestTrayController::qtBackendTipAtOnce()
{
    listerra::QtTrayBackend backend;
    int clicks = 0;
    backend.setClickHandler([&](bool) { ++clicks; });
    backend.SetTrayImage(TrayImage::imgOnline);
    QVERIFY(backend.shown());
    backend.SetTrayToolTip(QStringLiteral("Nolvar - Online"));
    QCOMPARE(backend.trayIcon()->toolTip(), QStringLiteral("Nolvar - Online"));
    backend.SetTrayToolTip(QStringLiteral("<b>me</b>"));
    QCOMPARE(backend.toolTip(), QStringLiteral("<b>me</b>"));
    QVERIFY(backend.trayIcon()->toolTip().contains(QStringLiteral("&lt;b&gt;")));
    emit backend.trayIcon()->activated(QSystemTrayIcon::Trigger);
    emit backend.trayIcon()->activated(QSystemTrayIcon::Context);
    emit backend.trayIcon()->activated(QSystemTrayIcon::DoubleClick);
    QCOMPARE(clicks, 2);
    backend.DeleteTrayImage();
    QVERIFY(!backend.shown());
}

// QTEST_MAIN only defines main; the slots below are declared in the class, so placing it before
// their definitions changes nothing.
QTEST_MAIN(TestTrayController)
void TestTrayController::onlyTheTwoButtonsClick_data()
{
    QTest::addColumn<int>("reason");
    QTest::addColumn<int>("click"); // -1 none, 0 left, 1 right
    QTest::newRow("left") << int(QSystemTrayIcon::Trigger) << 0;
    QTest::newRow("right") << int(QSystemTrayIcon::Context) << 1;
    QTest::newRow("middle") << int(QSystemTrayIcon::MiddleClick) << -1;
    QTest::newRow("double") << int(QSystemTrayIcon::DoubleClick) << -1;
    QTest::newRow("unknown") << int(QSystemTrayIcon::Unknown) << -1;
}

void TestTrayController::onlyTheTwoButtonsClick()
{
    QFETCH(int, reason);
    QFETCH(int, click);
    // ClickFor gives false for a left click, true for a right one and no value for any other
    // reason; -1 stands for no value in the comparison.
    const std::optional<bool> right =
        listerra::QtTrayBackend::ClickFor(QSystemTrayIcon::ActivationReason(reason));
    QCOMPARE(right.has_value() ? int(*right) : -1, click);
}

void TestTrayController::tipIsCutToWhatTheTrayShows_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("tip");
    // Tips keep at most 63 characters, and a NUL character ends the tip where it stands.
    const QString long70 = QString(70, u'x');
    QTest::newRow("short") << "Wendaro <ann@example.org>"
                           << "Wendaro <ann@example.org>";
    QTest::newRow("63") << QString(63, u'y') << QString(63, u'y');
    QTest::newRow("64 cut") << QString(64, u'y') << QString(63, u'y');
    QTest::newRow("70 cut") << long70 << long70.left(63);
    QTest::newRow("NUL ends it") << QStringLiteral("ab") + QChar(0) + QStringLiteral("cd") << "ab";
}

void TestTrayController::tipIsCutToWhatTheTrayShows()
{
    QFETCH(QString, text);
    QFETCH(QString, tip);
    Fixture f;
    f.tray.SetTrayToolTip(text);
    QCOMPARE(f.backend.toolTip, tip);
}

#include "tst_traycontroller.moc"
