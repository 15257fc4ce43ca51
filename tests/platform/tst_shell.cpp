/*
 * Tests the rule that decides which addresses may be opened and the two shells that apply it. One
 * shared table of addresses, each with its expected verdict, drives the static Shell::isAllowed
 * check, the recording FakeShell and the real DesktopShell. For DesktopShell, QDesktopServices URL
 * handlers catch whatever would reach the desktop, so the test can count what was passed on
 * without starting any program.
 */
#include "platform/desktopshell.h"
#include "platform/testing/fakeshell.h"

#include <QDesktopServices>
#include <QTest>
#include <QUrl>

using platform::DesktopShell;
using platform::Shell;
using platform::testing::FakeShell;

// Stands in for the desktop: QDesktopServices hands URLs of a registered scheme
// to this object instead of starting a program.
class UrlCatcher : public QObject
{
    Q_OBJECT
public:
    // Every URL handed over, in arrival order.
    QList<QUrl> urls;
public slots:
    void openUrl(const QUrl& url) { urls << url; }
};

class TestShell : public QObject
{
    Q_OBJECT

private:
    // Allowed: http, https, mailto and file, with the scheme in any case and spaces around the
    // address. Refused: other schemes, paths without a scheme, empty text, a scheme with nothing
    // after it, http with no host and a scheme that merely starts with http.
    static void addresses()
    {
        QTest::addColumn<QString>("address");
        QTest::addColumn<bool>("allowed");
        QTest::newRow("http") << "http://example.com/NolGroupingTool.htm" << true;
        QTest::newRow("https") << "https://example.com/path?q=1#x" << true;
        QTest::newRow("upper-case scheme") << "HTTPS://EXAMPLE.COM/" << true;
        QTest::newRow("mixed-case scheme") << "MailTo:someone@example.com" << true;
        QTest::newRow("mailto") << "mailto:someone@example.com?subject=Hi" << true;
        QTest::newRow("file") << "file:///tmp/Msgs.txt" << true;
        QTest::newRow("surrounding spaces") << "  http://example.com  " << true;
        QTest::newRow("javascript") << "javascript:alert(1)" << false;
        QTest::newRow("JavaScript") << "JavaScript:alert(1)" << false;
        QTest::newRow("ftp") << "ftp://example.com/PList.txt" << false;
        QTest::newRow("smb") << "smb://server/share" << false;
        QTest::newRow("data") << "data:text/html,<script>x</script>" << false;
        QTest::newRow("vbscript") << "vbscript:msgbox" << false;
        QTest::newRow("relative path") << "docs/readme.txt" << false;
        QTest::newRow("absolute path") << "/usr/bin/xterm" << false;
        QTest::newRow("windows path") << "C:\\Windows\\notepad.exe" << false;
        QTest::newRow("bare host") << "www.example.com" << false;
        QTest::newRow("empty") << "" << false;
        QTest::newRow("blank") << "   " << false;
        QTest::newRow("scheme only") << "http:" << false;
        QTest::newRow("no host") << "http:///path" << false;
        QTest::newRow("empty mailto") << "mailto:" << false;
        QTest::newRow("colon first") << ":http://x" << false;
        QTest::newRow("http lookalike") << "http-evil://x" << false;
    }

private slots:
    void isAllowed_data() { addresses(); }
    void isAllowed()
    {
        QFETCH(QString, address);
        QFETCH(bool, allowed);
        QCOMPARE(Shell::isAllowed(address), allowed);
        QString error;
        QCOMPARE(Shell::isAllowed(address, &error), allowed);
        // An error message is set exactly when the address is refused.
        QCOMPARE(error.isEmpty(), allowed);
    }

    void fakeShellRecords_data() { addresses(); }
    void fakeShellRecords()
    {
        QFETCH(QString, address);
        QFETCH(bool, allowed);
        FakeShell shell;
        QString error;
        QCOMPARE(shell.open(address, &error), allowed);
        // Each call lands in opened or in refused, never both.
        QCOMPARE(shell.opened, allowed ? QStringList{address} : QStringList{});
        QCOMPARE(shell.refused, allowed ? QStringList{} : QStringList{address});
        if (!allowed) {
            QVERIFY(!error.isEmpty());
            QVERIFY2(error.contains("Refused"), qPrintable(error));
        }
        // With a trailing newline appended and a null error pointer, a refused address must still
        // be refused.
        QVERIFY(!shell.open(address + "\n", nullptr) || allowed); // no error pointer is fine
    }

    void refusalSaysWhatHappened()
    {
        QString error;
        QVERIFY(!Shell::isAllowed("javascript:alert(1)", &error));
        // The message quotes the whole address and the scheme that was found.
        QVERIFY2(error.contains("javascript:alert(1)") && error.contains("\"javascript:\""),
                 qPrintable(error));
        QVERIFY(!Shell::isAllowed("", &error));
        QVERIFY2(error.contains("empty"), qPrintable(error));
        QVERIFY(!Shell::isAllowed("notes.txt", &error));
        QVERIFY2(error.contains("no scheme"), qPrintable(error));
    }

    void desktopShellRefusesWithoutTouchingTheDesktop_data() { addresses(); }
    void desktopShellRefusesWithoutTouchingTheDesktop()
    {
        QFETCH(QString, address);
        QFETCH(bool, allowed);
        UrlCatcher catcher;
        // Handlers cover every scheme in the table, including c, the scheme QUrl finds in the
        // Windows path row, and upper-case HTTPS, so anything passed on is caught here.
        const QStringList schemes{"http", "https", "mailto",   "file", "javascript", "ftp",
                                  "smb",  "data",  "vbscript", "c",    "HTTPS",      "http-evil"};
        for (const QString& s : schemes)
            QDesktopServices::setUrlHandler(s, &catcher, "openUrl");
        DesktopShell shell;
        QString error;
        const bool opened = shell.open(address, &error);
        // Handlers are removed before comparing, because a failing QCOMPARE returns from the test
        // and would leave them registered.
        for (const QString& s : schemes)
            QDesktopServices::unsetUrlHandler(s);
        QCOMPARE(opened, allowed);
        // An allowed address reaches the desktop exactly once, and a refused one never does.
        QCOMPARE(catcher.urls.size(), allowed ? 1 : 0);
        QCOMPARE(error.isEmpty(), allowed);
        if (allowed)
            QCOMPARE(catcher.urls.first().scheme(), QUrl(address.trimmed()).scheme());
    }
};

// Generates main, which creates the application object and runs TestShell.
QTEST_MAIN(TestShell)
#include "tst_shell.moc"
