// wendaro's command line.

#include "wendaro/options.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

using wendaro::ParsedOptions;

// parseOptions takes the argument list, program name first, and the program's folder; it gives an
// outcome, a text for errors or help, the list of unknown options and the parsed options.
class tst_Options : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void parses_data();
    void parses();
    void refuses_data();
    void refuses();
    void help_data();
    void help();
    void folderWithSeparator_data();
    void folderWithSeparator();
    void defaultHostFolder_data();
    void defaultHostFolder();

private:
    QTemporaryDir m_dir;
    QString m_program; // a program folder, without a final separator
    QString m_app;     // an existing host folder, without a final separator
};

// Both folders are made once for all tests; "host app" holds a space to test paths that need
// quoting.
void tst_Options::initTestCase()
{
    QVERIFY(m_dir.isValid());
    QVERIFY(QDir(m_dir.path()).mkpath(QStringLiteral("bin")));
    QVERIFY(QDir(m_dir.path()).mkpath(QStringLiteral("host app")));
    m_program = m_dir.filePath(QStringLiteral("bin"));
    m_app = m_dir.filePath(QStringLiteral("host app"));
}

void tst_Options::parses_data()
{
    QTest::addColumn<QStringList>("args");
    // The expected folder always ends in a separator, because the parser adds one.
    QTest::addColumn<QString>("appPath"); // relative to the temporary folder
    QTest::addColumn<bool>("events");
    QTest::addColumn<QString>("localAddress");
    // useTls is an optional bool, so the table needs a third value for "not given".
    QTest::addColumn<int>("useTls"); // -1: unset, 0: off, 1: on

    // With no --app-path the host folder is the program's folder; the temporary folder holds no
    // data folder, so nothing else is chosen.
    QTest::newRow("nothing: the program's folder") << QStringList{} << "bin/" << false << "" << -1;
    QTest::newRow("tls") << QStringList{"--tls"} << "bin/" << false << "" << 1;
    QTest::newRow("no tls") << QStringList{"--no-tls"} << "bin/" << false << "" << 0;
    QTest::newRow("events") << QStringList{"--events"} << "bin/" << true << "" << -1;
    QTest::newRow("app path") << QStringList{"--app-path", "@app"} << "host app/" << false << ""
                              << -1;
    QTest::newRow("app path with separator")
        << QStringList{"--app-path", "@app/"} << "host app/" << false << "" << -1;
    QTest::newRow("app path with =")
        << QStringList{"--app-path=@app"} << "host app/" << false << "" << -1;
    // The path is cleaned before the folder check, so ".." and "." parts vanish from the result.
    QTest::newRow("app path cleaned")
        << QStringList{"--app-path", "@app/../host app/./"} << "host app/" << false << "" << -1;
    // Surrounding spaces in the address are trimmed.
    QTest::newRow("all") << QStringList{"--events",        "--app-path",   "@app",
                                        "--local-address", " 192.0.2.10 ", "--tls"}
                         << "host app/" << true << "192.0.2.10" << 1;
    QTest::newRow("loopback as local address")
        << QStringList{"--local-address", "127.0.0.1"} << "bin/" << false << "127.0.0.1" << -1;
}

void tst_Options::parses()
{
    QFETCH(QStringList, args);
    QFETCH(QString, appPath);
    QFETCH(bool, events);
    QFETCH(QString, localAddress);
    QFETCH(int, useTls);

    QStringList arguments{QStringLiteral("wendaro")};
    // The copy is needed because replace changes the string in place; @app marks where the host
    // folder's absolute path goes.
    for (QString arg : args)
        arguments.append(arg.replace(QStringLiteral("@app"), m_app));

    const ParsedOptions parsed = wendaro::parseOptions(arguments, m_program);
    QCOMPARE(parsed.outcome, ParsedOptions::Outcome::Run);
    QVERIFY(parsed.text.isEmpty());
    // The expected value is built from the temporary folder, so appPath has to be absolute and
    // cleaned.
    QCOMPARE(parsed.options.appPath, m_dir.path() + u'/' + appPath);
    QVERIFY(parsed.options.appPath.endsWith(u'/'));
    QCOMPARE(parsed.options.events, events);
    QCOMPARE(parsed.options.localAddress, localAddress);
    QCOMPARE(parsed.options.useTls.has_value(), useTls >= 0);
    if (useTls >= 0)
        QCOMPARE(*parsed.options.useTls, useTls == 1);
}

void tst_Options::refuses_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("reason");
    QTest::addColumn<QStringList>("unknown");

    // The error repeats the path as the user typed it, not the cleaned one.
    QTest::newRow("missing folder")
        << QStringList{"--app-path", "@app/none"} << "No such folder: @app/none" << QStringList{};
    // The path cleans to an existing file in the temporary folder, which must be refused as not a
    // folder.
    QTest::newRow("a file, not a folder")
        << QStringList{"--app-path", "@app/../bin/../host app/../file"}
        << "No such folder: @app/../bin/../host app/../file" << QStringList{};
    // An empty value given with = is its own error, apart from a missing value.
    QTest::newRow("empty folder") << QStringList{"--app-path="} << "--app-path needs a folder"
                                  << QStringList{};
    QTest::newRow("no folder value")
        << QStringList{"--app-path"} << "Missing value after '--app-path'." << QStringList{};
    // An unknown option is reported by its name without dashes, both in the text and in
    // unknownOptions; its value is not read.
    QTest::newRow("unknown option")
        << QStringList{"--server", "x"} << "Unknown option 'server'." << QStringList{"server"};
    QTest::newRow("argument") << QStringList{"extra"} << "Unexpected argument: extra"
                              << QStringList{};
    QTest::newRow("not an address") << QStringList{"--local-address", "host.example"}
                                    << "Not an IPv4 address: host.example" << QStringList{};
    // Only IPv4 is accepted, so an IPv6 loopback is refused.
    QTest::newRow("IPv6 address") << QStringList{"--local-address", "::1"}
                                  << "Not an IPv4 address: ::1" << QStringList{};
    QTest::newRow("tls both ways") << QStringList{"--tls", "--no-tls"}
                                   << "--tls and --no-tls exclude each other" << QStringList{};
}

void tst_Options::refuses()
{
    QFETCH(QStringList, args);
    QFETCH(QString, reason);
    QFETCH(QStringList, unknown);

    // Creates the file that the "a file, not a folder" row points at; opening for writing makes an
    // empty file.
    QFile file(m_dir.filePath(QStringLiteral("file")));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.close();

    QStringList arguments{QStringLiteral("wendaro")};
    for (QString arg : args)
        arguments.append(arg.replace(QStringLiteral("@app"), m_app));
    // The reason uses the same @app marker, so it must be expanded the same way as the arguments.
    reason.replace(QStringLiteral("@app"), m_app);

    const ParsedOptions parsed = wendaro::parseOptions(arguments, m_program);
    QCOMPARE(parsed.outcome, ParsedOptions::Outcome::Error);
    QCOMPARE(parsed.text, reason);
    QCOMPARE(parsed.unknownOptions, unknown);
}

void tst_Options::help_data()
{
    QTest::addColumn<QString>("option");
    QTest::newRow("--help") << "--help";
    QTest::newRow("-h") << "-h";
    QTest::newRow("--help-all") << "--help-all";
    QTest::newRow("with others") << "--events --help";
}

void tst_Options::help()
{
    QFETCH(QString, option);
    // The usage line uses only the file name of the first argument, not its folder.
    QStringList arguments{QStringLiteral("/some/where/wendaro")};
    // Splitting at spaces turns one row into several arguments; in "with others", --help wins over
    // the other option.
    arguments += option.split(u' ');
    const ParsedOptions parsed = wendaro::parseOptions(arguments, m_program);
    QCOMPARE(parsed.outcome, ParsedOptions::Outcome::Help);
    QVERIFY2(parsed.text.startsWith(QStringLiteral("Usage: wendaro [options]\n")),
             qPrintable(parsed.text));
    for (const char* name : {"--app-path <DIR>", "--events", "--local-address <ADDRESS>", "--tls",
                             "--no-tls", "--help"})
        QVERIFY2(parsed.text.contains(QLatin1String(name)), name);
}

void tst_Options::folderWithSeparator_data()
{
    QTest::addColumn<QString>("folder");
    QTest::addColumn<QString>("expected");
    // The root stays as a single separator; it is not doubled.
    QTest::newRow("root") << "/"
                          << "/";
    QTest::newRow("plain") << "/a/b"
                           << "/a/b/";
    QTest::newRow("trailing") << "/a/b/"
                              << "/a/b/";
    QTest::newRow("doubled") << "/a//b//"
                             << "/a/b/";
    // Cleaning resolves "." and "..": /a/./c/../b becomes /a/b before the separator is added.
    QTest::newRow("dots") << "/a/./c/../b"
                          << "/a/b/";
}

void tst_Options::folderWithSeparator()
{
    QFETCH(QString, folder);
    QFETCH(QString, expected);
    QCOMPARE(wendaro::folderWithSeparator(folder), expected);
    // A relative folder becomes absolute.
    QCOMPARE(wendaro::folderWithSeparator(QStringLiteral("rel")),
             QDir::current().absoluteFilePath(QStringLiteral("rel")) + u'/');
}

void tst_Options::defaultHostFolder_data()
{
    // Folders and files made under a fresh temporary folder; the expected
    // folder relative to it.
    QTest::addColumn<QStringList>("files");
    // The data folder is given relative to the program folder, as a build would fix it; empty
    // means none is fixed.
    QTest::addColumn<QString>("dataDir");
    QTest::addColumn<QString>("expected");

    QTest::newRow("build tree: the sound beside the program")
        << QStringList{"bin/NewsAlert.wav", "share/wendaro/NewsAlert.wav"} << "../share/wendaro"
        << "bin/";
    QTest::newRow("installed: the sound in the data folder")
        << QStringList{"bin/", "share/wendaro/NewsAlert.wav"} << "../share/wendaro"
        << "share/wendaro/";
    // A data folder without the sound is not chosen.
    QTest::newRow("data folder without the sound")
        << QStringList{"bin/", "share/wendaro/"} << "../share/wendaro"
        << "bin/";
    QTest::newRow("no data folder") << QStringList{"bin/"} << "../share/wendaro"
                                    << "bin/";
    QTest::newRow("no data folder built in")
        << QStringList{"bin/", "share/wendaro/NewsAlert.wav"} << ""
        << "bin/";
}

void tst_Options::defaultHostFolder()
{
    QFETCH(QStringList, files);
    QFETCH(QString, dataDir);
    QFETCH(QString, expected);

    QTemporaryDir root;
    QVERIFY(root.isValid());
    for (const QString& entry : files) {
        const QString path = root.filePath(entry);
        // Entries ending in a separator are made as folders, the others as empty files inside
        // their parent folders.
        if (entry.endsWith(u'/')) {
            QVERIFY(QDir().mkpath(path));
        } else {
            QVERIFY(QDir().mkpath(QFileInfo(path).path()));
            QFile file(path);
            // The file is made when it is opened and closed when QFile goes out of scope.
            QVERIFY(file.open(QIODevice::WriteOnly));
        }
    }
    // The result must end in a separator, since filePath keeps the one written in the expected
    // path.
    QCOMPARE(wendaro::defaultHostFolder(root.filePath(QStringLiteral("bin")), dataDir),
             root.filePath(expected));
}

QTEST_GUILESS_MAIN(tst_Options)
#include "tst_options.moc"
