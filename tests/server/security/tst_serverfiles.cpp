// The server program's files on disk, as another local user would probe
// them: the database, its journal files and the upload folder are the
// owner's alone (also files an older server left open to others); the
// command socket sits in a private folder, and a socket path the server did
// not make stops its start and is never trusted by the command line.

#include "../serverprocess.h"
#include "platform/testing/filemode.h"

#include "server/admin/adminsocket.h"

#include <QFile>
#include <QLocalServer>
#include <QLocalSocket>
#include <QTest>

#include <sys/stat.h>
#include <unistd.h>

using platform::testing::fileMode;

namespace {

QString socketPathIn(const QString& log)
{
    static const QRegularExpression re("commands on the local socket (\\S+)");
    return re.match(log).captured(1);
}

QString octal(int mode)
{
    return QString::number(mode, 8);
}

} // namespace

class TestServerFiles : public QObject
{
    Q_OBJECT

    QTemporaryDir dir;
    // A runtime folder of this test's own (0700): the squatting cases spoil
    // the socket folder in it, which must not reach servers that other tests
    // start meanwhile in the shared one.
    QTemporaryDir runtime;

private slots:
    void initTestCase()
    {
        QVERIFY(runtime.isValid());
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime.path()));
    }

    void databaseJournalAndUploadsAreOwnerOnly()
    {
        const QString db = dir.filePath("modes.db");
        {
            // Files left open to everyone by an older server, killed while
            // running (its journal files are still there).
            ServerProcess old(db);
            QVERIFY2(old.start(), qPrintable(old.log()));
            old.killHard();
            for (const QString suffix : {"", "-wal", "-shm"})
                if (QFile::exists(db + suffix))
                    QCOMPARE(::chmod(QFile::encodeName(db + suffix).constData(), 0644), 0);
        }
        ServerProcess server(db);
        QVERIFY2(server.start({"--ftp-port", "0"}), qPrintable(server.log()));
        const bool ftp = server.waitForLog("FTP pickup listening on");
        QVERIFY(QFile::exists(db + "-wal") && QFile::exists(db + "-shm"));
        for (const QString suffix : {"", "-wal", "-shm"})
            QVERIFY2(fileMode(db + suffix) == 0600,
                     qPrintable(suffix + " " + octal(fileMode(db + suffix))));
        if (!ftp && server.log().contains("pyftpdlib"))
            QSKIP("no python3 with pyftpdlib (scripts/bootstrap installs it)");
        QVERIFY2(ftp, qPrintable(server.log()));
        for (const QString folder : {"", "/ftp", "/partial", "/ready", "/rejected"})
            QVERIFY2(fileMode(db + ".uploads" + folder) == 0700,
                     qPrintable(folder + " " + octal(fileMode(db + ".uploads" + folder))));
    }

    void newDatabaseFolderIsPrivate()
    {
        const QString db = dir.filePath("fresh/place/server.db");
        ServerProcess server(db);
        QVERIFY2(server.start(), qPrintable(server.log()));
        QCOMPARE(octal(fileMode(dir.filePath("fresh/place"))), QString("700"));
        QCOMPARE(octal(fileMode(db)), QString("600"));
    }

    // The socket is in a private folder of this user, and the command line
    // finds it there.
    void socketInPrivateFolder()
    {
        const QString db = dir.filePath("socket.db");
        ServerProcess server(db);
        QVERIFY2(server.start(), qPrintable(server.log()));
        const QString socket = socketPathIn(server.log());
        QVERIFY2(!socket.isEmpty(), qPrintable(server.log()));
        QVERIFY2(QFileInfo(socket).absolutePath() != QDir::tempPath(), qPrintable(socket));
        QCOMPARE(socket, nolserver::adminSocketPath(db));
        const QString folder = QFileInfo(socket).absolutePath();
        QCOMPARE(octal(fileMode(folder)), QString("700"));
        QString error;
        QVERIFY2(nolserver::checkAdminSocketPath(socket, &error), qPrintable(error));
        QString out;
        QCOMPARE(server.command({"who"}, &out), 0);
        QVERIFY2(out.contains("receiver(s) online"), qPrintable(out));
        // Also with no runtime folder: the folder beside the database.
        server.stop();
        const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
        qputenv("XDG_RUNTIME_DIR", "");
        ServerProcess beside(db);
        const bool started = beside.start();
        const QString besideSocket = socketPathIn(beside.log());
        QString besideOut;
        const int code = beside.command({"who"}, &besideOut);
        beside.stop();
        qputenv("XDG_RUNTIME_DIR", runtime);
        QVERIFY2(started, qPrintable(beside.log()));
        QCOMPARE(besideSocket, QFileInfo(db).absoluteFilePath() + ".run/command");
        QCOMPARE(code, 0);
    }

    // Something at the socket path that the server did not make: it does
    // not start, and the command line does not talk to it.
    void squattedSocketPathRefused_data()
    {
        QTest::addColumn<QString>("squat");
        QTest::newRow("file at the socket path") << "file";
        QTest::newRow("folder is a link") << "link";
        QTest::newRow("socket of another user") << "foreign socket";
        QTest::newRow("folder of another user") << "foreign folder";
    }
    void squattedSocketPathRefused()
    {
        QFETCH(QString, squat);
        const bool root = ::geteuid() == 0;
        if (squat.startsWith("foreign") && !root)
            QSKIP("needs root to make files of another user");
        const QString db = dir.filePath("squat-" + QString(squat).replace(' ', '-') + ".db");
        const QString socket = nolserver::adminSocketPath(db);
        const QString folder = QFileInfo(socket).absolutePath();
        const uid_t nobody = 65534;
        std::unique_ptr<QLocalServer> fake;
        QTemporaryDir elsewhere;
        if (squat == "file") {
            QVERIFY(QDir().mkpath(folder));
            QFile f(socket);
            QVERIFY(f.open(QIODevice::WriteOnly));
        } else if (squat == "link") {
            QDir().mkpath(QFileInfo(folder).absolutePath());
            QDir(folder).removeRecursively();
            QVERIFY(QFile::link(elsewhere.path(), folder));
        } else if (squat == "foreign socket") {
            // Another user's server, ready to answer "sent".
            QVERIFY(QDir().mkpath(folder));
            QFile::remove(socket);
            fake = std::make_unique<QLocalServer>();
            QVERIFY(fake->listen(socket));
            QCOMPARE(::chown(QFile::encodeName(socket).constData(), nobody, nobody), 0);
            connect(fake.get(), &QLocalServer::newConnection, this, [&] {
                QLocalSocket* s = fake->nextPendingConnection();
                s->write("{\"ok\":true,\"text\":\"forged sent\"}\n");
                s->flush();
            });
        } else {
            QDir().mkpath(QFileInfo(folder).absolutePath());
            QDir(folder).removeRecursively();
            QVERIFY(QDir().mkdir(folder));
            QCOMPARE(::chown(QFile::encodeName(folder).constData(), nobody, nobody), 0);
        }

        // The command line does not trust it (run with this event loop
        // going, so that the fake server could answer).
        QProcess client;
        client.start(QStringLiteral(SERVER_PROGRAM), {"who", "--db", db});
        QVERIFY(client.waitForStarted(30000));
        QTRY_VERIFY_WITH_TIMEOUT(client.state() == QProcess::NotRunning, 60000);
        const QString out = QString::fromUtf8(client.readAll() + client.readAllStandardError());
        QCOMPARE(client.exitCode(), 1);
        QVERIFY2(!out.contains("forged"), qPrintable(out));

        ServerProcess server(db);
        QVERIFY(!server.start());
        QVERIFY2(server.log().contains("can't start: The command socket can't be made safely"),
                 qPrintable(server.log()));
        if (fake)
            fake->close();
    }

private:
    // The next server makes its socket folder afresh.
    void removeSocketFolder(const QString& folder)
    {
        if (QFileInfo(folder).isSymLink())
            QFile::remove(folder);
        else
            QDir(folder).removeRecursively();
    }

private slots:
    void cleanup()
    {
        removeSocketFolder(
            QFileInfo(nolserver::adminSocketPath(dir.filePath("x.db"))).absolutePath());
    }
};

QTEST_GUILESS_MAIN(TestServerFiles)
#include "tst_serverfiles.moc"
