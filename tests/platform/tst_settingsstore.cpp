/*
 * Tests the INI-file settings store and its in-memory test double by calling read, write, remove
 * and batch methods, then checking both the values read back and the bytes on disk. Most
 * IniSettingsStore tests write through one object and read through a fresh one on the same folder,
 * so a pass shows the value reached the file and not just memory. awkwardTexts supplies shared
 * rows of hard strings to several tests. The same binary also runs as a child writer: main
 * switches to writer mode on a --writer argument, which twoProcessesLoseNothing uses to run two
 * writers at once.
 */
#include "platform/inisettingsstore.h"
#include "platform/testing/filemode.h"
#include "platform/testing/memorysettingsstore.h"

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTemporaryFile>
#include <QTest>

#include <sys/stat.h>

using platform::IniSettingsStore;
using platform::SettingsBatch;
using platform::testing::MemorySettingsStore;

using platform::testing::fileMode;

namespace {

// Application name; filePath turns it into the file name TarvoPVT.ini, as fileAndFolder checks.
const QString kApp = QStringLiteral("TarvoPVT");
const QString kSection = QStringLiteral("Settings");

// Returns an empty array both for an empty file and for one that cannot be opened, so callers
// cannot tell a missing file from an empty one.
QByteArray readAll(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// True only if the file opened, was truncated and every byte was written; used to put hand-made or
// corrupt content behind a store.
bool writeAll(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
}

} // namespace

class TestSettingsStore : public QObject
{
    Q_OBJECT

private:
    // Adds a text column of strings an INI format tends to mangle: line breaks, controls, INI
    // syntax characters, edge whitespace, escape-like sequences and odd Unicode. withLong false
    // leaves out the 1 MB row, which namesRoundTrip needs because it uses these strings as section
    // and key names too.
    static void awkwardTexts(bool withLong = true)
    {
        QTest::addColumn<QString>("text");
        QTest::newRow("empty") << QString();
        QTest::newRow("plain") << QStringLiteral("hello");
        QTest::newRow("pipes") << QStringLiteral("NOL_BCAST|12|1|Subject|||");
        QTest::newRow("CR") << QStringLiteral("a\rb");
        QTest::newRow("LF") << QStringLiteral("a\nb\n");
        QTest::newRow("CRLF") << QStringLiteral("line 1\r\nline 2\r\n");
        QTest::newRow("Chr(6)") << QStringLiteral("x") + QChar(6) + QStringLiteral("y");
        QTest::newRow("Chr(127)") << QStringLiteral("x") + QChar(127) + QStringLiteral("y");
        // Embedded and trailing NUL characters; roundTrip checks that none reaches the file as a
        // raw zero byte.
        QTest::newRow("NUL") << QStringLiteral("a") + QChar(0) + QStringLiteral("b") + QChar(0);
        QTest::newRow("all controls") << [] {
            QString s;
            // Codes 0 through 31, every C0 control including NUL, CR and LF.
            for (int c = 0; c < 32; ++c)
                s += QChar(c);
            return s;
        }();
        QTest::newRow("equals") << QStringLiteral("a=b==c=");
        QTest::newRow("section-like") << QStringLiteral("[x]");
        QTest::newRow("comment-like") << QStringLiteral(";comment");
        QTest::newRow("hash") << QStringLiteral("#not a comment");
        QTest::newRow("leading spaces") << QStringLiteral("   lead");
        QTest::newRow("trailing spaces") << QStringLiteral("trail   ");
        QTest::newRow("only spaces") << QStringLiteral("    ");
        QTest::newRow("tabs at ends") << QStringLiteral("\tmid dle\t");
        QTest::newRow("backslashes") << QStringLiteral("C:\\dir\\n\\x41\\");
        QTest::newRow("escape-like") << QStringLiteral("\\s\\n\\0\\u0041");
        QTest::newRow("non-ASCII") << QStringLiteral("Grüße, €100 — 日本語 😀");
        QTest::newRow("C1 controls") << QString(QChar(0x81)) + QChar(0x8D) + QChar(0x9D);
        QTest::newRow("nbsp at ends") << QString(QChar(0xA0)) + "x" + QChar(0xA0);
        QTest::newRow("line separators") << QString(QChar(0x2028)) + QChar(0x85) + "z";
        QTest::newRow("lone surrogates") << QString(QChar(0xD800)) + "a" + QChar(0xDC00);
        QTest::newRow("non-characters") << QString(QChar(0xFFFE)) + QChar(0xFFFF);
        QTest::newRow("BOM") << QString(QChar(0xFEFF)) + "bom";
        if (!withLong)
            return;
        // Random text of 1 << 20 = 1,048,576 UTF-16 units.
        QTest::newRow("1 MB") << [] {
            QString s;
            s.reserve(1 << 20);
            auto* rng = QRandomGenerator::global();
            while (s.size() < (1 << 20))
                s += QChar(char16_t(rng->bounded(1, 0xD7FF)));
            return s;
        }();
    }

private slots:
    void twoProcessesLoseNothing()
    {
        // Two programs of one user write the same file at the same time, each
        // its own keys: every key of both is in the file afterwards.
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        // Each writer stores 60 keys, each in its own write call, 120 keys in all.
        const int count = 60;
        QProcess a;
        QProcess b;
        // The child processes are this test binary; main runs them in writer mode because of the
        // --writer argument.
        const QString self = QCoreApplication::applicationFilePath();
        a.start(self, {"--writer", dir.path(), "a", QString::number(count)});
        b.start(self, {"--writer", dir.path(), "b", QString::number(count)});
        // Each child gets up to 120000 ms, two minutes; a timeout fails the test before the exit
        // codes are checked.
        QVERIFY(a.waitForFinished(120000));
        QVERIFY(b.waitForFinished(120000));
        // Exit code 1 means one of the child's write calls returned false.
        QCOMPARE(a.exitCode(), 0);
        QCOMPARE(b.exitCode(), 0);
        platform::IniSettingsStore store(dir.path());
        QStringList missing;
        // Collects the names of lost keys so a failure lists all of them instead of stopping at
        // the first.
        for (const char* prefix : {"a", "b"})
            for (int i = 0; i < count; ++i)
                if (store.read("Shared", "S", prefix + QString::number(i)) != "v")
                    missing << prefix + QString::number(i);
        QCOMPARE(missing, QStringList{});
    }

    // ---- IniSettingsStore ----

    void roundTrip_data() { awkwardTexts(); }
    // A value must survive both in the writing object and in a new one; the After key written next
    // checks that an awkward value does not swallow or damage the following line.
    void roundTrip()
    {
        QFETCH(QString, text);
        QTemporaryDir dir;
        {
            IniSettingsStore store(dir.path());
            QVERIFY(store.write(kApp, kSection, "Value", text));
            QVERIFY(store.write(kApp, kSection, "After", "next"));
            QCOMPARE(store.read(kApp, kSection, "Value"), text);
        }
        IniSettingsStore fresh(dir.path()); // durable: a new object reads the file
        // The default is passed so that, for the empty row, a stored empty value is told apart
        // from a missing key, which would return "default".
        QCOMPARE(fresh.read(kApp, kSection, "Value", "default"), text);
        QCOMPARE(fresh.read(kApp, kSection, "After"), QStringLiteral("next"));
        // Every value stays on one line of the file.
        const QByteArray file = readAll(fresh.filePath(kApp));
        // Three newlines: one for the [Settings] header, one for Value and one for After, so any
        // raw line break left in the value would raise the count.
        QCOMPARE(file.count('\n'), 3);
        QVERIFY(!file.contains('\r'));
        QVERIFY(!file.contains('\0'));
    }

    void namesRoundTrip_data() { awkwardTexts(false); }
    // Uses each awkward text as both a section name and a key name, so names must be escaped well
    // enough to read back unchanged.
    void namesRoundTrip()
    {
        QFETCH(QString, text);
        QTemporaryDir dir;
        {
            IniSettingsStore store(dir.path());
            QVERIFY(store.write(kApp, text, text, "as section and key"));
            QVERIFY(store.write(kApp, kSection, text, "as key"));
        }
        IniSettingsStore fresh(dir.path());
        QCOMPARE(fresh.read(kApp, text, text), QStringLiteral("as section and key"));
        QCOMPARE(fresh.read(kApp, kSection, text), QStringLiteral("as key"));
    }

    void missingReadsDefault()
    {
        QTemporaryDir dir;
        // The folder does not exist yet.
        IniSettingsStore store(dir.path() + "/not/yet");
        QCOMPARE(store.read(kApp, kSection, "Nothing", "dflt"), QStringLiteral("dflt"));
        QCOMPARE(store.read(kApp, kSection, "Nothing"), QString());
        QVERIFY(!QFile::exists(store.filePath(kApp))); // reading creates nothing
    }

    void fileAndFolder()
    {
        QTemporaryDir dir;
        const QString folder = dir.path() + "/a/b";
        IniSettingsStore store(folder);
        QCOMPARE(store.folder(), folder);
        QCOMPARE(store.filePath(kApp), folder + "/TarvoPVT.ini");
        QCOMPARE(store.filePath("CfgTool"), folder + "/CfgTool.ini");
        QVERIFY(store.write(kApp, kSection, "k", "v"));
        QVERIFY(QFile::exists(folder + "/TarvoPVT.ini"));
        // Octal 0600 lets only the owner read and write the file; the 0700 below lets only the
        // owner enter the created folder.
        QCOMPARE(fileMode(folder + "/TarvoPVT.ini"), 0600);
        QCOMPARE(fileMode(folder), 0700);
        // Exact bytes: LF line ends, no spaces around the equals sign and a trailing newline.
        QCOMPARE(readAll(store.filePath(kApp)), QByteArray("[Settings]\nk=v\n"));
        // Rewriting keeps the file private.
        QVERIFY(store.write(kApp, kSection, "k", "w"));
        QCOMPARE(fileMode(folder + "/TarvoPVT.ini"), 0600);
    }

    void appNameCannotLeaveTheFolder()
    {
        QTemporaryDir dir;
        IniSettingsStore store(dir.path() + "/cfg");
        // Each name tries to leave the folder or is empty; filePath must still give a file
        // directly inside cfg, and writing under it must succeed.
        for (const QString& app : {QStringLiteral("../evil"), QStringLiteral("a/b"),
                                   QStringLiteral(".."), QString(), QStringLiteral("x\\y")}) {
            const QString path = store.filePath(app);
            QVERIFY2(path.startsWith(dir.path() + "/cfg/"), qPrintable(path));
            // dir.path().size() + 5 skips the five characters of /cfg/, leaving the file name,
            // which must hold no slash.
            QVERIFY2(!path.mid(dir.path().size() + 5).contains('/'), qPrintable(path));
            QVERIFY(store.write(app, kSection, "k", app));
        }
        // A name with a slash and its percent-encoded form must map to different files, so the two
        // cannot overwrite each other.
        QVERIFY(store.filePath("a/b") != store.filePath("a%2Fb"));
        IniSettingsStore fresh(dir.path() + "/cfg");
        QCOMPARE(fresh.read("../evil", kSection, "k"), QStringLiteral("../evil"));
        // The value written under the empty name was the name itself, so an empty string is
        // expected here.
        QCOMPARE(fresh.read(QString(), kSection, "k"), QString());
        // The ../evil name created no file in the parent of cfg.
        QVERIFY(!QFile::exists(dir.path() + "/evil.ini"));
    }

    void defaultFolderFollowsXdgConfigHome()
    {
        QTemporaryDir dir;
        // Saves the variable so the test can restore it; a null result means it was unset.
        const QByteArray saved = qgetenv("XDG_CONFIG_HOME");
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(dir.path()));
        IniSettingsStore store;
        QCOMPARE(store.folder(), dir.path());
        // A relative XDG_CONFIG_HOME is ignored, and the store falls back to a folder ending in
        // /.config.
        qputenv("XDG_CONFIG_HOME", "relative/ignored");
        IniSettingsStore relative;
        QVERIFY(relative.folder().endsWith("/.config"));
        qputenv("XDG_CONFIG_HOME", saved);
        // qputenv with an empty value leaves the variable set but empty, so an originally unset
        // variable is removed instead.
        if (saved.isNull())
            qunsetenv("XDG_CONFIG_HOME");
    }

    void sectionsAndKeysIgnoreCase()
    {
        QTemporaryDir dir;
        IniSettingsStore store(dir.path());
        // Sections and keys match regardless of case, and the file keeps the spelling of the first
        // write, as the exact bytes below show.
        QVERIFY(store.write(kApp, "Settings", "MyEmailAddress", "a@b.c"));
        QCOMPARE(store.read(kApp, "SETTINGS", "myemailaddress"), QStringLiteral("a@b.c"));
        QVERIFY(store.write(kApp, "settings", "MYEMAILADDRESS", "d@e.f"));
        QVERIFY(store.write(kApp, "SETTINGS", "Other", "1"));
        QCOMPARE(store.read(kApp, "Settings", "MyEmailAddress"), QStringLiteral("d@e.f"));
        QCOMPARE(readAll(store.filePath(kApp)),
                 QByteArray("[Settings]\nMyEmailAddress=d@e.f\nOther=1\n"));
        QCOMPARE(store.read("tarvopvt", "Settings", "MyEmailAddress", "none"),
                 QStringLiteral("none")); // application names are file names
        IniSettingsStore fresh(dir.path());
        QCOMPARE(fresh.read(kApp, "sEtTiNgS", "oTHER"), QStringLiteral("1"));
    }

    void removeKey()
    {
        QTemporaryDir dir;
        IniSettingsStore store(dir.path());
        QVERIFY(store.write(kApp, "BCasts", "BCAST_1", "one"));
        QVERIFY(store.write(kApp, "BCasts", "BCAST_2", "two"));
        // Removal matches names regardless of case; removing a key that was never written still
        // reports success.
        QVERIFY(store.remove(kApp, "bcasts", "bcast_1"));
        QVERIFY(store.remove(kApp, "BCasts", "never written"));
        QCOMPARE(store.read(kApp, "BCasts", "BCAST_1", "gone"), QStringLiteral("gone"));
        IniSettingsStore fresh(dir.path());
        QCOMPARE(fresh.read(kApp, "BCasts", "BCAST_1", "gone"), QStringLiteral("gone"));
        QCOMPARE(fresh.read(kApp, "BCasts", "BCAST_2"), QStringLiteral("two"));
        QVERIFY(store.remove(kApp, "BCasts", "BCAST_2"));
        // After the last key goes the file is empty or gone; readAll gives an empty array for
        // both.
        QCOMPARE(readAll(store.filePath(kApp)), QByteArray());
    }

    // Nested batches: writes inside them stay in memory until the outermost commitBatch, which
    // then writes every file touched, here both TarvoPVT.ini and CfgTool.ini.
    void batchWritesOnceAtTheOutermostCommit()
    {
        QTemporaryDir dir;
        IniSettingsStore store(dir.path());
        QVERIFY(store.write(kApp, kSection, "A", "old"));
        QVERIFY(store.write("CfgTool", kSection, "RemoteIP", "old"));
        const QByteArray before = readAll(store.filePath(kApp));

        store.beginBatch();
        QVERIFY(store.write(kApp, kSection, "A", "new"));
        store.beginBatch();
        QVERIFY(store.write(kApp, kSection, "B", "new"));
        QVERIFY(store.write("CfgTool", kSection, "RemoteIP", "new"));
        QVERIFY(store.commitBatch()); // inner: nothing written yet
        QCOMPARE(readAll(store.filePath(kApp)), before);
        QCOMPARE(store.read(kApp, kSection, "B"), QStringLiteral("new")); // seen in memory
        // A second store on the same folder sees only the file, so it still reads the old state.
        IniSettingsStore other(dir.path());
        QCOMPARE(other.read(kApp, kSection, "A"), QStringLiteral("old"));
        QCOMPARE(other.read(kApp, kSection, "B", "none"), QStringLiteral("none"));

        QVERIFY(store.commitBatch());
        QCOMPARE(other.read(kApp, kSection, "A"), QStringLiteral("new"));
        QCOMPARE(other.read(kApp, kSection, "B"), QStringLiteral("new"));
        QCOMPARE(other.read("CfgTool", kSection, "RemoteIP"), QStringLiteral("new"));
        QVERIFY(store.commitBatch()); // unbalanced commit is harmless
    }

    void settingsBatchHelperCommits()
    {
        QTemporaryDir dir;
        IniSettingsStore store(dir.path());
        {
            // The test expects SettingsBatch to begin a batch here and commit it on leaving the
            // scope: no file exists during the 100 writes, and the fresh store below finds them.
            SettingsBatch batch(store);
            for (int i = 1; i <= 100; ++i)
                QVERIFY(store.write(kApp, "BCasts", QStringLiteral("BCAST_%1").arg(i),
                                    QString::number(i)));
            QVERIFY(!QFile::exists(store.filePath(kApp)));
        }
        IniSettingsStore fresh(dir.path());
        QCOMPARE(fresh.read(kApp, "BCasts", "BCAST_100"), QStringLiteral("100"));
    }

    void crashMidBatchLeavesTheOldValues()
    {
        QTemporaryDir dir;
        {
            IniSettingsStore store(dir.path());
            QVERIFY(store.write(kApp, kSection, "A", "1"));
            QVERIFY(store.write(kApp, kSection, "B", "1"));
        }
        const QByteArray before = readAll(dir.path() + "/TarvoPVT.ini");
        {
            // Allocated on the heap so that deleting it mid-batch can stand for a process dying
            // with the batch still open.
            auto* crashing = new IniSettingsStore(dir.path());
            crashing->beginBatch();
            QVERIFY(crashing->write(kApp, kSection, "A", "2"));
            QVERIFY(crashing->write(kApp, kSection, "B", "2"));
            delete crashing; // the process dies here: the batch is never committed
        }
        // Destroying the store with an uncommitted batch leaves the earlier file bytes exactly as
        // they were.
        QCOMPARE(readAll(dir.path() + "/TarvoPVT.ini"), before);
        IniSettingsStore after(dir.path());
        QCOMPARE(after.read(kApp, kSection, "A"), QStringLiteral("1"));
        QCOMPARE(after.read(kApp, kSection, "B"), QStringLiteral("1"));
        // No temporary files are left beside it.
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files), QStringList({"TarvoPVT.ini"}));
    }

    void changesByAnotherStoreAreSeen()
    {
        QTemporaryDir dir;
        // Two stores on one folder: a read must see writes made through the other object.
        IniSettingsStore a(dir.path());
        IniSettingsStore b(dir.path());
        QVERIFY(a.write(kApp, kSection, "FromA", "1"));
        QCOMPARE(b.read(kApp, kSection, "FromA"), QStringLiteral("1"));
        QVERIFY(b.write(kApp, kSection, "FromB", "2"));
        QCOMPARE(a.read(kApp, kSection, "FromB"), QStringLiteral("2"));
        // A batch in progress keeps its own changes on top of the other's.
        a.beginBatch();
        QVERIFY(a.write(kApp, kSection, "FromA", "3"));
        QVERIFY(b.write(kApp, kSection, "FromB", "4"));
        // During a's batch, a key that a did not change still shows b's newer value from the file.
        QCOMPARE(a.read(kApp, kSection, "FromB"), QStringLiteral("4"));
        // The commit keeps b's FromB=4 and adds a's FromA=3 instead of writing a's older view over
        // it.
        QVERIFY(a.commitBatch());
        IniSettingsStore fresh(dir.path());
        QCOMPARE(fresh.read(kApp, kSection, "FromA"), QStringLiteral("3"));
        QCOMPARE(fresh.read(kApp, kSection, "FromB"), QStringLiteral("4"));
    }

    void reloadReadsTheFileAgain()
    {
        QTemporaryDir dir;
        IniSettingsStore store(dir.path());
        QVERIFY(store.write(kApp, kSection, "k", "v"));
        // Changes the file behind the store's back; reload makes the store read it again.
        QVERIFY(writeAll(store.filePath(kApp), "[Settings]\nk=edited\n"));
        store.reload();
        QCOMPARE(store.read(kApp, kSection, "k"), QStringLiteral("edited"));
    }

    void handEditedFile()
    {
        QTemporaryDir dir;
        IniSettingsStore store(dir.path());
        // UTF-8 byte order mark, ; and # comment lines, CRLF line ends, spaces around the section
        // name, key and value, and one key repeated in another case.
        QVERIFY(writeAll(store.filePath(kApp), "\xEF\xBB\xBF; a comment\r\n"
                                               "# another\r\n"
                                               "  [ Settings ]  \r\n"
                                               "  RemoteIP = 10.0.0.1  \r\n"
                                               "Twice=first\r\n"
                                               "twice=second\r\n"
                                               "Empty=\r\n"));
        QCOMPARE(store.read(kApp, kSection, "RemoteIP"), QStringLiteral("10.0.0.1"));
        // Of two entries differing only in case, the first wins.
        QCOMPARE(store.read(kApp, kSection, "Twice"), QStringLiteral("first"));
        // A key present with an empty value reads as empty text, not as the default.
        QCOMPARE(store.read(kApp, kSection, "Empty", "dflt"), QString());
    }

    void corruptFileReadsAsDefaults_data()
    {
        QTest::addColumn<QByteArray>("content");
        // 4096 bytes from a generator seeded with 42, so every run uses the same bytes.
        QByteArray binary(4096, Qt::Uninitialized);
        QRandomGenerator rng(42);
        for (char& c : binary)
            c = char(rng.bounded(256));
        QTest::newRow("random bytes") << binary;
        QTest::newRow("NULs") << QByteArray(100, '\0');
        // Invalid UTF-8 in the value of k must not produce a value; the default is expected.
        QTest::newRow("invalid UTF-8") << QByteArray("[Settings]\nk=\xff\xfe\xc3\n");
        QTest::newRow("cut header") << QByteArray("[Sett");
        QTest::newRow("no equals") << QByteArray("[Settings]\nk\n");
        QTest::newRow("keys before any section") << QByteArray("k=v\n");
        QTest::newRow("lone backslash") << QByteArray("[Settings]\nother=\\\n");
        QTest::newRow("bad escapes") << QByteArray("[Settings]\nother=\\xZZ\\u12\n");
        QTest::newRow("empty") << QByteArray();
    }
    // Whatever the content, reading k gives the default, and a later write of k succeeds and reads
    // back through a new store.
    void corruptFileReadsAsDefaults()
    {
        QFETCH(QByteArray, content);
        QTemporaryDir dir;
        IniSettingsStore store(dir.path());
        QVERIFY(writeAll(store.filePath(kApp), content));
        QCOMPARE(store.read(kApp, kSection, "k", "dflt"), QStringLiteral("dflt"));
        store.read(kApp, kSection, "other"); // whatever it reads, it does not crash
        QVERIFY(store.write(kApp, kSection, "k", "fixed"));
        IniSettingsStore fresh(dir.path());
        QCOMPARE(fresh.read(kApp, kSection, "k"), QStringLiteral("fixed"));
    }

    void corruptLinesAreSkippedAndTheRestRead()
    {
        QTemporaryDir dir;
        IniSettingsStore store(dir.path());
        // bin has an embedded NUL; [broken is an unclosed header and Lost below it does not count
        // under Settings, while Also does once the header appears again.
        static const char raw[] = "[Settings]\n"
                                  "Good=1\n"
                                  "\xff\xfe garbage=x\n"
                                  "no equals sign\n"
                                  "bin\0ary=y\n"
                                  "[broken\n"
                                  "Lost=2\n"
                                  "[Settings]\n"
                                  "Also=3\n";
        // sizeof(raw) - 1 keeps the embedded NUL and drops only the array's terminator; the const
        // char* constructor would stop at the first NUL.
        QVERIFY(writeAll(store.filePath(kApp), QByteArray(raw, sizeof(raw) - 1)));
        QCOMPARE(store.read(kApp, kSection, "Good"), QStringLiteral("1"));
        QCOMPARE(store.read(kApp, kSection, "Also"), QStringLiteral("3"));
        QCOMPARE(store.read(kApp, kSection, "Lost", "dflt"), QStringLiteral("dflt"));
        QCOMPARE(store.read(kApp, kSection, "bin", "dflt"), QStringLiteral("dflt"));
    }

    void unwritableFolderFailsVisibly()
    {
        // A folder below a regular file cannot be created, not even by root.
        QTemporaryFile blocker;
        QVERIFY(blocker.open());
        // The blocker is a regular file, so a folder beneath it cannot be created.
        IniSettingsStore store(blocker.fileName() + "/sub");
        // lastError stays empty until an operation fails; constructing the store writes nothing.
        QVERIFY(store.lastError().isEmpty());
        QVERIFY(!store.write(kApp, kSection, "k", "v"));
        QVERIFY(!store.lastError().isEmpty());
        QCOMPARE(store.read(kApp, kSection, "k"), QStringLiteral("v")); // kept in memory
        QVERIFY(!store.remove(kApp, kSection, "k"));
        store.beginBatch();
        QVERIFY(store.write(kApp, kSection, "k2", "v2"));
        QVERIFY(!store.commitBatch());
    }

    void failedWriteIsWrittenWithTheNextSuccess()
    {
        QTemporaryDir dir;
        const QString folder = dir.path() + "/cfg";
        // A file occupies the folder's path, so the first write fails; once it is removed, the
        // next write must also store the value that failed.
        QVERIFY(writeAll(folder, "a file where the folder should be"));
        IniSettingsStore store(folder);
        QVERIFY(!store.write(kApp, kSection, "First", "1"));
        QVERIFY(QFile::remove(folder));
        QVERIFY(store.write(kApp, kSection, "Second", "2"));
        IniSettingsStore fresh(folder);
        QCOMPARE(fresh.read(kApp, kSection, "First"), QStringLiteral("1"));
        QCOMPARE(fresh.read(kApp, kSection, "Second"), QStringLiteral("2"));
    }

    void escapesInTheFile_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("value");
        QTest::addColumn<QString>("name");
        // Each row gives the text, its escaped form as a value and its escaped form as a name.
        QTest::newRow("plain") << "abc"
                               << "abc"
                               << "abc";
        QTest::newRow("CRLF") << "a\r\nb"
                              << "a\\r\\nb"
                              << "a\\r\\nb";
        // Controls become \x followed by two upper-case hex digits.
        QTest::newRow("controls") << QString("\x06\x7f") << "\\x06\\x7F"
                                  << "\\x06\\x7F";
        // Spaces at the ends become \s, so the trimming of values seen in handEditedFile cannot
        // lose them; the inner space stays.
        QTest::newRow("spaces") << "  a b  "
                                << "\\s\\sa b\\s\\s"
                                << "\\s\\sa b\\s\\s";
        // These characters stay literal in values but are escaped in names.
        QTest::newRow("specials") << "=;#[]"
                                  << "=;#[]"
                                  << "\\=\\;\\#\\[\\]";
        QTest::newRow("backslash") << "\\"
                                   << "\\\\"
                                   << "\\\\";
    }
    void escapesInTheFile()
    {
        QFETCH(QString, text);
        QFETCH(QString, value);
        QFETCH(QString, name);
        QCOMPARE(IniSettingsStore::escapeValue(text), value);
        QCOMPARE(IniSettingsStore::escapeName(text), name);
        // unescape must undo both escapes, giving the original text back.
        QCOMPARE(IniSettingsStore::unescape(value), text);
        QCOMPARE(IniSettingsStore::unescape(name), text);
    }

    // ---- MemorySettingsStore ----

    void memoryStoreRoundTrip_data() { awkwardTexts(); }
    // The memory store must keep any text unchanged both in its current view (read) and in its
    // committed view (durable).
    void memoryStoreRoundTrip()
    {
        QFETCH(QString, text);
        MemorySettingsStore store;
        QVERIFY(store.write(kApp, kSection, "V", text));
        QCOMPARE(store.read(kApp, kSection, "V", "dflt"), text);
        QCOMPARE(store.durable(kApp, kSection, "V", "dflt"), text);
    }

    // commitCount counts commits: a plain write commits once, nested batches commit once at the
    // outermost commitBatch, and an empty batch commits nothing.
    void memoryStoreBatches()
    {
        MemorySettingsStore store;
        QVERIFY(store.write(kApp, kSection, "A", "old"));
        QCOMPARE(store.commitCount(), 1);
        store.beginBatch();
        QVERIFY(store.write(kApp, kSection, "A", "new"));
        store.beginBatch();
        QVERIFY(store.write(kApp, kSection, "B", "new"));
        QVERIFY(store.remove(kApp, kSection, "A"));
        QVERIFY(store.commitBatch());
        QCOMPARE(store.read(kApp, kSection, "A", "gone"), QStringLiteral("gone"));
        // Before the outer commit, durable still shows the old committed value and has no B.
        QCOMPARE(store.durable(kApp, kSection, "A"), QStringLiteral("old"));
        QCOMPARE(store.durable(kApp, kSection, "B", "none"), QStringLiteral("none"));
        QCOMPARE(store.commitCount(), 1);
        QVERIFY(store.commitBatch());
        QCOMPARE(store.commitCount(), 2);
        QCOMPARE(store.durable(kApp, kSection, "A", "gone"), QStringLiteral("gone"));
        QCOMPARE(store.durable(kApp, kSection, "B"), QStringLiteral("new"));
        store.beginBatch();
        QVERIFY(store.commitBatch()); // nothing written: nothing committed
        QCOMPARE(store.commitCount(), 2);
    }

    void memoryStoreFailingWrites()
    {
        MemorySettingsStore store;
        QVERIFY(store.write(kApp, kSection, "A", "1"));
        // With failing writes, write returns false and sets lastError, yet read shows the new
        // value while durable keeps the old one.
        store.setFailWrites(true);
        QVERIFY(!store.write(kApp, kSection, "A", "2"));
        QVERIFY(!store.lastError().isEmpty());
        QCOMPARE(store.read(kApp, kSection, "A"), QStringLiteral("2"));
        QCOMPARE(store.durable(kApp, kSection, "A"), QStringLiteral("1"));
        store.beginBatch();
        QVERIFY(store.write(kApp, kSection, "B", "1"));
        QVERIFY(!store.commitBatch());
        QCOMPARE(store.durable(kApp, kSection, "B", "none"), QStringLiteral("none"));
        store.setFailWrites(false);
        // Once failures stop, a successful write also commits the pending changes of the earlier
        // failed calls.
        QVERIFY(store.write(kApp, kSection, "C", "1")); // takes the failed ones along
        QCOMPARE(store.durable(kApp, kSection, "A"), QStringLiteral("2"));
        QCOMPARE(store.durable(kApp, kSection, "B"), QStringLiteral("1"));
    }

    // Names match regardless of case but keep their first spelling; application names must match
    // exactly.
    void memoryStoreIgnoresCaseAndKeepsSpelling()
    {
        MemorySettingsStore store;
        QVERIFY(store.write(kApp, "Settings", "MyName", "a"));
        QVERIFY(store.write(kApp, "SETTINGS", "myname", "b"));
        QVERIFY(store.write(kApp, "settings", "Other", "c"));
        QCOMPARE(store.read(kApp, "settings", "MYNAME"), QStringLiteral("b"));
        QCOMPARE(store.read("tarvopvt", "Settings", "MyName", "none"), QStringLiteral("none"));
        using Key = MemorySettingsStore::Key;
        // Both keys carry the section spelling Settings from the first write, and MyName keeps its
        // first spelling while holding the last value, b.
        const QMap<Key, QString> expected{{Key{kApp, "Settings", "MyName"}, "b"},
                                          {Key{kApp, "Settings", "Other"}, "c"}};
        QCOMPARE(store.durableValues(), expected);
    }
};

// Run as "<test> --writer <folder> <prefix> <count>", the test program is a
// second writer of the same settings file (see twoProcessesLoseNothing).
int main(int argc, char** argv)
{
    // Writer mode needs exactly four arguments after the program name, the first being --writer;
    // each key is its own write call, and exit code 1 reports the first failure.
    if (argc == 5 && qstrcmp(argv[1], "--writer") == 0) {
        QCoreApplication app(argc, argv);
        platform::IniSettingsStore store(QString::fromLocal8Bit(argv[2]));
        const QString prefix = QString::fromLocal8Bit(argv[3]);
        // A non-numeric count converts to 0, so nothing is written.
        const int count = QByteArray(argv[4]).toInt();
        for (int i = 0; i < count; ++i)
            if (!store.write("Shared", "S", prefix + QString::number(i), "v"))
                return 1;
        return 0;
    }
    // Any other arguments run the tests, and QTest reads its own options from argv.
    QCoreApplication app(argc, argv);
    TestSettingsStore test;
    return QTest::qExec(&test, argc, argv);
}
#include "tst_settingsstore.moc"
