// The handling of a broadcast line: the record, the filter, the last-ID rule,
// storing, the sound, the alert or the pending queue, and failures on the way.

#include "components/receiverprotocol/messages.h"
#include "platform/testing/memorysecretstore.h"
#include "receiver/broadcast.h"
#include "receiver/forms/alertslots.h"
#include "receiver/forms/alertwindows.h"
#include "receiver/inbox/broadcastarrival.h"
#include "receiver/inbox/broadcastsink.h"
#include "receiver/inbox/broadcaststore.h"
#include "receiver/inbox/controlbroadcasts.h"
#include "receiver/listerra.h"
#include "receiver/listerraservices.h"
#include "receiver/registrationui.h"
#include "receiver/tray/traycontroller.h"
#include "receiver/traybackend.h"

#include "platform/inisettingsstore.h"
#include "platform/qtsoundplayer.h"
#include "platform/testing/fakeclock.h"
#include "platform/testing/fakeshell.h"
#include "platform/testing/fakesoundplayer.h"
#include "platform/testing/fakesystemnotifier.h"
#include "platform/testing/faketcpsocket.h"
#include "platform/testing/memorysettingsstore.h"
#include "platform/testing/probingsettingsstore.h"

#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QWidget>

#include <functional>
#include <stdexcept>

using listerra::BroadcastArrival;
using listerra::BroadcastStore;
using platform::testing::FakeClock;
using platform::testing::FakeSoundPlayer;
using platform::testing::MemorySettingsStore;
using platform::testing::ProbingSettingsStore;

namespace {

// Application and section names the arrival reads and writes. BCasts holds the stored records, the
// last ID and the count; Settings holds AppPath and BCastFilterLevel.
const QString kApp = QStringLiteral("TarvoPVT");
const QString kBCasts = QStringLiteral("BCasts");
const QString kSettings = QStringLiteral("Settings");
// Start time of every fake clock here. Formatted, it gives "01/15/26 09:30:00", the default time
// record() appends.
const QDateTime kStart(QDate(2026, 1, 15), QTime(9, 30, 0));

// The inbox, alert and tray as the arrival sees them: every call recorded.
class RecordingSink : public listerra::BroadcastSink
{
public:
    // The call and the row are recorded before the optional throw, so a failing inbox step is
    // still seen to have been attempted.
    void AddBCastToGrid(const listerra::Broadcast& broadcast) override
    {
        calls << QStringLiteral("grid");
        gridRows << broadcast.record();
        if (throwInGrid)
            throw std::runtime_error("grid failed");
    }
    void DisplayBCast(const listerra::Broadcast& broadcast, bool withIncrementToTime) override
    {
        calls << QStringLiteral("display");
        displayed << broadcast.record();
        displayIncrements << withIncrementToTime;
    }
    void QueuePendingMessage(const listerra::Broadcast& broadcast) override
    {
        calls << QStringLiteral("queue");
        queued << broadcast.record();
    }
    // An empty optional means the host's visibility cannot be told; throwInVisible makes the read
    // fail outright.
    std::optional<bool> hostVisible() const override
    {
        if (throwInVisible)
            throw std::runtime_error("no Visible property");
        return visible;
    }
    // These stand for the host's properties. setSoundFile is the path by which the arrival writes
    // the chosen sound back.
    QString appPath() const override { return appPathProperty; }
    QString soundFile() const override { return soundFileProperty; }
    void setSoundFile(const QString& file) override { soundFileProperty = file; }

    // calls keeps the order of grid, display and queue calls; the other lists keep the records
    // each call received.
    QStringList calls, gridRows, displayed, queued;
    QList<bool> displayIncrements;
    // Visible by default, so arrivals pop up as alerts unless a test hides the host or makes it
    // unknown.
    std::optional<bool> visible = true;
    bool throwInGrid = false;
    bool throwInVisible = false;
    QString appPathProperty;
    QString soundFileProperty;
};

// A broadcast line as the server sends it (without its line end).
QString line(const QString& id, const QString& priority = QStringLiteral("HIGH"),
             const QString& body = QStringLiteral("Body"))
{
    // Fourteen fields counting NOL_BCAST as the first, the banner last, then three empty fields.
    // The body fills %3, so a test can place characters the arrival converts.
    return QStringLiteral("NOL_BCAST|%1|%2|ALLTEXT|01:02:03:04|Subject|Sender|s@example.org|%3|"
                          "f10|http://info.example.org/|f12|f13|banner|||")
        .arg(id, priority, body);
}

// The record that line(id, priority, body) gives at the given time.
QString record(const QString& id, const QString& priority = QStringLiteral("HIGH"),
               const QString& body = QStringLiteral("Body"),
               const QString& time = QStringLiteral("01/15/26 09:30:00"))
{
    // The first fourteen fields of line(), then the arrival time, two empty fields and a line
    // feed. The line's trailing empty fields do not carry over.
    return QStringLiteral("NOL_BCAST|%1|%2|ALLTEXT|01:02:03:04|Subject|Sender|s@example.org|%3|"
                          "f10|http://info.example.org/|f12|f13|banner|%4|||\n")
        .arg(id, priority, body, time);
}

// Members are declared in the order arrival needs them, so settings, clock, sound and sink are
// built before arrival takes them.
struct Fixture
{
    MemorySettingsStore settings;
    FakeClock clock{kStart};
    FakeSoundPlayer sound;
    RecordingSink sink;
    BroadcastArrival arrival{settings, clock, sound, sink};

    // Reads one key of the BCasts section, giving def when the key is absent.
    QString stored(const QString& key, const QString& def = {}) const
    {
        return settings.read(kApp, kBCasts, key, def);
    }
    // Counts through a fresh BroadcastStore over the same settings.
    int count() { return BroadcastStore(settings).count(); }
};

// Lets the event loop run what waits for the end of the present event and the
// turn after it (the commit of the broadcasts stored in it).
void endOfEvent()
{
    // One pass is not enough. After the first, the commit is still pending, as
    // storeIsWrittenOneTurnAfterTheAlert checks; the second pass runs it.
    QCoreApplication::sendPostedEvents();
    QCoreApplication::sendPostedEvents();
}

// Writes a regular file and returns a folder path beneath it. A folder cannot be created under a
// file, so an ini store given this path cannot write.
QString unwritableFolder(const QTemporaryDir& dir)
{
    const QString file = dir.filePath(QStringLiteral("plain-file"));
    QFile f(file);
    if (f.open(QIODevice::WriteOnly))
        f.write("x");
    return file + QStringLiteral("/config");
}

// A Listerra control on fake services with the broadcast store behind its
// broadcast seam, sitting on a host window.
struct ControlRig
{
    // Default member initializers run before this body, so clock, settings and sound already exist
    // when their shared pointers are copied into the services.
    ControlRig()
    {
        // The alert slot tables are global; resetting them keeps earlier tests' windows from
        // shifting slot numbers.
        listerra::ResetAlertSlots();
        listerra::ListerraServices services;
        services.clock = clock;
        services.settings = settings;
        services.sound = sound;
        services.secrets = std::make_shared<platform::testing::MemorySecretStore>();
        services.shell = std::make_shared<platform::testing::FakeShell>();
        // The fake socket is given the same fake clock as the rest of the services.
        services.socket = std::make_shared<platform::testing::FakeTcpSocket>(clock.get());
        services.notifier = std::make_shared<platform::testing::FakeSystemNotifier>();
        services.tray = std::make_shared<listerra::RecordingTrayBackend>();
        listerra::ListerraParts parts;
        parts.registration = std::make_unique<listerra::NullRegistrationUi>();
        services.localAddress = [] { return QStringLiteral("10.1.2.3"); };
        // host is the parent, so the widget tree deletes the control together with host.
        control = new Listerra(std::move(services), std::move(parts), &host);
        seam = &control->broadcasts();
        // Subscribed at once, so every broadcast from here on lands in the three lists.
        seam->subscribe(recorder());
    }

    // Records what the broadcast side hands on, as records.
    listerra::ControlBroadcasts::Subscriber recorder()
    {
        using Showing = listerra::ControlBroadcasts::Showing;
        // arrived fires for each inbox row. shown reports how a broadcast is shown and is sorted
        // into displayed or pending.
        listerra::ControlBroadcasts::Subscriber s;
        s.arrived = [this](const listerra::Broadcast& b) { gridRows << b.record(); };
        s.shown = [this](const listerra::Broadcast& b, Showing how) {
            (how == Showing::Alert ? displayed : pending) << b.record();
        };
        return s;
    }
    QStringList gridRows, displayed, pending;
    ~ControlRig() { listerra::ResetAlertSlots(); }

    std::shared_ptr<FakeClock> clock = std::make_shared<FakeClock>(kStart);
    std::shared_ptr<MemorySettingsStore> settings = std::make_shared<MemorySettingsStore>();
    std::shared_ptr<FakeSoundPlayer> sound = std::make_shared<FakeSoundPlayer>();
    QWidget host;
    Listerra* control = nullptr; // owned by host
    listerra::ControlBroadcasts* seam = nullptr;
};

} // namespace

class TestBroadcastArrival : public QObject
{
    Q_OBJECT

private slots:
    void recordIsBuiltExactly();
    void storeIsWrittenOneTurnAfterTheAlert();
    void arrivalTime_data();
    void arrivalTime();
    void fieldsAfterTheFourteenthAreDropped();
    void shortLineLeavesMissingFieldsEmpty();
    void recordBuildFromFieldArray();
    void lastIdRule_data();
    void lastIdRule();
    void filter_data();
    void filter();
    void alertOrQueue_data();
    void alertOrQueue();
    void hostVisibilityThatFailsCountsAsVisible();
    void soundOnlyWithAppPathSetting();
    void soundWithoutOutputDevice();
    void arrivalIsOneDurableUnit();
    void burstInOneEventIsOneCommit();
    void longBurstCommitsEverySecond();
    void destroyingTheHandlerCommits();
    void crashBetweenWritesLeavesOldOrNew_data();
    void crashBetweenWritesLeavesOldOrNew();
    void iniStoreCrashBeforeCommitLeavesOldList();
    void iniStoreSurvivesRestart();
    void unwritableMemoryStoreStillShows();
    void unwritableIniStoreStillShows();
    void failingInboxStepDoesNotStopTheRest();
    void qtSoundPlayerPlaysNothingForMissingFile();
    void controlStoresWhatTheServerSends();
    void controlQueuesWhileHostHidden();
    void controlDeleteBCastMessage();
    void controlShowPrevBCastsDoesNothing();
    void controlWithoutHostWindowShowsAlert();
    void decisionsChooseHowABroadcastShows();
};

// QChar(6) in the body becomes CRLF in the record. The grid row, the alert and, after the commit,
// BCAST_1 all carry the same text.
void TestBroadcastArrival::recordIsBuiltExactly()
{
    Fixture f;
    f.arrival.ReceiveBCast(line(QStringLiteral("7"), QStringLiteral("HIGH"),
                                QStringLiteral("Line 1") + QChar(6) + QStringLiteral("Line 2")));
    const QString expected =
        record(QStringLiteral("7"), QStringLiteral("HIGH"), QStringLiteral("Line 1\r\nLine 2"));
    QCOMPARE(f.sink.gridRows, QStringList{expected});
    QCOMPARE(f.sink.displayed, QStringList{expected});
    endOfEvent();
    QCOMPARE(f.stored(QStringLiteral("BCAST_1")), expected);
    QVERIFY(expected.endsWith(QStringLiteral("|||\n")));

    // Split again, the record gives the received fields, the time and two
    // empty fields; the line feed is no field.
    const QStringList fields = receiverprotocol::splitFields(expected);
    // 17 fields: NOL_BCAST, thirteen received fields, the time and two empty ones.
    QCOMPARE(fields.size(), 17);
    QCOMPARE(fields[8], QStringLiteral("Line 1\r\nLine 2"));
    QCOMPARE(fields[13], QStringLiteral("banner"));
    QCOMPARE(fields[14], QStringLiteral("01/15/26 09:30:00"));
    QCOMPARE(fields[15], QString());
    QCOMPARE(fields[16], QString());
}

// The alert is asked for during ReceiveBCast. After the first loop pass the commit is still
// pending and the store is empty; the second pass commits it and the count becomes 1.
void TestBroadcastArrival::storeIsWrittenOneTurnAfterTheAlert()
{
    Fixture f;
    f.arrival.ReceiveBCast(line(QStringLiteral("7")));
    // The alert is asked for at once; the disk waits for the turn of the
    // event loop that shows it.
    QCOMPARE(f.sink.displayed.size(), 1);
    QVERIFY(f.arrival.hasPendingCommit());
    QCoreApplication::sendPostedEvents();
    QVERIFY(f.arrival.hasPendingCommit());
    QCOMPARE(f.count(), 0);
    QCoreApplication::sendPostedEvents();
    QVERIFY(!f.arrival.hasPendingCommit());
    QCOMPARE(f.count(), 1);
}

// Month/day/two-digit year with a zero-padded 24-hour clock, so 21:05:59 stays as is and midnight
// gives 00:00:00.
void TestBroadcastArrival::arrivalTime_data()
{
    QTest::addColumn<QDateTime>("now");
    QTest::addColumn<QString>("text");
    QTest::newRow("morning") << QDateTime(QDate(2026, 1, 5), QTime(9, 3, 7)) << "01/05/26 09:03:07";
    QTest::newRow("evening, 24-hour")
        << QDateTime(QDate(2026, 12, 31), QTime(21, 5, 59)) << "12/31/26 21:05:59";
    QTest::newRow("midnight") << QDateTime(QDate(2030, 7, 4), QTime(0, 0, 0))
                              << "07/04/30 00:00:00";
    QTest::newRow("noon") << QDateTime(QDate(2001, 11, 22), QTime(12, 0, 1)) << "11/22/01 12:00:01";
}

void TestBroadcastArrival::arrivalTime()
{
    QFETCH(QDateTime, now);
    QFETCH(QString, text);
    // Checked directly first, then through an arrival whose fake clock is set to the same moment.
    QCOMPARE(listerra::Broadcast::formatArrival(now), text);
    Fixture f;
    f.clock.setNow(now);
    f.arrival.ReceiveBCast(line(QStringLiteral("1")));
    QCOMPARE(f.sink.gridRows.value(0),
             record(QStringLiteral("1"), QStringLiteral("HIGH"), QStringLiteral("Body"), text));
}

void TestBroadcastArrival::fieldsAfterTheFourteenthAreDropped()
{
    Fixture f;
    f.arrival.ReceiveBCast(line(QStringLiteral("3")) + QStringLiteral("f17|f18|f19|"));
    QCOMPARE(f.sink.gridRows, QStringList{record(QStringLiteral("3"))});
}

// A line cut after the kind keeps its four fields and leaves the other ten of the fourteen empty.
// The arrival still adds the time, shows the broadcast and stores it.
void TestBroadcastArrival::shortLineLeavesMissingFieldsEmpty()
{
    Fixture f;
    f.arrival.ReceiveBCast(QStringLiteral("NOL_BCAST|12|HIGH|SENDWEB|"));
    const QString expected =
        QStringLiteral("NOL_BCAST|12|HIGH|SENDWEB|||||||||||01/15/26 09:30:00|||\n");
    QCOMPARE(f.sink.gridRows, QStringList{expected});
    QCOMPARE(f.sink.displayed, QStringList{expected});
    endOfEvent();
    QCOMPARE(f.stored(QStringLiteral("BCAST_1")), expected);

    // Nor does a broadcast before it lend its fields: a web-page alert with
    // no link of its own has none.
    f.arrival.ReceiveBCast(line(QStringLiteral("13")));
    f.arrival.ReceiveBCast(QStringLiteral("NOL_BCAST|14|HIGH|SENDWEB|00:00:00:01|Short|"));
    const listerra::Broadcast b = listerra::Broadcast::fromRecord(f.sink.displayed.value(2));
    QCOMPARE(b.id, QStringLiteral("14"));
    QCOMPARE(b.subject, QStringLiteral("Short"));
    QCOMPARE(b.from, QString());
    QCOMPARE(b.email, QString());
    QCOMPARE(b.body, QString());
    QCOMPARE(b.link, QString());
    QCOMPARE(b.adBanner, QString());
}

// The thirteen members are listed in the order record() writes them. Each gets "v" plus its field
// number counting NOL_BCAST as 1, so "v2" is the ID.
void TestBroadcastArrival::recordBuildFromFieldArray()
{
    listerra::Broadcast b;
    QString* const fields[] = {&b.id,      &b.priority, &b.kind,    &b.age,     &b.subject,
                               &b.from,    &b.email,    &b.body,    &b.extra10, &b.link,
                               &b.extra12, &b.extra13,  &b.adBanner};
    for (int i = 0; i < 13; ++i)
        *fields[i] = QStringLiteral("v%1").arg(i + 2);
    b.subject = QStringLiteral("a|b"); // a "|" inside a field is not escaped
    // The arrival member is set from formatArrival, with no clock involved.
    b.arrival = listerra::Broadcast::formatArrival(QDateTime(QDate(2026, 3, 9), QTime(23, 59, 58)));
    QCOMPARE(b.record(), QStringLiteral("NOL_BCAST|v2|v3|v4|v5|a|b|v7|v8|v9|v10|v11|v12|v13|v14|"
                                        "03/09/26 23:59:58|||\n"));
}

// Each row gives the stored last ID beforehand, the IDs received, the records that end up stored
// and the last ID afterwards. The last ID is read with "0" as the default.
void TestBroadcastArrival::lastIdRule_data()
{
    QTest::addColumn<QString>("lastIdBefore"); // empty: key absent
    QTest::addColumn<QStringList>("ids");
    QTest::addColumn<QStringList>("storedIds"); // newest first
    QTest::addColumn<QString>("lastIdAfter");

    QTest::newRow("first broadcast") << "" << QStringList{"1"} << QStringList{"1"} << "1";
    QTest::newRow("increasing") << "" << QStringList{"1", "2", "5"} << QStringList{"5", "2", "1"}
                                << "5";
    QTest::newRow("sent twice") << "" << QStringList{"5", "5"} << QStringList{"5"} << "5";
    // 4 is not above 9 and is refused; 10 is above 9 and is stored.
    QTest::newRow("older after newer")
        << "" << QStringList{"9", "4", "10"} << QStringList{"10", "9"} << "10";
    // With 10 already stored, 9 and 10 are refused and only 11 is taken.
    QTest::newRow("not above the stored last ID")
        << "10" << QStringList{"9", "10", "11"} << QStringList{"11"} << "11";
    // A non-numeric ID is refused and writes no last ID, so the default "0" is read.
    QTest::newRow("non-numeric ID") << "" << QStringList{"abc"} << QStringList{} << "0";
    QTest::newRow("non-numeric after numeric")
        << "" << QStringList{"3", "x7"} << QStringList{"3"} << "3";
    // "12abc" is stored as sent, and the later "12" is then refused as not above it.
    QTest::newRow("ID with trailing text is stored as sent")
        << "" << QStringList{"12abc", "12"} << QStringList{"12abc"} << "12abc";
    QTest::newRow("leading blanks") << "" << QStringList{" 8"} << QStringList{" 8"} << " 8";
    // By text, "10" sorts before "9". ID 10 is stored, so IDs compare as numbers.
    QTest::newRow("numbers compare as numbers, not text")
        << "9" << QStringList{"10"} << QStringList{"10"} << "10";
    // Both IDs exceed 2^31 and still compare and store correctly.
    QTest::newRow("beyond 32 bits") << "" << QStringList{"3000000000", "3000000001"}
                                    << QStringList{"3000000001", "3000000000"} << "3000000001";
    // A negative ID is refused and writes no last ID.
    QTest::newRow("negative ID") << "" << QStringList{"-4"} << QStringList{} << "0";
    // A stored last ID that is not a number does not hold back ID 1.
    QTest::newRow("stored last ID not a number")
        << "junk" << QStringList{"1"} << QStringList{"1"} << "1";
}

// Each row runs twice, once with all arrivals in one event and once with each in its own event.
// Both runs must give the same store and last ID.
void TestBroadcastArrival::lastIdRule()
{
    QFETCH(QString, lastIdBefore);
    QFETCH(QStringList, ids);
    QFETCH(QStringList, storedIds);
    QFETCH(QString, lastIdAfter);

    // The broadcasts all in one event, and each in an event of its own.
    for (const bool eventEach : {false, true}) {
        Fixture f;
        // AppPath is set in both the settings and the sink, so each stored arrival plays one
        // sound. The sound count then equals the number stored.
        f.settings.write(kApp, kSettings, QStringLiteral("AppPath"), QStringLiteral("/opt/host/"));
        f.sink.appPathProperty = QStringLiteral("/opt/host/");
        if (!lastIdBefore.isEmpty())
            f.settings.write(kApp, kBCasts, QStringLiteral("BCastLastID"), lastIdBefore);

        for (const QString& id : std::as_const(ids)) {
            f.arrival.ReceiveBCast(line(id));
            if (eventEach)
                endOfEvent();
        }
        endOfEvent();

        // Every arrival gets an inbox row; only stored ones sound and alert.
        QCOMPARE(f.sink.gridRows.size(), ids.size());
        QStringList expected;
        for (const QString& id : std::as_const(storedIds))
            expected << record(id);
        QCOMPARE(BroadcastStore(f.settings).records(), expected);
        QCOMPARE(f.stored(QStringLiteral("BCastLastID"), QStringLiteral("0")), lastIdAfter);
        QCOMPARE(f.sound.played().size(), storedIds.size());
        QCOMPARE(f.sink.displayed.size() + f.sink.queued.size(), storedIds.size());
        QVERIFY(f.arrival.lastError().isEmpty());
    }
}

// Each level is paired with every priority and passes when the priority is in that level's list.
// "0", set or absent, lets all through; "1" removes only "LOW"; the other listed values remove
// "LOW" and "MEDIUM". The match is case-sensitive, so "low", "medium", "URGENT" and the empty
// priority pass every level.
void TestBroadcastArrival::filter_data()
{
    QTest::addColumn<bool>("levelSet");
    QTest::addColumn<QString>("level");
    QTest::addColumn<QString>("priority");
    QTest::addColumn<bool>("passes");

    const QStringList priorities{"HIGH", "MEDIUM", "LOW", "high", "medium", "low", "URGENT", ""};
    struct Level
    {
        const char* name;
        bool set;
        QString level;
        QStringList passing;
    };
    const QStringList all = priorities;
    QStringList noLow = all;
    noLow.removeAll(QStringLiteral("LOW"));
    QStringList neither = noLow;
    neither.removeAll(QStringLiteral("MEDIUM"));
    const Level levels[] = {
        {"absent (default 0)", false, {}, all},
        {"0", true, QStringLiteral("0"), all},
        {"1", true, QStringLiteral("1"), noLow},
        {"empty", true, QString(), neither},
        {"2", true, QStringLiteral("2"), neither},
        {"unknown text", true, QStringLiteral("HIGH"), neither},
        {"0 with a blank", true, QStringLiteral(" 0"), neither},
    };
    for (const Level& l : levels) {
        for (const QString& p : priorities) {
            QTest::addRow("level %s, priority \"%s\"", l.name, qPrintable(p))
                << l.set << l.level << p << l.passing.contains(p);
        }
    }
}

void TestBroadcastArrival::filter()
{
    QFETCH(bool, levelSet);
    QFETCH(QString, level);
    QFETCH(QString, priority);
    QFETCH(bool, passes);

    // An absent level is given to the static check as "0", the arrival's default.
    QCOMPARE(BroadcastArrival::PassesFilter(priority, levelSet ? level : QStringLiteral("0")),
             passes);

    Fixture f;
    f.settings.write(kApp, kSettings, QStringLiteral("AppPath"), QStringLiteral("/opt/host/"));
    if (levelSet)
        f.settings.write(kApp, kSettings, QStringLiteral("BCastFilterLevel"), level);
    // Taken after the setup writes, so only commits caused by this arrival would change it.
    const int commits = f.settings.commitCount();
    f.arrival.ReceiveBCast(line(QStringLiteral("4"), priority));
    const bool held = f.arrival.hasPendingCommit();
    endOfEvent();

    if (passes) {
        // A passing broadcast makes exactly two sink calls: its inbox row and its showing.
        QCOMPARE(f.sink.gridRows.size(), 1);
        QCOMPARE(f.count(), 1);
        QCOMPARE(f.stored(QStringLiteral("BCastLastID")), QStringLiteral("4"));
        QCOMPARE(f.sound.requests().size(), 1);
        QCOMPARE(f.sink.calls.size(), 2);
    } else {
        // Nothing recorded, shown, stored or sounded; the last ID untouched.
        QVERIFY(f.sink.calls.isEmpty());
        // A filtered broadcast differs from a repeat. It gets no inbox row, leaves no pending
        // commit and causes no commit.
        QCOMPARE(f.count(), 0);
        QCOMPARE(f.stored(QStringLiteral("BCastLastID"), QStringLiteral("absent")),
                 QStringLiteral("absent"));
        QVERIFY(f.sound.requests().isEmpty());
        QVERIFY(!held);
        QCOMPARE(f.settings.commitCount(), commits);
    }
}

// The expected display is true when the host is visible or unknown, or the priority pops up while
// the host is hidden. "HIGH" and "Hurry" do and "high" does not, so the check is case-sensitive.
void TestBroadcastArrival::alertOrQueue_data()
{
    QTest::addColumn<QString>("priority");
    QTest::addColumn<int>("host"); // 0 hidden, 1 visible, 2 cannot be told
    QTest::addColumn<bool>("display");

    const struct
    {
        const char* name;
        bool popsUpHidden;
    } priorities[] = {{"HIGH", true},    {"high", false}, {"MEDIUM", false}, {"LOW", false},
                      {"NORMAL", false}, {"Hurry", true}, {"", false}};
    const char* hosts[] = {"hidden", "visible", "unknown"};
    for (const auto& p : priorities) {
        for (int h = 0; h < 3; ++h) {
            QTest::addRow("\"%s\", host %s", p.name, hosts[h])
                << QString::fromLatin1(p.name) << h << (h != 0 || p.popsUpHidden);
        }
    }
}

void TestBroadcastArrival::alertOrQueue()
{
    QFETCH(QString, priority);
    QFETCH(int, host);
    QFETCH(bool, display);

    Fixture f;
    // Maps the host column onto the sink: 2 gives an empty optional, 1 visible, 0 hidden.
    f.sink.visible = host == 2 ? std::nullopt : std::optional<bool>(host == 1);
    f.arrival.ReceiveBCast(line(QStringLiteral("21"), priority));
    const QString expected = record(QStringLiteral("21"), priority);
    // The inbox row comes first, then exactly one of display or queue.
    QCOMPARE(f.sink.calls.value(0), QStringLiteral("grid"));
    QCOMPARE(f.sink.calls.size(), 2);
    if (display) {
        QCOMPARE(f.sink.displayed, QStringList{expected});
        // A newly arrived broadcast is shown without adding time since arrival.
        QCOMPARE(f.sink.displayIncrements, QList<bool>{false});
        QVERIFY(f.sink.queued.isEmpty());
    } else {
        QCOMPARE(f.sink.queued, QStringList{expected});
        QVERIFY(f.sink.displayed.isEmpty());
    }
}

// A visibility read that throws counts as a visible host. Even a LOW broadcast is shown while the
// sink says hidden.
void TestBroadcastArrival::hostVisibilityThatFailsCountsAsVisible()
{
    Fixture f;
    f.sink.visible = false;
    f.sink.throwInVisible = true;
    f.arrival.ReceiveBCast(line(QStringLiteral("2"), QStringLiteral("LOW")));
    QCOMPARE(f.sink.displayed.size(), 1);
    QVERIFY(f.sink.queued.isEmpty());
}

// Sound needs the AppPath setting to be present and non-empty. The file is the AppPath property
// plus NewsAlert.wav and is written into SoundFile before playing: with the setting "/elsewhere/"
// and the property "/opt/host/", "/opt/host/NewsAlert.wav" plays.
void TestBroadcastArrival::soundOnlyWithAppPathSetting()
{
    Fixture f;
    f.sink.appPathProperty = QStringLiteral("/opt/host/");
    f.sink.soundFileProperty = QStringLiteral("/old/sound.wav");

    // No "AppPath" setting: SoundFile stays, nothing plays.
    f.arrival.ReceiveBCast(line(QStringLiteral("1")));
    QVERIFY(f.sound.requests().isEmpty());
    QCOMPARE(f.sink.soundFileProperty, QStringLiteral("/old/sound.wav"));

    // The setting only decides; the path comes from the AppPath property.
    f.settings.write(kApp, kSettings, QStringLiteral("AppPath"), QStringLiteral("/elsewhere/"));
    f.arrival.ReceiveBCast(line(QStringLiteral("2")));
    QCOMPARE(f.sink.soundFileProperty, QStringLiteral("/opt/host/NewsAlert.wav"));
    QCOMPARE(f.sound.played(), QStringList{QStringLiteral("/opt/host/NewsAlert.wav")});

    // A repeated broadcast is not sounded again.
    f.arrival.ReceiveBCast(line(QStringLiteral("2")));
    QCOMPARE(f.sound.played().size(), 1);

    // An empty setting counts as absent.
    f.settings.write(kApp, kSettings, QStringLiteral("AppPath"), QString());
    // Broadcast 3 is still stored; only its sound is skipped.
    f.arrival.ReceiveBCast(line(QStringLiteral("3")));
    QCOMPARE(f.sound.played().size(), 1);
}

// With no output device nothing plays, yet the alert still shows and no error is set.
void TestBroadcastArrival::soundWithoutOutputDevice()
{
    Fixture f;
    f.sound.setHasOutputDevice(false);
    f.settings.write(kApp, kSettings, QStringLiteral("AppPath"), QStringLiteral("/opt/host/"));
    f.sink.appPathProperty = QStringLiteral("/opt/host/");
    f.arrival.ReceiveBCast(line(QStringLiteral("1")));
    QVERIFY(f.sound.played().isEmpty());
    QCOMPARE(f.sink.displayed.size(), 1); // the rest goes on
    QVERIFY(f.arrival.lastError().isEmpty());
}

// An arrival's last ID and record go into one commit at the end of the event. Before that, the
// durable values lack even the last ID.
void TestBroadcastArrival::arrivalIsOneDurableUnit()
{
    Fixture f;
    int commits = f.settings.commitCount();
    f.arrival.ReceiveBCast(line(QStringLiteral("1")));
    // Until the event has been handled nothing of it is on disk.
    QVERIFY(f.arrival.hasPendingCommit());
    QCOMPARE(f.settings.commitCount(), commits);
    QCOMPARE(f.settings.durable(kApp, kBCasts, QStringLiteral("BCastLastID"), QStringLiteral("-")),
             QStringLiteral("-"));
    endOfEvent();
    QVERIFY(!f.arrival.hasPendingCommit());
    QCOMPARE(f.settings.commitCount(), commits + 1);
    QCOMPARE(f.settings.durable(kApp, kBCasts, QStringLiteral("BCastLastID")), QStringLiteral("1"));
    QCOMPARE(f.settings.durable(kApp, kBCasts, QStringLiteral("BCAST_1")),
             record(QStringLiteral("1")));

    // A refused repeat writes nothing.
    commits = f.settings.commitCount();
    // The repeat of ID 1 leaves nothing pending, so the end of the event commits nothing.
    f.arrival.ReceiveBCast(line(QStringLiteral("1")));
    QVERIFY(!f.arrival.hasPendingCommit());
    endOfEvent();
    QCOMPARE(f.settings.commitCount(), commits);
}

// One broadcast is committed, then IDs 2 to 150 arrive in one event. The durable section stays as
// before throughout, and the event ends with a single commit. The store keeps 100 records, newest
// first, so BCAST_1 holds 150 and BCAST_100 holds 150 − 99 = 51.
void TestBroadcastArrival::burstInOneEventIsOneCommit()
{
    Fixture f;
    f.arrival.ReceiveBCast(line(QStringLiteral("1")));
    endOfEvent();
    const auto before = f.settings.durableSection(kApp, kBCasts);
    const int commits = f.settings.commitCount();

    for (int id = 2; id <= 150; ++id) {
        f.arrival.ReceiveBCast(line(QString::number(id)));
        // A crash during the burst leaves the list as it was before it.
        QCOMPARE(f.settings.durableSection(kApp, kBCasts), before);
    }
    QCOMPARE(f.sink.displayed.size(), 150); // shown at once, not at the commit
    endOfEvent();
    QCOMPARE(f.settings.commitCount(), commits + 1);
    BroadcastStore store(f.settings);
    QCOMPARE(store.count(), 100);
    QCOMPARE(f.settings.durable(kApp, kBCasts, QStringLiteral("BCAST_1")),
             record(QStringLiteral("150")));
    QCOMPARE(f.settings.durable(kApp, kBCasts, QStringLiteral("BCAST_100")),
             record(QStringLiteral("51")));
    QCOMPARE(f.settings.durable(kApp, kBCasts, QStringLiteral("BCastLastID")),
             QStringLiteral("150"));
}

// StepClock moves only when ms is set, so the whole test runs inside one event. createTimer gives
// no timer and waitFor reports false.
void TestBroadcastArrival::longBurstCommitsEverySecond()
{
    // Time goes by within one event (the fake clock would end the event when
    // advanced).
    class StepClock : public platform::Clock
    {
    public:
        QDateTime now() const override { return kStart.addMSecs(ms); }
        qint64 elapsedMs() const override { return ms; }
        std::unique_ptr<platform::Timer> createTimer(QObject*) override { return nullptr; }
        bool waitFor(int, const std::function<bool()>&) override { return false; }
        qint64 ms = 0;
    } clock;
    MemorySettingsStore settings;
    FakeSoundPlayer sound;
    RecordingSink sink;
    BroadcastArrival arrival(settings, clock, sound, sink);

    arrival.ReceiveBCast(line(QStringLiteral("1")));
    clock.ms = BroadcastArrival::kMaxBatchMs - 1;
    // Broadcast 2 arrives one millisecond before the limit and joins the open batch, so nothing is
    // committed.
    arrival.ReceiveBCast(line(QStringLiteral("2")));
    QCOMPARE(settings.commitCount(), 0);
    clock.ms = BroadcastArrival::kMaxBatchMs;
    // A second after the batch opened, the next broadcast commits it first.
    arrival.ReceiveBCast(line(QStringLiteral("3")));
    QCOMPARE(settings.commitCount(), 1);
    QCOMPARE(settings.durable(kApp, kBCasts, QStringLiteral("BCastLastID")), QStringLiteral("2"));
    QVERIFY(arrival.hasPendingCommit());
    // flush commits the batch holding broadcast 3 and returns true. A second flush with nothing
    // pending also returns true, and the posted commit then adds none, leaving two commits.
    QVERIFY(arrival.flush());
    QCOMPARE(settings.durable(kApp, kBCasts, QStringLiteral("BCastLastID")), QStringLiteral("3"));
    QVERIFY(arrival.flush()); // nothing left
    endOfEvent();
    QCOMPARE(settings.commitCount(), 2);
}

// The destructor commits the pending batch, so BCAST_1 is durable once the scope ends. The commit
// count stays 1 after the loop runs.
void TestBroadcastArrival::destroyingTheHandlerCommits()
{
    MemorySettingsStore settings;
    FakeClock clock(kStart);
    FakeSoundPlayer sound;
    RecordingSink sink;
    {
        BroadcastArrival arrival(settings, clock, sound, sink);
        arrival.ReceiveBCast(line(QStringLiteral("7")));
        QCOMPARE(settings.commitCount(), 0);
    }
    QCOMPARE(settings.durable(kApp, kBCasts, QStringLiteral("BCAST_1")),
             record(QStringLiteral("7")));
    endOfEvent(); // the posted commit of the destroyed handler does nothing
    QCOMPARE(settings.commitCount(), 1);
}

// The number stored before the probed arrival, from an empty store to a full one of 100.
void TestBroadcastArrival::crashBetweenWritesLeavesOldOrNew_data()
{
    QTest::addColumn<int>("before");
    QTest::newRow("0 stored") << 0;
    QTest::newRow("1 stored") << 1;
    QTest::newRow("99 stored") << 99;
    QTest::newRow("100 stored") << 100;
}

// A filler handler stores before broadcasts and commits them as it is destroyed. The probing store
// then snapshots the durable section after every write of one more arrival, and each snapshot must
// equal the whole old section or the whole new one.
void TestBroadcastArrival::crashBetweenWritesLeavesOldOrNew()
{
    QFETCH(int, before);
    MemorySettingsStore memory;
    FakeClock clock(kStart);
    FakeSoundPlayer sound;
    RecordingSink sink;
    {
        BroadcastArrival filler(memory, clock, sound, sink);
        for (int i = 1; i <= before; ++i)
            filler.ReceiveBCast(line(QString::number(i)));
    }
    const auto oldState = memory.durableSection(kApp, kBCasts);

    QList<QMap<QString, QString>> seen;
    ProbingSettingsStore probing(memory, [&](ProbingSettingsStore::Moment moment) {
        if (moment == ProbingSettingsStore::AfterWrite)
            seen.append(memory.durableSection(kApp, kBCasts));
    });
    // The arrival writes through the probing store, which passes each write on to memory and then
    // calls the probe.
    BroadcastArrival arrival(probing, clock, sound, sink);
    arrival.ReceiveBCast(line(QStringLiteral("1000")));
    QVERIFY(arrival.flush());
    const auto newState = memory.durableSection(kApp, kBCasts);

    QCOMPARE(newState.value(QStringLiteral("BCastLastID")), QStringLiteral("1000"));
    // The new broadcast heads the list and becomes the last ID.
    QCOMPARE(newState.value(QStringLiteral("BCAST_1")), record(QStringLiteral("1000")));
    QVERIFY(probing.writes > before); // the last ID, the shifted list, the count
    // One snapshot per write shows the probe ran at each of them.
    QCOMPARE(seen.size(), probing.writes);
    for (const auto& state : std::as_const(seen))
        QVERIFY(state == oldState || state == newState);
}

// The ini store is filled with 100 broadcasts. Each write of broadcast 101 is probed with a
// separate store on the same folder, standing in for a restarted program; each must still read the
// old 100 records and last ID 100.
void TestBroadcastArrival::iniStoreCrashBeforeCommitLeavesOldList()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    platform::IniSettingsStore ini(dir.path());
    FakeClock clock(kStart);
    FakeSoundPlayer sound;
    RecordingSink sink;
    {
        BroadcastArrival filler(ini, clock, sound, sink);
        for (int i = 1; i <= 100; ++i)
            filler.ReceiveBCast(line(QString::number(i)));
    }
    const QStringList oldList = BroadcastStore(ini).records();
    QCOMPARE(oldList.size(), 100);

    // At each write of the arrival, a new store object (a restarted program)
    // still reads the old list and the old last ID.
    int checked = 0;
    bool sawOther = false;
    ProbingSettingsStore probing(ini, [&](ProbingSettingsStore::Moment moment) {
        if (moment != ProbingSettingsStore::AfterWrite)
            return;
        platform::IniSettingsStore fresh(dir.path());
        BroadcastStore onDisk(fresh);
        ++checked;
        if (onDisk.records() != oldList || onDisk.lastId() != QStringLiteral("100"))
            sawOther = true;
    });
    BroadcastArrival arrival(probing, clock, sound, sink);
    // Until the end of the event, a separate store on the folder sees the old list unchanged.
    arrival.ReceiveBCast(line(QStringLiteral("101")));
    // Still the old list until the end of the event.
    {
        platform::IniSettingsStore fresh(dir.path());
        QCOMPARE(BroadcastStore(fresh).records(), oldList);
    }
    endOfEvent();
    QCOMPARE(checked, 102); // the last ID, 100 records, the count
    QVERIFY(!sawOther);
    QVERIFY(!arrival.hasPendingCommit());
    QVERIFY(arrival.lastError().isEmpty());

    // After the commit, a restart reads 101 first, then the newest 99 of the old list. The oldest
    // record drops out at the 100 limit.
    platform::IniSettingsStore restarted(dir.path());
    BroadcastStore after(restarted);
    QCOMPARE(after.lastId(), QStringLiteral("101"));
    QStringList expected{record(QStringLiteral("101"))};
    expected += oldList.first(99);
    QCOMPARE(after.records(), expected);
}

// The first handler's destructor commits both broadcasts. A new store on the folder then reads
// them newest first, with last ID 2.
void TestBroadcastArrival::iniStoreSurvivesRestart()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    FakeClock clock(kStart);
    FakeSoundPlayer sound;
    RecordingSink sink;
    {
        platform::IniSettingsStore ini(dir.path());
        BroadcastArrival arrival(ini, clock, sound, sink);
        arrival.ReceiveBCast(line(QStringLiteral("1")));
        arrival.ReceiveBCast(line(QStringLiteral("2"), QStringLiteral("LOW")));
    }
    platform::IniSettingsStore ini(dir.path());
    BroadcastStore store(ini);
    QCOMPARE(store.records(), (QStringList{record(QStringLiteral("2"), QStringLiteral("LOW")),
                                           record(QStringLiteral("1"))}));
    QCOMPARE(store.lastId(), QStringLiteral("2"));

    // After the restart a repeat is still refused, a newer one stored.
    BroadcastArrival arrival(ini, clock, sound, sink);
    arrival.ReceiveBCast(line(QStringLiteral("2")));
    arrival.ReceiveBCast(line(QStringLiteral("3")));
    endOfEvent();
    QCOMPARE(store.count(), 3);
}

// With writes failing, the broadcast is still entered, shown and sounded at once. Only the commit
// at the end of the event fails: it emits failed with "store" and a message, and sets lastError
// with the "store: " prefix.
void TestBroadcastArrival::unwritableMemoryStoreStillShows()
{
    Fixture f;
    f.settings.write(kApp, kSettings, QStringLiteral("AppPath"), QStringLiteral("/opt/host/"));
    f.sink.appPathProperty = QStringLiteral("/opt/host/");
    f.settings.setFailWrites(true);
    QSignalSpy failed(&f.arrival, &BroadcastArrival::failed);

    f.arrival.ReceiveBCast(line(QStringLiteral("5"), QStringLiteral("MEDIUM")));
    QCOMPARE(f.sink.gridRows.size(), 1);
    QCOMPARE(f.sink.displayed, QStringList{record(QStringLiteral("5"), QStringLiteral("MEDIUM"))});
    QCOMPARE(f.sound.played().size(), 1);
    endOfEvent(); // the commit fails
    QCOMPARE(failed.size(), 1);
    QCOMPARE(failed.at(0).at(0).toString(), QStringLiteral("store"));
    QVERIFY(!failed.at(0).at(1).toString().isEmpty());
    QVERIFY(f.arrival.lastError().startsWith(QStringLiteral("store: ")));
    // Nothing reached the disk.
    QCOMPARE(f.settings.durable(kApp, kBCasts, QStringLiteral("BCastCount"), QStringLiteral("0")),
             QStringLiteral("0"));

    // The next arrival that can be written clears the error.
    f.settings.setFailWrites(false);
    // Once writes work, the next commit writes 5 and 6 together, giving a durable count of 2, and
    // lastError clears.
    f.arrival.ReceiveBCast(line(QStringLiteral("6")));
    endOfEvent();
    QVERIFY(f.arrival.lastError().isEmpty());
    QCOMPARE(f.settings.durable(kApp, kBCasts, QStringLiteral("BCastCount")), QStringLiteral("2"));
}

// The ini store's folder would lie under a plain file, so it cannot be written. The hidden host
// makes HIGH 8 pop up and LOW 9 queue regardless of the store.
void TestBroadcastArrival::unwritableIniStoreStillShows()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    platform::IniSettingsStore ini(unwritableFolder(dir));
    FakeClock clock(kStart);
    FakeSoundPlayer sound;
    RecordingSink sink;
    sink.visible = false;
    BroadcastArrival arrival(ini, clock, sound, sink);
    QSignalSpy failed(&arrival, &BroadcastArrival::failed);

    arrival.ReceiveBCast(line(QStringLiteral("8"), QStringLiteral("HIGH")));
    endOfEvent();
    QCOMPARE(failed.size(), 1);
    QCOMPARE(failed.at(0).at(0).toString(), QStringLiteral("store"));
    arrival.ReceiveBCast(line(QStringLiteral("9"), QStringLiteral("LOW")));
    // flush reports the failed commit with false, and each failed commit emits failed once, two in
    // all.
    QVERIFY(!arrival.flush());
    QCOMPARE(sink.displayed, QStringList{record(QStringLiteral("8"))});
    QCOMPARE(sink.queued, QStringList{record(QStringLiteral("9"), QStringLiteral("LOW"))});
    QCOMPARE(failed.size(), 2);
    QVERIFY(!arrival.lastError().isEmpty());
}

// The inbox step throws and is reported as failed with "inbox", yet the broadcast is still shown
// and stored.
void TestBroadcastArrival::failingInboxStepDoesNotStopTheRest()
{
    Fixture f;
    f.sink.throwInGrid = true;
    QSignalSpy failed(&f.arrival, &BroadcastArrival::failed);
    f.arrival.ReceiveBCast(line(QStringLiteral("1")));
    endOfEvent();
    QCOMPARE(f.count(), 1);
    QCOMPARE(f.sink.displayed.size(), 1);
    QCOMPARE(failed.size(), 1);
    QCOMPARE(failed.at(0).at(0).toString(), QStringLiteral("inbox"));
}

// The player starts nothing for a missing file, an empty path or a folder. Asking whether an
// output device exists does not fail either way.
void TestBroadcastArrival::qtSoundPlayerPlaysNothingForMissingFile()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    platform::QtSoundPlayer player;
    player.hasOutputDevice(); // answers without failing, device or not
    player.playAsync(dir.filePath(QStringLiteral("NewsAlert.wav")));
    QVERIFY(player.playing().isEmpty());
    player.playAsync(QString());
    QVERIFY(player.playing().isEmpty());
    // A folder is no sound file either.
    player.playAsync(dir.path());
    QVERIFY(player.playing().isEmpty());
}

// DoTheDataIn receives the server's line as the control would. With the host shown, the LOW
// broadcast 41 is stored, popped up as an alert and sounded from the control's AppPath.
void TestBroadcastArrival::controlStoresWhatTheServerSends()
{
    ControlRig rig;
    QVERIFY(rig.seam);
    rig.host.show();
    rig.settings->write(kApp, kSettings, QStringLiteral("AppPath"), QStringLiteral("/opt/host/"));
    rig.control->setAppPath(QStringLiteral("/opt/host/"));

    rig.control->DoTheDataIn(line(QStringLiteral("41"), QStringLiteral("LOW")));
    endOfEvent();
    const QString expected = record(QStringLiteral("41"), QStringLiteral("LOW"));
    QCOMPARE(BroadcastStore(*rig.settings).records(), QStringList{expected});
    QCOMPARE(rig.settings->read(kApp, kBCasts, QStringLiteral("BCastLastID")),
             QStringLiteral("41"));
    QCOMPARE(rig.gridRows, QStringList{expected});
    QCOMPARE(rig.displayed, QStringList{expected});
    QVERIFY(rig.pending.isEmpty());
    QCOMPARE(rig.control->SoundFile(), QStringLiteral("/opt/host/NewsAlert.wav"));
    QCOMPARE(rig.sound->played(), QStringList{QStringLiteral("/opt/host/NewsAlert.wav")});
    QVERIFY(rig.seam->arrival().lastError().isEmpty());

    // Sent again: a second inbox row, nothing else.
    rig.control->DoTheDataIn(line(QStringLiteral("41"), QStringLiteral("LOW")));
    endOfEvent();
    QCOMPARE(rig.gridRows.size(), 2);
    QCOMPARE(rig.displayed.size(), 1);
    QCOMPARE(rig.sound->played().size(), 1);
    QCOMPARE(BroadcastStore(*rig.settings).count(), 1);
}

// With the host hidden, MEDIUM goes to the pending queue and HIGH pops up; both are stored.
void TestBroadcastArrival::controlQueuesWhileHostHidden()
{
    ControlRig rig;
    QVERIFY(rig.seam);
    rig.host.hide();
    rig.control->DoTheDataIn(line(QStringLiteral("1"), QStringLiteral("MEDIUM")));
    rig.control->DoTheDataIn(line(QStringLiteral("2"), QStringLiteral("HIGH")));
    endOfEvent();
    QCOMPARE(rig.pending, QStringList{record(QStringLiteral("1"), QStringLiteral("MEDIUM"))});
    QCOMPARE(rig.displayed, QStringList{record(QStringLiteral("2"))});
    QCOMPARE(BroadcastStore(*rig.settings).count(), 2);
}

// Three broadcasts are stored. A record that differs only by its final line feed matches none, so
// deleting it removes nothing.
void TestBroadcastArrival::controlDeleteBCastMessage()
{
    ControlRig rig;
    QVERIFY(rig.seam);
    for (int i = 1; i <= 3; ++i)
        rig.control->DoTheDataIn(line(QString::number(i)));
    QString differsInLineFeed = record(QStringLiteral("2"));
    differsInLineFeed.chop(1);
    rig.control->DeleteBCastMessage(differsInLineFeed);
    QCOMPARE(BroadcastStore(*rig.settings).count(), 3);

    // Called by name through the meta-object system, which works only because DeleteBCastMessage
    // is invokable. The exact record of 2 is then removed.
    QVERIFY(QMetaObject::invokeMethod(rig.control, "DeleteBCastMessage",
                                      Q_ARG(QString, record(QStringLiteral("2")))));
    QCOMPARE(BroadcastStore(*rig.settings).records(),
             (QStringList{record(QStringLiteral("3")), record(QStringLiteral("1"))}));
    QVERIFY(rig.seam->lastDeleteError().isEmpty());
    // Written at once, together with the broadcasts stored before it.
    QCOMPARE(rig.settings->durable(kApp, kBCasts, QStringLiteral("BCastCount")),
             QStringLiteral("2"));
    QCOMPARE(rig.settings->durable(kApp, kBCasts, QStringLiteral("BCastLastID")),
             QStringLiteral("3"));

    // A store that cannot be written: the failure is kept for the caller.
    rig.settings->setFailWrites(true);
    // With writes failing, the error is kept in lastDeleteError and the durable count stays at 2.
    rig.control->DeleteBCastMessage(record(QStringLiteral("3")));
    QVERIFY(!rig.seam->lastDeleteError().isEmpty());
    QCOMPARE(rig.settings->durable(kApp, kBCasts, QStringLiteral("BCastCount")),
             QStringLiteral("2"));
}

// ShowPrevBCasts is invokable by name and leaves the durable values, the commit count and the
// shown alerts as they were.
void TestBroadcastArrival::controlShowPrevBCastsDoesNothing()
{
    ControlRig rig;
    rig.host.show();
    rig.control->DoTheDataIn(line(QStringLiteral("1")));
    endOfEvent();
    const auto before = rig.settings->durableValues();
    const int commits = rig.settings->commitCount();
    const int shown = rig.displayed.size();
    QVERIFY(QMetaObject::invokeMethod(rig.control, "ShowPrevBCasts"));
    QCOMPARE(rig.settings->durableValues(), before);
    QCOMPARE(rig.settings->commitCount(), commits);
    QCOMPARE(rig.displayed.size(), shown);
}

// With no parent widget, the host's visibility cannot be read, so even a LOW broadcast is shown as
// an alert at once and stored after the event. The slot tables are reset by hand here because no
// ControlRig does it.
void TestBroadcastArrival::controlWithoutHostWindowShowsAlert()
{
    // A control on no window: its host's visibility cannot be read.
    listerra::ResetAlertSlots();
    auto settings = std::make_shared<MemorySettingsStore>();
    listerra::ListerraServices services;
    services.clock = std::make_shared<FakeClock>(kStart);
    services.settings = settings;
    services.sound = std::make_shared<FakeSoundPlayer>();
    services.secrets = std::make_shared<platform::testing::MemorySecretStore>();
    services.shell = std::make_shared<platform::testing::FakeShell>();
    services.socket = std::make_shared<platform::testing::FakeTcpSocket>();
    services.notifier = std::make_shared<platform::testing::FakeSystemNotifier>();
    services.tray = std::make_shared<listerra::RecordingTrayBackend>();
    listerra::ListerraParts parts;
    parts.registration = std::make_unique<listerra::NullRegistrationUi>();
    Listerra control(std::move(services), std::move(parts));
    auto* seam = &control.broadcasts();
    QVERIFY(seam);
    QStringList displayed, pending;
    listerra::ControlBroadcasts::Subscriber recorder;
    recorder.shown = [&](const listerra::Broadcast& b, listerra::ControlBroadcasts::Showing how) {
        (how == listerra::ControlBroadcasts::Showing::Alert ? displayed : pending) << b.record();
    };
    seam->subscribe(recorder);
    control.DoTheDataIn(line(QStringLiteral("5"), QStringLiteral("LOW")));
    QCOMPARE(displayed.size(), 1);
    endOfEvent();
    QCOMPARE(BroadcastStore(*settings).count(), 1);
    QVERIFY(pending.isEmpty());
    listerra::ResetAlertSlots();
}

// The decision receives each broadcast with the arrival's proposal and may replace it. Both are
// proposed as alerts, and LOW 7 is turned into pending.
void TestBroadcastArrival::decisionsChooseHowABroadcastShows()
{
    // The host window is visible, so the arrival proposes an alert; a
    // decision keeps the low-priority ones for the tray instead, and every
    // part follows it: no window opens, the tray queue holds it.
    using Showing = listerra::ControlBroadcasts::Showing;
    ControlRig rig;
    rig.host.show();
    QStringList asked;
    rig.seam->addDecision([&](const listerra::Broadcast& b, Showing proposed) -> Showing {
        asked << b.id + (proposed == Showing::Alert ? QStringLiteral(":alert") : QString());
        return b.priority == QLatin1String("LOW") ? Showing::Pending : proposed;
    });
    rig.control->DoTheDataIn(line(QStringLiteral("7"), QStringLiteral("LOW")));
    rig.control->DoTheDataIn(line(QStringLiteral("8"), QStringLiteral("HIGH")));
    QCOMPARE(asked, (QStringList{QStringLiteral("7:alert"), QStringLiteral("8:alert")}));
    QCOMPARE(rig.pending, QStringList{record(QStringLiteral("7"), QStringLiteral("LOW"))});
    QCOMPARE(rig.displayed, QStringList{record(QStringLiteral("8"), QStringLiteral("HIGH"))});
    // Only broadcast 8 opened a window, and the tray holds the one broadcast the decision turned
    // into pending.
    QCOMPARE(rig.seam->alerts()->openCount(), 1);
    QCOMPARE(rig.seam->tray()->pendingCount(), 1);
    endOfEvent();
}

// QTEST_MAIN supplies main; the moc include builds the Q_OBJECT class declared in this file.
QTEST_MAIN(TestBroadcastArrival)
#include "tst_broadcastarrival.moc"
