// The stored broadcasts: keys, shifting, deleting, failures and what a crash
// between two writes leaves behind.

#include "components/receiverprotocol/messages.h"
#include "receiver/inbox/broadcaststore.h"

#include "platform/inisettingsstore.h"
#include "platform/testing/memorysettingsstore.h"
#include "platform/testing/probingsettingsstore.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <functional>

using listerra::BroadcastStore;
using platform::testing::MemorySettingsStore;
using platform::testing::ProbingSettingsStore;

namespace {

// Tests BroadcastStore, which keeps at most 100 broadcast records in one settings section, newest
// at BCAST_1, with the count in BCastCount. Each test fills a settings store with fill(), builds a
// BroadcastStore over it, and checks what the store reads back and what the settings hold, both as
// written and as durable. Storing shifts every kept record one key down and writes the count in a
// single commit. Deleting moves later records up and lowers the count. The probing tests wrap the
// settings in ProbingSettingsStore and capture the durable section at every write and commit, so
// each moment a crash could hit is checked for a mixed list.
const QString kApp = QStringLiteral("TarvoPVT");
const QString kSection = QStringLiteral("BCasts");

// Builds a record for number n; n appears in two fields so records for different n never compare
// equal, and the line ends in a line feed, which the final-line-feed delete test relies on.
QString rec(int n)
{
    return QStringLiteral("NOL_BCAST|%1|HIGH|ALLTEXT|00:00:00:01|Subject %1|From|a@b|Body|||||"
                          "|01/15/26 09:30:00|||\n")
        .arg(n);
}

// Fills the store as an earlier run would have left it: count n, record i at
// "BCAST_<i>".
void fill(platform::SettingsStore& s, int n, const std::function<QString(int)>& record = rec)
{
    // Records and count go in one batch, so fill() adds a single commit; tests take commitCount()
    // after fill() as their baseline.
    s.beginBatch();
    for (int i = 1; i <= n; ++i)
        s.write(kApp, kSection, BroadcastStore::recordKey(i), record(i));
    // The count goes last; with n = 0 only BCastCount "0" is written and no record key.
    s.write(kApp, kSection, QStringLiteral("BCastCount"), QString::number(n));
    s.commitBatch();
}

} // namespace

// Each private slot is one test; a slot ending in _data supplies rows for the slot of the same
// name, and QTest runs that slot once per row.
class TestBroadcastStore : public QObject
{
    Q_OBJECT

private slots:
    void keys();
    void emptyStore();
    void countIsReadAsLeadingNumber_data();
    void countIsReadAsLeadingNumber();
    void leadingNumber64_data();
    void leadingNumber64();
    void storeShifts_data();
    void storeShifts();
    void storeTwiceKeepsNewestFirst();
    void storeNewestEqualsOneByOne_data();
    void storeNewestEqualsOneByOne();
    void missingRecordKeyIsShiftedAsEmpty();
    void deleteMessage_data();
    void deleteMessage();
    void deleteOnlyFirstEqualRecord();
    void deleteTextDifferingInFinalLineFeed_data();
    void deleteTextDifferingInFinalLineFeed();
    void failedStoreIsReported();
    void failedDeleteIsReported();
    void crashDuringStoreLeavesOldOrNewList_data();
    void crashDuringStoreLeavesOldOrNewList();
    void crashDuringDeleteLeavesOldOrNewList();
    void iniStoreCrashBeforeCommitLeavesOldList();
    void iniStoreSurvivesRestart();
    void iniStoreUnwritable();
};

// Pins the exact key names and the unpadded record key format, so a store left by an earlier run
// stays readable: 10 gives BCAST_10, not BCAST_010.
void TestBroadcastStore::keys()
{
    QCOMPARE(BroadcastStore::kApp, QStringLiteral("TarvoPVT"));
    QCOMPARE(BroadcastStore::kSection, QStringLiteral("BCasts"));
    QCOMPARE(BroadcastStore::kCountKey, QStringLiteral("BCastCount"));
    QCOMPARE(BroadcastStore::kLastIdKey, QStringLiteral("BCastLastID"));
    QCOMPARE(BroadcastStore::recordKey(1), QStringLiteral("BCAST_1"));
    QCOMPARE(BroadcastStore::recordKey(10), QStringLiteral("BCAST_10"));
    QCOMPARE(BroadcastStore::recordKey(100), QStringLiteral("BCAST_100"));
}

// On empty settings the count is 0 and the list is empty, the last ID reads as the string "0"
// rather than an empty string, and no error is set.
void TestBroadcastStore::emptyStore()
{
    MemorySettingsStore settings;
    BroadcastStore store(settings);
    QCOMPARE(store.count(), 0);
    QVERIFY(store.records().isEmpty());
    QCOMPARE(store.lastId(), QStringLiteral("0"));
    QVERIFY(store.lastError().isEmpty());
}

// The stored count is read as a leading integer. Blanks are skipped, trailing text is ignored, no
// digits give 0, a negative value counts as 0 and values above 100 are clamped, so "250" gives
// 100.
void TestBroadcastStore::countIsReadAsLeadingNumber_data()
{
    QTest::addColumn<QString>("stored");
    QTest::addColumn<int>("count");
    QTest::newRow("plain") << "7" << 7;
    QTest::newRow("leading blanks") << "  3" << 3;
    QTest::newRow("trailing text") << "4abc" << 4;
    QTest::newRow("no number") << "abc" << 0;
    QTest::newRow("empty") << "" << 0;
    QTest::newRow("negative") << "-2" << 0;
    QTest::newRow("over the limit") << "250" << 100;
}

// records() always returns count() entries, so "250" yields 100 entries although no record key was
// written; missing keys come back as empty strings.
void TestBroadcastStore::countIsReadAsLeadingNumber()
{
    QFETCH(QString, stored);
    QFETCH(int, count);
    MemorySettingsStore settings;
    settings.write(kApp, kSection, QStringLiteral("BCastCount"), stored);
    BroadcastStore store(settings);
    QCOMPARE(store.count(), count);
    QCOMPARE(store.records().size(), count);
}

// leadingNumber64 keeps a minus sign and stops at the first non-digit, so "3.9" gives 3. It reads
// values past 32 bits and saturates at the qint64 maximum rather than wrapping.
void TestBroadcastStore::leadingNumber64_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<qint64>("value");
    QTest::newRow("digits") << "42" << qint64(42);
    QTest::newRow("blanks first") << " \t42" << qint64(42);
    QTest::newRow("text after") << "12abc" << qint64(12);
    QTest::newRow("decimal point") << "3.9" << qint64(3);
    QTest::newRow("no digits") << "abc" << qint64(0);
    QTest::newRow("empty") << "" << qint64(0);
    QTest::newRow("sign") << "-5" << qint64(-5);
    QTest::newRow("beyond 32 bits") << "3000000001" << qint64(3000000001LL);
    QTest::newRow("saturates") << "99999999999999999999999" << std::numeric_limits<qint64>::max();
}

void TestBroadcastStore::leadingNumber64()
{
    QFETCH(QString, text);
    QFETCH(qint64, value);
    QCOMPARE(receiverprotocol::leadingNumber64(text), value);
}

// Counts at both ends of the range: empty, one, one short of the 100 limit, and full.
void TestBroadcastStore::storeShifts_data()
{
    QTest::addColumn<int>("before");
    QTest::newRow("0 stored") << 0;
    QTest::newRow("1 stored") << 1;
    QTest::newRow("99 stored") << 99;
    QTest::newRow("100 stored") << 100;
}

void TestBroadcastStore::storeShifts()
{
    QFETCH(int, before);
    MemorySettingsStore settings;
    fill(settings, before);
    // A key above the count holds an old record: it is overwritten or left.
    settings.write(kApp, kSection, BroadcastStore::recordKey(before + 1), QStringLiteral("stale"));
    // Taken after fill() and the stale write, so only commits made by store() are counted below.
    const int commits = settings.commitCount();

    BroadcastStore store(settings);
    // Unlike every rec(i), so where it ends up in the list is unambiguous.
    const QString fresh = QStringLiteral("NOL_BCAST|500|LOW|x|||||||||||01/15/26 09:30:00|||\n");
    QVERIFY(store.store(fresh));
    QVERIFY(store.lastError().isEmpty());

    // One more than before, clamped at 100: 0 gives 1, 99 gives 100, 100 stays 100.
    const int after = qMin(before + 1, 100);
    QCOMPARE(settings.read(kApp, kSection, QStringLiteral("BCastCount")), QString::number(after));
    QCOMPARE(store.count(), after);
    const QStringList records = store.records();
    QCOMPARE(records.size(), after);
    QCOMPARE(records.first(), fresh);
    // Old record i now sits at position i + 1, so BCAST_2 holds rec(1), BCAST_3 holds rec(2), and
    // so on.
    for (int i = 2; i <= after; ++i)
        QCOMPARE(records[i - 1], rec(i - 1));
    if (before == 100) {
        QVERIFY(!records.contains(rec(100))); // the oldest is gone
        QCOMPARE(records.last(), rec(99));
    }
    // The old value above the count is overwritten by the shift, or left alone
    // (unread) when the list was full.
    QCOMPARE(settings.read(kApp, kSection, BroadcastStore::recordKey(before + 1)),
             before == 100 ? QStringLiteral("stale") : records[before]);

    // One durable unit, and everything in it durable.
    QCOMPARE(settings.commitCount(), commits + 1);
    // After the single commit, every key up to the new count and the count itself must be durable,
    // not only written.
    for (int i = 1; i <= after; ++i)
        QCOMPARE(settings.durable(kApp, kSection, BroadcastStore::recordKey(i)), records[i - 1]);
    QCOMPARE(settings.durable(kApp, kSection, QStringLiteral("BCastCount")),
             QString::number(after));
}

// Storing 130 records into an empty store keeps only the newest 100, rec(130) down to rec(31),
// with the newest at index 0.
void TestBroadcastStore::storeTwiceKeepsNewestFirst()
{
    MemorySettingsStore settings;
    BroadcastStore store(settings);
    for (int i = 1; i <= 130; ++i)
        QVERIFY(store.store(rec(i)));
    QCOMPARE(store.count(), 100);
    const QStringList records = store.records();
    for (int i = 0; i < 100; ++i)
        QCOMPARE(records[i], rec(130 - i));
    // The store itself does not touch the last ID: the arrival writes it.
    QCOMPARE(store.lastId(), QStringLiteral("0"));
}

// Grid of prior counts and batch sizes. Batches of 100 and 101 fill or overflow the list on their
// own, and 0 adds nothing.
void TestBroadcastStore::storeNewestEqualsOneByOne_data()
{
    QTest::addColumn<int>("before");
    QTest::addColumn<int>("added");
    for (int before : {0, 1, 50, 99, 100}) {
        for (int added : {0, 1, 2, 99, 100, 101})
            QTest::addRow("%d stored, %d added", before, added) << before << added;
    }
}

// storeNewest with a newest-first list and a last ID must leave exactly the durable section that
// storing each record alone and then calling setLastId leaves. It must do so in one commit rather
// than one per record.
void TestBroadcastStore::storeNewestEqualsOneByOne()
{
    QFETCH(int, before);
    QFETCH(int, added);
    MemorySettingsStore oneByOne;
    MemorySettingsStore atOnce;
    fill(oneByOne, before);
    fill(atOnce, before);
    // Old values above the count, as an earlier run may leave them.
    for (int i = before + 1; i <= 100; i += 7) {
        oneByOne.write(kApp, kSection, BroadcastStore::recordKey(i), QStringLiteral("old"));
        atOnce.write(kApp, kSection, BroadcastStore::recordKey(i), QStringLiteral("old"));
    }

    QStringList newestFirst;
    // Each record goes through a new BroadcastStore over the same settings. prepend keeps the last
    // stored record at the front, which is the newest-first order storeNewest takes.
    for (int i = 1; i <= added; ++i) {
        QVERIFY(BroadcastStore(oneByOne).store(rec(1000 + i)));
        newestFirst.prepend(rec(1000 + i));
    }
    // With added = 0 the last ID is "1000", and both paths still write it.
    const QString lastId = QStringLiteral("%1").arg(1000 + added);
    QVERIFY(BroadcastStore(oneByOne).setLastId(lastId));

    const int commits = atOnce.commitCount();
    BroadcastStore store(atOnce);
    QVERIFY(store.storeNewest(newestFirst, lastId));
    QCOMPARE(atOnce.commitCount(), commits + 1);
    QCOMPARE(atOnce.durableSection(kApp, kSection), oneByOne.durableSection(kApp, kSection));
    QCOMPARE(store.count(), qMin(before + added, 100));
}

// A record key missing inside the count is shifted as an empty string rather than closing the gap.
// The list becomes rec(9), rec(1), empty, rec(3), with a count of 4.
void TestBroadcastStore::missingRecordKeyIsShiftedAsEmpty()
{
    MemorySettingsStore settings;
    fill(settings, 3);
    settings.remove(kApp, kSection, BroadcastStore::recordKey(2));
    BroadcastStore store(settings);
    QVERIFY(store.store(rec(9)));
    QCOMPARE(store.records(), (QStringList{rec(9), rec(1), QString(), rec(3)}));
}

// Each row gives the count, the record removed, the list left afterwards and what BCAST_<count>
// holds afterwards. A delete moves later records up one key but leaves the last key's old value in
// place.
void TestBroadcastStore::deleteMessage_data()
{
    QTest::addColumn<int>("count");
    QTest::addColumn<int>("removed");
    QTest::addColumn<QStringList>("left");     // records 1..count-1 afterwards
    QTest::addColumn<QString>("lastKeyAfter"); // value of K(count) afterwards
    QTest::newRow("first of 3") << 3 << 1 << QStringList{rec(2), rec(3)} << rec(3);
    QTest::newRow("middle of 3") << 3 << 2 << QStringList{rec(1), rec(3)} << rec(3);
    // When the removed record was the last one, its key reads back empty afterwards.
    QTest::newRow("last of 3") << 3 << 3 << QStringList{rec(1), rec(2)} << QString();
    QTest::newRow("only") << 1 << 1 << QStringList{} << QString();
    QStringList left100;
    for (int i = 1; i <= 100; ++i) {
        if (i != 50)
            left100 << rec(i);
    }
    QTest::newRow("middle of 100") << 100 << 50 << left100 << rec(100);
}

void TestBroadcastStore::deleteMessage()
{
    QFETCH(int, count);
    QFETCH(int, removed);
    QFETCH(QStringList, left);
    QFETCH(QString, lastKeyAfter);
    MemorySettingsStore settings;
    fill(settings, count);
    const int commits = settings.commitCount();

    BroadcastStore store(settings);
    // Records are matched by their full text. The count drops by one, and the change is one commit
    // with the new count durable.
    QVERIFY(store.deleteMessage(rec(removed)));
    QCOMPARE(settings.read(kApp, kSection, QStringLiteral("BCastCount")),
             QString::number(count - 1));
    QCOMPARE(store.records(), left);
    // The last key keeps its old value, unless the removed record was the last.
    QCOMPARE(settings.read(kApp, kSection, BroadcastStore::recordKey(count)), lastKeyAfter);
    QCOMPARE(settings.commitCount(), commits + 1);
    QCOMPARE(settings.durable(kApp, kSection, QStringLiteral("BCastCount")),
             QString::number(count - 1));
}

// With two equal records only the first match, at BCAST_1, is removed; the duplicate at BCAST_2
// moves up and stays.
void TestBroadcastStore::deleteOnlyFirstEqualRecord()
{
    MemorySettingsStore settings;
    fill(settings, 3, [](int i) { return i == 2 ? rec(1) : rec(i); });
    BroadcastStore store(settings);
    QVERIFY(store.deleteMessage(rec(1)));
    QCOMPARE(store.records(), (QStringList{rec(1), rec(3)}));
}

// Texts that differ from rec(2) only in the trailing line ending, plus one never stored. Matching
// is exact, so none of them removes anything.
void TestBroadcastStore::deleteTextDifferingInFinalLineFeed_data()
{
    QTest::addColumn<QString>("text");
    QString noLf = rec(2);
    noLf.chop(1);
    QTest::newRow("without the line feed") << noLf;
    QTest::newRow("with a second line feed") << rec(2) + QLatin1Char('\n');
    QTest::newRow("CR LF instead of LF") << noLf + QStringLiteral("\r\n");
    QTest::newRow("not stored at all") << rec(7);
}

// A delete that matches nothing still returns true, writes and commits nothing, and leaves every
// durable value as it was.
void TestBroadcastStore::deleteTextDifferingInFinalLineFeed()
{
    QFETCH(QString, text);
    MemorySettingsStore settings;
    fill(settings, 3);
    const int commits = settings.commitCount();
    const auto before = settings.durableValues();
    BroadcastStore store(settings);
    QVERIFY(store.deleteMessage(text));
    QCOMPARE(store.records(), (QStringList{rec(1), rec(2), rec(3)}));
    QCOMPARE(settings.commitCount(), commits); // nothing written
    QCOMPARE(settings.durableValues(), before);
}

// With writes failing, store() returns false and sets lastError, but this object's list already
// holds the new record. The next good store writes that whole list, so the durable count goes from
// 2 straight to 4: rec(4), rec(3), rec(1), rec(2).
void TestBroadcastStore::failedStoreIsReported()
{
    MemorySettingsStore settings;
    fill(settings, 2);
    settings.setFailWrites(true);
    BroadcastStore store(settings);
    QVERIFY(!store.store(rec(3)));
    QVERIFY(!store.lastError().isEmpty());
    // A crash now would leave the list as it was.
    QCOMPARE(settings.durable(kApp, kSection, QStringLiteral("BCastCount")), QStringLiteral("2"));
    QCOMPARE(settings.durable(kApp, kSection, BroadcastStore::recordKey(1)), rec(1));
    // This run goes on with the new list, and a later good write keeps it.
    QCOMPARE(store.records(), (QStringList{rec(3), rec(1), rec(2)}));
    settings.setFailWrites(false);
    QVERIFY(store.store(rec(4)));
    QVERIFY(store.lastError().isEmpty());
    QCOMPARE(settings.durable(kApp, kSection, QStringLiteral("BCastCount")), QStringLiteral("4"));
}

// A failed delete returns false, sets lastError and leaves the durable count at 2.
void TestBroadcastStore::failedDeleteIsReported()
{
    MemorySettingsStore settings;
    fill(settings, 2);
    settings.setFailWrites(true);
    BroadcastStore store(settings);
    QVERIFY(!store.deleteMessage(rec(1)));
    QVERIFY(!store.lastError().isEmpty());
    QCOMPARE(settings.durable(kApp, kSection, QStringLiteral("BCastCount")), QStringLiteral("2"));
}

// Reuses the counts 0, 1, 99 and 100.
void TestBroadcastStore::crashDuringStoreLeavesOldOrNewList_data()
{
    storeShifts_data();
}

// The probe runs at every write and at the commit. Each run records the durable section of the
// memory store underneath, which is what a crash at that moment would leave.
void TestBroadcastStore::crashDuringStoreLeavesOldOrNewList()
{
    QFETCH(int, before);
    MemorySettingsStore memory;
    fill(memory, before);
    const auto oldState = memory.durableSection(kApp, kSection);

    QList<QMap<QString, QString>> seen;
    ProbingSettingsStore probing(memory, [&](ProbingSettingsStore::Moment) {
        seen.append(memory.durableSection(kApp, kSection));
    });
    BroadcastStore store(probing);
    QVERIFY(store.store(rec(1000)));
    const auto newState = memory.durableSection(kApp, kSection);

    QVERIFY(oldState != newState);
    // Every kept record key is rewritten, plus the new record and BCastCount: min(before, 99) + 2
    // writes. With 100 stored that is 101 writes.
    QCOMPARE(probing.writes, qMin(before, 99) + 2); // the full rewrite of the list
    // Every captured state must equal the whole old section or the whole new one; anything in
    // between would be a mixed list after a crash.
    for (qsizetype i = 0; i < seen.size(); ++i) {
        if (seen[i] != oldState && seen[i] != newState)
            QFAIL(qPrintable(QStringLiteral("a crash after step %1 leaves a mixed list").arg(i)));
    }
    // The final probe, at the commit, already sees the new state.
    QCOMPARE(seen.last(), newState);
}

// A delete from a full list passes more than 50 probed steps, and each one must show either the
// old or the new section.
void TestBroadcastStore::crashDuringDeleteLeavesOldOrNewList()
{
    MemorySettingsStore memory;
    fill(memory, 100);
    const auto oldState = memory.durableSection(kApp, kSection);
    QList<QMap<QString, QString>> seen;
    ProbingSettingsStore probing(memory, [&](ProbingSettingsStore::Moment) {
        seen.append(memory.durableSection(kApp, kSection));
    });
    BroadcastStore store(probing);
    QVERIFY(store.deleteMessage(rec(1)));
    const auto newState = memory.durableSection(kApp, kSection);
    // Guards against the probe not running at all, which would make the loop below check nothing.
    QVERIFY(seen.size() > 50);
    for (const auto& state : std::as_const(seen))
        QVERIFY(state == oldState || state == newState);
}

// The same property against real files. At each probe a second IniSettingsStore reads the folder,
// as a restarted process would.
void TestBroadcastStore::iniStoreCrashBeforeCommitLeavesOldList()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    platform::IniSettingsStore ini(dir.path());
    fill(ini, 100);
    const QStringList oldList = BroadcastStore(ini).records();

    // A crash at any moment: a new store object reading the folder sees what
    // is on disk. Before the commit that is the old list, after it the new one.
    int checked = 0;
    // Filled only at the AfterCommit moment. Every other moment must read exactly oldList, or
    // mixed is set.
    QStringList afterCommit;
    bool mixed = false;
    ProbingSettingsStore probing(ini, [&](ProbingSettingsStore::Moment moment) {
        platform::IniSettingsStore fresh(dir.path());
        const QStringList onDisk = BroadcastStore(fresh).records();
        ++checked;
        if (moment == ProbingSettingsStore::AfterCommit)
            afterCommit = onDisk;
        else if (onDisk != oldList)
            mixed = true;
    });
    BroadcastStore store(probing);
    QVERIFY(store.store(rec(1000)));
    // All 101 write probes must read the old list from disk; only the commit may change it.
    QCOMPARE(checked, 102); // 101 writes and the commit
    QVERIFY(!mixed);
    // Expected: the new record, then the first 99 old ones, with rec(100) dropped.
    QStringList expected{rec(1000)};
    expected += oldList.first(99);
    QCOMPARE(afterCommit, expected);

    // A store opened on the folder afterwards reads the committed list.
    platform::IniSettingsStore restarted(dir.path());
    QCOMPARE(BroadcastStore(restarted).records(), expected);
}

// Stores three records and deletes one through one IniSettingsStore. A new one then finds a file
// named after the application key, holding rec(3) then rec(1).
void TestBroadcastStore::iniStoreSurvivesRestart()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    {
        platform::IniSettingsStore ini(dir.path());
        BroadcastStore store(ini);
        for (int i = 1; i <= 3; ++i)
            QVERIFY(store.store(rec(i)));
        QVERIFY(store.deleteMessage(rec(2)));
    }
    QVERIFY(QFile::exists(dir.filePath(QStringLiteral("TarvoPVT.ini"))));
    platform::IniSettingsStore again(dir.path());
    QCOMPARE(BroadcastStore(again).records(), (QStringList{rec(3), rec(1)}));
}

void TestBroadcastStore::iniStoreUnwritable()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // The settings folder lies under a regular file: nothing can be created.
    const QString file = dir.filePath(QStringLiteral("plain-file"));
    {
        QFile f(file);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("x");
    }
    // The folder path runs through a regular file, so no directory can be made there.
    platform::IniSettingsStore ini(file + QStringLiteral("/config"));
    BroadcastStore store(ini);
    // store() fails, but as in failedStoreIsReported, rec(1) stays in this object's list.
    QVERIFY(!store.store(rec(1)));
    QVERIFY(!store.lastError().isEmpty());
    // So the delete finds rec(1) and must write, and that write fails too; it does not return true
    // the way an unmatched delete does.
    QVERIFY(!store.deleteMessage(rec(1)));
    QVERIFY(!store.lastError().isEmpty());
}

// Only settings and the store are exercised, so no GUI application object is created.
QTEST_GUILESS_MAIN(TestBroadcastStore)
#include "tst_broadcaststore.moc"
