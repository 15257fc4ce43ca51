#include "platform/inisettingsstore.h"
#include "platform/qtclock.h"
#include "platform/testing/memorysettingsstore.h"
#include "platform/keychainsecretstore.h"
#include "platform/testing/memorysecretstore.h"

#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using platform::KeychainSecretStore;
using platform::testing::MemorySecretStore;

namespace {
platform::Clock& clock()
{
    return platform::QtClock::instance();
}
} // namespace

// These tests run with DBUS_SESSION_BUS_ADDRESS=disabled: so that no Secret
// Service can answer: the store then keeps the secret in the settings file.
// The other road (a keyring answers, nothing lands in the file) needs a
// running Secret Service and is not covered here.
class TestSecretStore : public QObject
{
    Q_OBJECT

public:
    static void initMain() { qputenv("DBUS_SESSION_BUS_ADDRESS", "disabled:"); }

private slots:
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

    void fallbackWhenNoKeyringAnswers()
    {
        platform::testing::MemorySettingsStore settings;
        KeychainSecretStore store(settings, clock(), 20000);
        QElapsedTimer timer;
        timer.start();
        QVERIFY(store.writeSecret("TarvoPVT", "SUPswd", QString::fromUtf8("s€cret|x")));
        QVERIFY(!store.lastUsedKeyring());
        QVERIFY(store.lastError().isEmpty());
        QCOMPARE(settings.durable("TarvoPVT", "Settings", "SUPswd"), QString::fromUtf8("s€cret|x"));
        QCOMPARE(store.readSecret("TarvoPVT", "SUPswd"), QString::fromUtf8("s€cret|x"));
        QVERIFY(!store.lastUsedKeyring());
        // Without a bus the keyring fails at once; nobody waits for the timeout.
        QVERIFY(timer.elapsed() < 10000);
    }

    void readsAValueLeftInTheSettings()
    {
        platform::testing::MemorySettingsStore settings;
        settings.write("TarvoPVT", "Settings", "SUPswd", "old");
        KeychainSecretStore store(settings, clock());
        QCOMPARE(store.readSecret("TarvoPVT", "SUPswd"), QStringLiteral("old"));
        QVERIFY(store.readSecret("TarvoPVT", "Other").isEmpty());
        QVERIFY(store.readSecret("CfgTool", "SUPswd").isEmpty());
    }

    void emptySecretRemovesTheValue()
    {
        platform::testing::MemorySettingsStore settings;
        KeychainSecretStore store(settings, clock());
        QVERIFY(store.writeSecret("TarvoPVT", "SUPswd", "pw"));
        QVERIFY(store.writeSecret("TarvoPVT", "SUPswd", QString()));
        QVERIFY(store.readSecret("TarvoPVT", "SUPswd").isEmpty());
        QCOMPARE(settings.durable("TarvoPVT", "Settings", "SUPswd", "<none>"),
                 QStringLiteral("<none>"));
    }

    void failedFallbackIsReported()
    {
        platform::testing::MemorySettingsStore settings;
        settings.setFailWrites(true);
        KeychainSecretStore store(settings, clock());
        QVERIFY(!store.writeSecret("TarvoPVT", "SUPswd", "pw"));
        QVERIFY(!store.lastError().isEmpty());
        settings.setFailWrites(false);
        QVERIFY(store.writeSecret("TarvoPVT", "SUPswd", "pw"));
        QVERIFY(store.lastError().isEmpty());
    }

    void settingsFileIsOwnerOnly()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        platform::IniSettingsStore settings(dir.path());
        KeychainSecretStore store(settings, clock());
        QVERIFY(store.writeSecret("TarvoPVT", "SUPswd", "hunter2"));
        const QString path = settings.filePath("TarvoPVT");
        QVERIFY(QFile::exists(path));
        const QFile::Permissions p = QFile::permissions(path);
        QVERIFY(p.testFlag(QFile::ReadOwner));
        QVERIFY(!(p & (QFile::ReadGroup | QFile::WriteGroup | QFile::ExeGroup | QFile::ReadOther |
                       QFile::WriteOther | QFile::ExeOther)));

        platform::IniSettingsStore again(dir.path());
        KeychainSecretStore reread(again, clock());
        QCOMPARE(reread.readSecret("TarvoPVT", "SUPswd"), QStringLiteral("hunter2"));
    }
};

QTEST_MAIN(TestSecretStore)
#include "tst_secretstore.moc"
