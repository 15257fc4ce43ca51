// wendaro's entry in the user's autostart folder.

#include "wendaro/autostart.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

using wendaro::Autostart;

// Each test hands Autostart a temporary folder as the configuration folder, so the entry is made
// under that folder's autostart subfolder and never in the user's real one.
class tst_Autostart : public QObject
{
    Q_OBJECT

private slots:
    void writesAndRemoves();
    void execLine_data();
    void execLine();
    void switchedOffByTheDesktop_data();
    void switchedOffByTheDesktop();
    void unwritableFolder();
    void followsXdgConfigHome();
};

namespace {

// Gives an empty string when the file cannot be opened, so a missing entry makes the later content
// checks fail instead of stopping the test early.
QString readAll(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    return QString::fromUtf8(file.readAll());
}

} // namespace

void tst_Autostart::writesAndRemoves()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // Constructing the object writes nothing: the entry path comes from the given folder plus the
    // autostart subfolder, and the entry does not exist yet.
    Autostart autostart(dir.path(), QStringLiteral("/usr/bin/wendaro"));
    QCOMPARE(autostart.entryPath(), dir.filePath("autostart/org.nolvar.Wendaro.desktop"));
    QVERIFY(!autostart.isEnabled());
    // Removing what is not there is no failure.
    QVERIFY(autostart.setEnabled(false));

    QVERIFY2(autostart.setEnabled(true), qPrintable(autostart.lastError()));
    QVERIFY(autostart.isEnabled());
    const QString text = readAll(autostart.entryPath());
    // Each key is searched with a line end on both sides, so it must fill a whole line of its own
    // rather than appear inside another value.
    QVERIFY(text.startsWith(QStringLiteral("[Desktop Entry]\n")));
    QVERIFY(text.contains(QStringLiteral("\nType=Application\n")));
    QVERIFY(text.contains(QStringLiteral("\nExec=/usr/bin/wendaro\n")));
    QVERIFY(text.contains(QStringLiteral("\nName=Wendaro\n")));
    QVERIFY(text.contains(QStringLiteral("\nIcon=wendaro\n")));

    // Written again over an entry the user's desktop switched off.
    QFile file(autostart.entryPath());
    // Appending the key the desktop uses to hide an entry turns the entry off while the file still
    // exists; enabling again must rewrite it so the key is gone.
    QVERIFY(file.open(QIODevice::Append));
    file.write("Hidden=true\n");
    file.close();
    QVERIFY(!autostart.isEnabled());
    QVERIFY(autostart.setEnabled(true));
    QVERIFY(autostart.isEnabled());

    QVERIFY(autostart.setEnabled(false));
    // Disabling deletes the file rather than marking it hidden.
    QVERIFY(!QFileInfo::exists(autostart.entryPath()));
    QVERIFY(!autostart.isEnabled());
}

void tst_Autostart::execLine_data()
{
    QTest::addColumn<QString>("program");
    QTest::addColumn<QString>("exec");
    QTest::newRow("plain") << "/usr/bin/wendaro"
                           << "Exec=/usr/bin/wendaro";
    // A path with a space is wrapped in double quotes on the Exec line.
    QTest::newRow("space") << "/opt/my apps/wendaro"
                           << "Exec=\"/opt/my apps/wendaro\"";
    QTest::newRow("reserved characters") << "/home/a$b/\"w\"/100%/x\\y"
                                         << "Exec=\"/home/a\\\\$b/\\\\\"w\\\\\"/100%%/x\\\\\\\\y\"";
}

void tst_Autostart::execLine()
{
    QFETCH(QString, program);
    QFETCH(QString, exec);
    // entryText builds the text without touching the folder, so a folder that does not exist is
    // enough here.
    const Autostart autostart(QStringLiteral("/nowhere"), program);
    // Comparing whole lines keeps a longer Exec value from matching by prefix.
    const QStringList lines = autostart.entryText().split(u'\n');
    QVERIFY2(lines.contains(exec), qPrintable(autostart.entryText()));
}

void tst_Autostart::switchedOffByTheDesktop_data()
{
    QTest::addColumn<QString>("extra");
    QTest::addColumn<bool>("enabled");
    // A minimal entry with no Name or Icon and no switch-off key still counts as enabled.
    QTest::newRow("as written") << "" << true;
    QTest::newRow("Hidden=true") << "Hidden=true\n" << false;
    QTest::newRow("Hidden=false") << "Hidden=false\n" << true;
    QTest::newRow("GNOME off") << "X-GNOME-Autostart-enabled=false\n" << false;
    // Only keys in the [Desktop Entry] group count; the same key under another group leaves the
    // entry on.
    QTest::newRow("in another group") << "[Desktop Action x]\nHidden=true\n" << true;
}

void tst_Autostart::switchedOffByTheDesktop()
{
    QFETCH(QString, extra);
    QFETCH(bool, enabled);
    QTemporaryDir dir;
    Autostart autostart(dir.path(), QStringLiteral("wendaro"));
    // The entry is written by hand here, so its folder has to be made first.
    QVERIFY(QDir().mkpath(dir.filePath("autostart")));
    QFile file(autostart.entryPath());
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(
        QStringLiteral("[Desktop Entry]\nType=Application\nExec=wendaro\n%1").arg(extra).toUtf8());
    file.close();
    QCOMPARE(autostart.isEnabled(), enabled);
}

void tst_Autostart::unwritableFolder()
{
    QTemporaryDir dir;
    // A file where the folder belongs.
    QFile blocker(dir.filePath("autostart"));
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    Autostart autostart(dir.path(), QStringLiteral("wendaro"));
    QVERIFY(!autostart.setEnabled(true));
    // The error text must name the folder that could not be made.
    QVERIFY(autostart.lastError().contains(dir.filePath("autostart")));
    QVERIFY(!autostart.isEnabled());
}

void tst_Autostart::followsXdgConfigHome()
{
    QTemporaryDir dir;
    // qgetenv gives a null array when the variable is unset, which lets the restore below tell
    // unset apart from set to empty.
    const QByteArray saved = qgetenv("XDG_CONFIG_HOME");
    qputenv("XDG_CONFIG_HOME", dir.path().toLocal8Bit());
    const Autostart autostart = Autostart::forThisProgram();
    // The variable is restored straight after construction and before any check, so a failing
    // comparison cannot leave it changed for later tests; the object has already taken its folder
    // from it.
    if (saved.isNull())
        qunsetenv("XDG_CONFIG_HOME");
    else
        qputenv("XDG_CONFIG_HOME", saved);
    QCOMPARE(autostart.entryPath(), dir.filePath("autostart/org.nolvar.Wendaro.desktop"));
    // forThisProgram uses the running test binary's own path as the program to start.
    QVERIFY(autostart.entryText().contains(QStringLiteral("\nExec=") +
                                           QCoreApplication::applicationFilePath()));
}

QTEST_GUILESS_MAIN(tst_Autostart)
#include "tst_autostart.moc"
