// The server's database: schema and migrations, seeding, the
// load's order, passwords.

#include "server/store/serverdatabase.h"

#include <QFile>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTest>

using nolserver::ServerDatabase;

namespace {

// The lowest accepted cost of the administrator's verifier: quicker tests.
constexpr int kQuick = groupservice::scram::MinIterations;

// Runs a prepared query, binding `values` in order, and returns the first column of the first row.
// If the query fails or finds no row, it returns an invalid QVariant, which reads as 0 or "" in
// the comparisons below.
QVariant value(ServerDatabase& db, const QString& sql, const QVariantList& values = {})
{
    QSqlQuery q(db.connection());
    q.prepare(sql);
    for (const QVariant& v : values)
        q.addBindValue(v);
    if (!q.exec() || !q.next())
        return QVariant();
    return q.value(0);
}

} // namespace

class TestServerDatabase : public QObject
{
    Q_OBJECT

    QTemporaryDir dir;
    // The subfolders don't exist when the first test runs. newDatabase passing from nothing shows
    // that open makes them.
    QString path() const { return dir.filePath("sub/folder/dev.db"); }

private slots:
    // Runs before each test, so every file-backed test starts without a database at this path.
    // Only the file is removed; the folders stay.
    void init() { QFile::remove(path()); }

    void newDatabase()
    {
        ServerDatabase db(path());
        QString error;
        QVERIFY2(db.open("quill", &error), qPrintable(error));
        // No cost is passed here, so the default VerifierIterations applies. The other tests pass
        // kQuick to keep the key derivation cheap.
        QCOMPARE(db.adminVerifier()->iterations, groupservice::scram::VerifierIterations);
        QCOMPARE(db.schemaVersion(), ServerDatabase::latestSchemaVersion());
        // Both values are read back through the same connection, so they show the settings open
        // left on that connection.
        QCOMPARE(value(db, "PRAGMA journal_mode").toString(), QString("wal"));
        QCOMPARE(value(db, "PRAGMA foreign_keys").toInt(), 1);
        const auto verifier = db.adminVerifier();
        QVERIFY(verifier);
        // Only a verifier is stored, never the password.
        QVERIFY(!value(db, "SELECT verifier FROM admin").toString().contains("quill"));
        // The stored text parses back to the same verifier the database hands out.
        QCOMPARE(*verifier, *groupservice::scram::Verifier::fromText(
                                value(db, "SELECT verifier FROM admin").toString()));
        // Recomputing from "quill" with the stored salt and iterations gives the same storedKey.
        // This proves the verifier came from the initial password.
        QCOMPARE(verifier->storedKey,
                 groupservice::scram::makeVerifier("quill", verifier->salt, verifier->iterations)
                     .storedKey);
    }

    void reopenKeepsDataAndPassword()
    {
        {
            ServerDatabase db(path());
            QString error;
            QVERIFY(db.open("quill", &error, kQuick));
            QVERIFY(db.createGroup("Kept").ok);
            QVERIFY(db.setAdminPassword("changed", kQuick).ok);
        }
        ServerDatabase db(path());
        QString error;
        QVERIFY(db.open("quill", &error, kQuick)); // the initial password only fills a new database
        QCOMPARE(value(db, "SELECT COUNT(*) FROM groups WHERE name = 'Kept'").toInt(), 1);
        // The verifier matches "changed", so giving "quill" again on reopen did not overwrite the
        // password set earlier.
        const auto v = db.adminVerifier();
        QCOMPARE(v->storedKey,
                 groupservice::scram::makeVerifier("changed", v->salt, v->iterations).storedKey);
    }

    // A broadcast stored when a broadcast had one group keeps that group
    // when the database learns several.
    void singleGroupBroadcastsKeepTheirGroup()
    {
        {
            ServerDatabase db(path());
            QString error;
            QVERIFY(db.open("quill", &error, kQuick));
            QSqlQuery q(db.connection());
            // Makes the file look like a schema-2 database: no join table and user_version 2. The
            // next open then has to migrate it.
            QVERIFY(q.exec("DROP TABLE broadcast_groups"));
            // Broadcast 7 names a group; broadcast 8 has an empty one.
            QVERIFY(q.exec("INSERT INTO broadcasts (number, target_group) VALUES (7, 'Sales'), "
                           "(8, '')"));
            QVERIFY(q.exec("PRAGMA user_version=2"));
        }
        ServerDatabase db(path());
        QString error;
        QVERIFY2(db.open("quill", &error, kQuick), qPrintable(error));
        QCOMPARE(db.schemaVersion(), ServerDatabase::latestSchemaVersion());
        // group_concat joins every row. A lone "7:Sales" means broadcast 8, with its empty group,
        // got no row in broadcast_groups.
        QCOMPARE(value(db, "SELECT group_concat(b.number || ':' || g.group_name) FROM "
                           "broadcast_groups g JOIN broadcasts b ON b.id = g.broadcast_id")
                     .toString(),
                 QString("7:Sales"));
    }

    void newerSchemaRefused()
    {
        {
            ServerDatabase db(path());
            QString error;
            QVERIFY(db.open("quill", &error, kQuick));
            QSqlQuery q(db.connection());
            // A user_version above latestSchemaVersion must make the next open fail and leave the
            // database closed.
            QVERIFY(q.exec("PRAGMA user_version=99"));
        }
        ServerDatabase db(path());
        QString error;
        QVERIFY(!db.open("quill", &error, kQuick));
        QVERIFY2(error.contains("newer server"), qPrintable(error));
        QVERIFY(!db.isOpen());
    }

    void notADatabaseIsLeftAlone()
    {
        QDir().mkpath(QFileInfo(path()).absolutePath());
        QFile f(path());
        QVERIFY(f.open(QIODevice::WriteOnly));
        const QByteArray junk = QByteArray("this is not a database\n").repeated(200);
        f.write(junk);
        f.close();
        {
            ServerDatabase db(path());
            QString error;
            QVERIFY(!db.open("quill", &error, kQuick));
            QVERIFY2(error.contains("not a database"), qPrintable(error));
        }
        // The file still holds exactly the junk it was given, so the refused open neither rewrote
        // nor removed it.
        QVERIFY(f.open(QIODevice::ReadOnly));
        QCOMPARE(f.readAll(), junk);
    }

    void seedOnce()
    {
        ServerDatabase db(path());
        QString error;
        QVERIFY(db.open("quill", &error, kQuick));
        bool seeded = false;
        // `seeded` tells whether this call inserted anything. The return value only reports
        // failure.
        QVERIFY2(db.seedDemo(&error, &seeded), qPrintable(error));
        QVERIFY(seeded);
        const int people = value(db, "SELECT COUNT(*) FROM people").toInt();
        QVERIFY(people >= 24);
        QCOMPARE(value(db, "SELECT COUNT(*) FROM groups").toInt(), 5);
        // Demo person: in DEMO, registered, password "demo" (hashed).
        QCOMPARE(value(db,
                       "SELECT COUNT(*) FROM memberships m JOIN people p ON p.id = m.person_id "
                       "JOIN groups g ON g.id = m.group_id WHERE p.email = ? AND g.name = ?",
                       {"demo@example.org", "DEMO"})
                     .toInt(),
                 1);
        const QString hash = db.personPasswordHash("demo@example.org");
        QVERIFY(hash.startsWith("$argon2id$"));
        QVERIFY(ServerDatabase::verifyPassword("demo", hash));
        QVERIFY(!ServerDatabase::verifyPassword("Demo", hash));
        // Every seeded person has a name and an address.
        QCOMPARE(value(db, "SELECT COUNT(*) FROM people WHERE first_name = '' OR "
                           "last_name = '' OR email NOT LIKE '%@%'")
                     .toInt(),
                 0);

        // The demo has an administrator's address.
        QCOMPARE(value(db, "SELECT email FROM admin WHERE id = 1").toString(),
                 QString("admin@example.org"));

        // A second seeding still succeeds but reports that it added nothing, and the people count
        // stays the same.
        QVERIFY(db.seedDemo(&error, &seeded));
        QVERIFY(!seeded);
        QCOMPARE(value(db, "SELECT COUNT(*) FROM people").toInt(), people);
    }

    void seedLargeOnce()
    {
        // An in-memory database: no file, and nothing is left behind for the next test.
        ServerDatabase db(":memory:");
        QString error;
        QVERIFY(db.open("quill", &error, kQuick));
        bool seeded = false;
        QVERIFY2(db.seedLarge(250, &error, &seeded), qPrintable(error));
        QVERIFY(seeded);
        // One group for each 100 people (rounded up), the people dealt out in turn.
        QCOMPARE(value(db, "SELECT COUNT(*) FROM people").toInt(), 250);
        QCOMPARE(value(db, "SELECT COUNT(*) FROM groups").toInt(), 3);
        QCOMPARE(value(db, "SELECT COUNT(*) FROM memberships").toInt(), 250);
        // 250 people make 3 groups (250 / 100, rounded up). Dealt out in turn, they split 84, 83
        // and 83, and Group 0001 gets the extra one.
        QCOMPARE(value(db,
                       "SELECT COUNT(*) FROM memberships m JOIN groups g ON g.id = m.group_id "
                       "WHERE g.name = ?",
                       {"Group 0001"})
                     .toInt(),
                 84);
        QVERIFY(db.seedLarge(250, &error, &seeded));
        QVERIFY(!seeded);
        QCOMPARE(value(db, "SELECT COUNT(*) FROM people").toInt(), 250);
    }

    void hostileTextsAreStoredAsText()
    {
        ServerDatabase db(":memory:");
        QString error;
        QVERIFY(db.open("quill", &error, kQuick));
        // Quotes and statement text are bound as values. The groups table survives, and the name
        // reads back unchanged below.
        const QString evil = "x'); DROP TABLE groups; --";
        QVERIFY(db.createGroup(evil).ok);
        QVERIFY(
            db.addPerson("o'brien@example.org", "Robert'); --", "\"q\"", true, false, true, evil)
                .ok);
        QCOMPARE(value(db, "SELECT name FROM groups").toString(), evil);
        QCOMPARE(value(db, "SELECT first_name FROM people").toString(), QString("Robert'); --"));
        QVERIFY(db.setCanBroadcast("o'brien@example.org", evil, false).ok);
        // A group name that already exists is refused.
        QVERIFY(!db.createGroup(evil).ok);
        QVERIFY(db.createGroup(evil.toUpper()).ok); // case makes another group
        // An empty group name is refused.
        QVERIFY(!db.createGroup("").ok);
    }

    void loadOrder()
    {
        ServerDatabase db(":memory:");
        QString error;
        QVERIFY(db.open("quill", &error, kQuick));
        QVERIFY(db.createGroup("b").ok);
        QVERIFY(db.createGroup("B").ok);
        QVERIFY(db.createGroup("a").ok);
        QVERIFY(db.createGroup("empty").ok);
        QVERIFY(db.addPerson("z@x.org", "Z", "Z", false, false, true, "a").ok);
        QVERIFY(db.addPerson("y@x.org", "Y", "Y", true, true, false, "a").ok);
        QVERIFY(db.addPerson("y@x.org", "Y", "Y", false, false, false, "b").ok);
        QVERIFY(db.addPerson("k@x.org", "K", "K", false, false, true, "B").ok);
        QVERIFY(db.setImEnabled("b", true).ok);

        QStringList seen;
        // The callbacks are called in this order: the totals once, then each group with its member
        // count, then one row per membership.
        QVERIFY(db.readLoad(
            [&](const ServerDatabase::Totals& t) {
                seen << QString("totals %1 %2").arg(t.groups).arg(t.people);
            },
            [&](const QString& name, int n) { seen << QString("group %1 %2").arg(name).arg(n); },
            [&](const QStringList& p) {
                // Each person row has 17 fields. Index 1 holds the group name and index 5 the
                // email, as the expected lines show.
                QCOMPARE(p.size(), 17);
                seen
                    << QString("person %1 %2 %3%4%5%6").arg(p[1], p[5], p[11], p[12], p[13], p[16]);
            }));
        // Groups come in byte order ("B" before "a" before "b"), and "empty" is listed with 0.
        // People are sorted by group, then email. Only the row in "b" ends in Y, the group with IM
        // enabled.
        QCOMPARE(seen,
                 (QStringList{"totals 4 3", "group B 1", "group a 2", "group b 1", "group empty 0",
                              "person B k@x.org YNNN", "person a y@x.org NYYN",
                              "person a z@x.org YNNN", "person b y@x.org NNNY"}));
    }

    void passwordsHashed()
    {
        const QString a =
            ServerDatabase::hashPassword("secret", nolserver::PasswordCost::cheapest());
        // The same password hashed twice at the cheapest cost must give two different strings.
        const QString b =
            ServerDatabase::hashPassword("secret", nolserver::PasswordCost::cheapest());
        QVERIFY(a != b); // salted
        QVERIFY(!a.contains("secret"));
        QVERIFY(ServerDatabase::verifyPassword("secret", a));
        QVERIFY(!ServerDatabase::verifyPassword("secreT", a));
        // An empty stored hash, or text in a form this code doesn't accept, verifies as false.
        QVERIFY(!ServerDatabase::verifyPassword("secret", ""));
        QVERIFY(!ServerDatabase::verifyPassword("secret", "pbkdf2-sha256$0$AA==$AA=="));
        QVERIFY(!ServerDatabase::verifyPassword("secret", "md5$x$y$z"));
    }
};

// Needs no GUI: the tests only use a database and run under a core application.
QTEST_GUILESS_MAIN(TestServerDatabase)
#include "tst_serverdatabase.moc"
