/*
 * Tests the secret store in two forms: an in-memory test double, and a keychain store that falls
 * back to the settings store when no keyring service answers. ScriptedKeyring overrides
 * callKeyring so each test dictates the keyring's answer without a Secret Service.
 * KeychainSecretStore itself runs against the session bus that initMain disables. Each test then
 * checks where the secret landed, together with what writeSecret, lastError and lastUsedKeyring
 * report. The secret can land in the keyring, in the "Settings" group of the settings store, or
 * nowhere.
 */
#include "platform/inisettingsstore.h"
#include "platform/keychainsecretstore.h"
#include "platform/qtclock.h"
#include "platform/testing/memorysecretstore.h"
#include "platform/testing/memorysettingsstore.h"

#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using platform::KeychainSecretStore;
using platform::testing::MemorySecretStore;

namespace {
platform::Clock& realClock()
{
    return platform::QtClock::instance();
}
// A keyring whose every call ends as told.
class ScriptedKeyring : public KeychainSecretStore
{
public:
    using KeychainSecretStore::KeychainSecretStore;
    // Defaults to Failed, so a store whose kind is never set answers every keyring call with an
    // error.
    Answer::Kind kind = Answer::Failed;
    // The value the scripted keyring holds; written or cleared only while kind is Stored.
    QString held;
    int calls = 0;

protected:
    // Every answer carries kind; Failed adds an error text, NoService comes back with neither
    // error nor text, and Stored applies a write or delete to held and returns held as text, so a
    // read after a Stored write yields the value written.
    Answer callKeyring(Operation op, const QString&, const QString&, const QString& value) override
    {
        ++calls;
        Answer a;
        a.kind = kind;
        if (kind == Answer::Failed)
            a.error = QStringLiteral("The keyring did not answer in time.");
        if (kind == Answer::Stored) {
            if (op == Operation::Write)
                held = value;
            else if (op == Operation::Delete)
                held.clear();
            a.text = held;
        }
        return a;
    }
};

} // namespace

// These tests run with DBUS_SESSION_BUS_ADDRESS=disabled: so that no Secret
// Service can answer: the store then keeps the secret in the settings file.
// The other road (a keyring answers, nothing lands in the file) needs a
// running Secret Service and is not covered here.
class TestSecretStore : public QObject
{
    Q_OBJECT

public:
    // QTEST_MAIN calls initMain before it builds the application, so the unusable bus address is
    // in place before any D-Bus connection is tried.
    static void initMain() { qputenv("DBUS_SESSION_BUS_ADDRESS", "disabled:"); }

private slots:
    // Reads of an unwritten secret or of another service's secret are empty; a value holding '|'
    // and CR LF comes back unchanged; with failWrites set a write fails, sets lastError and leaves
    // the stored value as it was.
    void memoryStore()
    {
        MemorySecretStore store;
        QVERIFY(store.readSecret("TarvoPVT", "SUPswd").isEmpty());
        QVERIFY(store.writeSecret("TarvoPVT", "SUPswd", "pa|ss\r\n"));
        QCOMPARE(store.readSecret("TarvoPVT", "SUPswd"), QStringLiteral("pa|ss\r\n"));
        QVERIFY(store.readSecret("Other", "SUPswd").isEmpty());
        store.failWrites = true;
        QVERIFY(!store.writeSecret("TarvoPVT", "SUPswd", "new"));
        QVERIFY(!store.lastError().isEmpty());
        QCOMPARE(store.readSecret("TarvoPVT", "SUPswd"), QStringLiteral("pa|ss\r\n"));
    }

    // Where the secret ends up for each way the keyring answers: only where
    // no keyring service exists does it go to the settings file; a keyring
    // that fails (a time-out, say) stores it nowhere and says so.
    void writeByKeyringAnswer_data()
    {
        QTest::addColumn<int>("kind");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<QString>("inFile");
        QTest::newRow("stored") << int(KeychainSecretStore::Answer::Stored) << true << "<none>";
        QTest::newRow("no service") << int(KeychainSecretStore::Answer::NoService) << true << "pw";
        QTest::newRow("failed") << int(KeychainSecretStore::Answer::Failed) << false << "<none>";
    }
    void writeByKeyringAnswer()
    {
        QFETCH(int, kind);
        QFETCH(bool, ok);
        QFETCH(QString, inFile);
        platform::testing::MemorySettingsStore settings;
        ScriptedKeyring store(settings, realClock());
        store.kind = KeychainSecretStore::Answer::Kind(kind);
        QCOMPARE(store.writeSecret("TarvoPVT", "SUPswd", "pw"), ok);
        // lastError is empty exactly when the write succeeded.
        QCOMPARE(store.lastError().isEmpty(), ok);
        QCOMPARE(settings.durable("TarvoPVT", "Settings", "SUPswd", "<none>"), inFile);
    }

    // A Stored write must delete the plain copy already in the settings, and the read that follows
    // is answered from the scripted keyring's held value, not the file.
    void keyringWriteRemovesTheCopyInTheFile()
    {
        platform::testing::MemorySettingsStore settings;
        settings.write("TarvoPVT", "Settings", "SUPswd", "old");
        ScriptedKeyring store(settings, realClock());
        store.kind = KeychainSecretStore::Answer::Stored;
        QVERIFY(store.writeSecret("TarvoPVT", "SUPswd", "new"));
        QVERIFY(store.lastUsedKeyring());
        QCOMPARE(settings.durable("TarvoPVT", "Settings", "SUPswd", "<none>"),
                 QStringLiteral("<none>"));
        QCOMPARE(store.readSecret("TarvoPVT", "SUPswd"), QStringLiteral("new"));
    }

    void fallbackWhenNoKeyringAnswers()
    {
        platform::testing::MemorySettingsStore settings;
        // The check at the end requires the whole test to finish in under 10000 ms, so the
        // fallback must not wait out the long timeout given here.
        KeychainSecretStore store(settings, realClock(), 20000);
        QElapsedTimer timer;
        timer.start();
        // The value mixes a non-ASCII character and '|' to show both survive the fallback
        // unchanged.
        QVERIFY(store.writeSecret("TarvoPVT", "SUPswd", QString::fromUtf8("s€cret|x")));
        QVERIFY(!store.lastUsedKeyring());
        QVERIFY(store.lastError().isEmpty());
        QCOMPARE(settings.durable("TarvoPVT", "Settings", "SUPswd"), QString::fromUtf8("s€cret|x"));
        QCOMPARE(store.readSecret("TarvoPVT", "SUPswd"), QString::fromUtf8("s€cret|x"));
        QVERIFY(!store.lastUsedKeyring());
        // Without a bus the keyring fails at once; nobody waits for the timeout.
        QVERIFY(timer.elapsed() < 10000);
    }

    // Nothing is written through the store: a value already in the settings is read back, while
    // another key or another application's group gives an empty string.
    void readsAValueLeftInTheSettings()
    {
        platform::testing::MemorySettingsStore settings;
        settings.write("TarvoPVT", "Settings", "SUPswd", "old");
        KeychainSecretStore store(settings, realClock());
        QCOMPARE(store.readSecret("TarvoPVT", "SUPswd"), QStringLiteral("old"));
        QVERIFY(store.readSecret("TarvoPVT", "Other").isEmpty());
        QVERIFY(store.readSecret("CfgTool", "SUPswd").isEmpty());
    }

    void emptySecretRemovesTheValue()
    {
        platform::testing::MemorySettingsStore settings;
        KeychainSecretStore store(settings, realClock());
        QVERIFY(store.writeSecret("TarvoPVT", "SUPswd", "pw"));
        // An empty secret removes the key from the settings rather than storing an empty value.
        QVERIFY(store.writeSecret("TarvoPVT", "SUPswd", QString()));
        QVERIFY(store.readSecret("TarvoPVT", "SUPswd").isEmpty());
        QCOMPARE(settings.durable("TarvoPVT", "Settings", "SUPswd", "<none>"),
                 QStringLiteral("<none>"));
    }

    // lastError tracks only the latest call: the failed fallback sets it and the next successful
    // write clears it.
    void failedFallbackIsReported()
    {
        platform::testing::MemorySettingsStore settings;
        settings.setFailWrites(true);
        KeychainSecretStore store(settings, realClock());
        QVERIFY(!store.writeSecret("TarvoPVT", "SUPswd", "pw"));
        QVERIFY(!store.lastError().isEmpty());
        settings.setFailWrites(false);
        QVERIFY(store.writeSecret("TarvoPVT", "SUPswd", "pw"));
        QVERIFY(store.lastError().isEmpty());
    }

    // The real INI store in a temporary folder must leave a file its owner can read that grants
    // nothing to group or others. A second store on a fresh IniSettingsStore over the same folder
    // must then read the secret back from disk.
    void settingsFileIsOwnerOnly()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        platform::IniSettingsStore settings(dir.path());
        KeychainSecretStore store(settings, realClock());
        QVERIFY(store.writeSecret("TarvoPVT", "SUPswd", "hunter2"));
        const QString path = settings.filePath("TarvoPVT");
        QVERIFY(QFile::exists(path));
        const QFile::Permissions p = QFile::permissions(path);
        QVERIFY(p.testFlag(QFile::ReadOwner));
        QVERIFY(!(p & (QFile::ReadGroup | QFile::WriteGroup | QFile::ExeGroup | QFile::ReadOther |
                       QFile::WriteOther | QFile::ExeOther)));

        platform::IniSettingsStore again(dir.path());
        KeychainSecretStore reread(again, realClock());
        QCOMPARE(reread.readSecret("TarvoPVT", "SUPswd"), QStringLiteral("hunter2"));
    }
};

QTEST_MAIN(TestSecretStore)
#include "tst_secretstore.moc"
