// No nested event loop in the group tool's handlers. The group tool reacts
// to the user's actions with requests that answer later; a wait that spins
// events (Clock::waitFor, exec, processEvents), a synchronous call of the
// server link or a question that waits for its button is allowed only where
// the table below lists it. A new one anywhere in grouptool/ fails this test;
// so does a listed one that has gone (the table is then brought up to date).

#include <QDirIterator>
#include <QFile>
#include <QRegularExpression>
#include <QTest>

#include <map>

namespace {

struct Allowed
{
    const char* file; // under grouptool/
    int count;        // how many waits the file holds
    const char* why;
};

// What waits, by file.
const Allowed kAllowed[] = {
    {"main.cpp", 3, "the application's own loop; the prompter that forwards ask and tell"},
    {"common/messageboxprompter.cpp", 1,
     "ask and tell: the synchronous questions, for callers that are synchronous calls"},
    {"dialogs/servertrust.cpp", 1,
     "trust on first use: asked by the link inside its synchronous log-on"},
    // Still synchronous: the log-on, the reload, the settings panel and the
    // dialogs that add people and upload a new group.
    {"mainwindow/frmmain.cpp", 6,
     "log-on, reload pause, the administrator's details, adding a person, the wizard's upload "
     "credential"},
    {"dialogs/frmlogon.cpp", 1, "the log-on button"},
    {"dialogs/addperson.cpp", 1,
     "addPerson, the synchronous form of adding a person (the dialog uses addPersonThen)"},
    {"dialogs/frmnewgroup.cpp", 3, "the wizard's upload and its messages"},
    {"dialogs/frmhistory.cpp", 1, "the history's failure message"},
    {"dialogs/newgroup.cpp", 6, "the upload's question, messages and pauses"},
    {"dialogs/peoplelist.cpp", 1, "the pause between read rows"},
    {"dialogs/history.cpp", 1, "the pause between history rows"},
};

const QRegularExpression& waits()
{
    static const QRegularExpression re(QStringLiteral(
        R"(waitFor\(|\.exec\(|QEventLoop|processEvents\(|(->|\.)(ask|tell)\()"
        R"(|(link|link\(\)|m_link|m_host)\.(LogOnAndLoad|DeleteGroup|DeletePerson|SetCanBroadcast)"
        R"(|SetBroadcastToAll|MovePerson|AddPerson|SetIMEnabled|ApplyAdminInfo|GetUserPassword)"
        R"(|GetBroadcastHistory|GetUploadCredential)\()"));
    return re;
}

// Counts the waits of one source text, comments left out.
int countWaits(const QString& text)
{
    int n = 0;
    for (QString line : text.split(QLatin1Char('\n'))) {
        const int comment = line.indexOf(QStringLiteral("//"));
        if (comment >= 0)
            line.truncate(comment);
        auto it = waits().globalMatch(line);
        while (it.hasNext()) {
            it.next();
            ++n;
        }
    }
    return n;
}

} // namespace

class TestNoEventLoops : public QObject
{
    Q_OBJECT
private slots:
    void theScanFindsWhatWaits_data()
    {
        QTest::addColumn<QString>("code");
        QTest::addColumn<int>("count");
        QTest::newRow("a clock wait") << "m_clock.waitFor(50, [] { return true; });" << 1;
        QTest::newRow("a dialog's loop") << "box.exec();" << 1;
        QTest::newRow("a loop of its own") << "QEventLoop loop; loop.exec();" << 2;
        QTest::newRow("events pumped") << "QCoreApplication::processEvents();" << 1;
        QTest::newRow("a question waited for") << "if (m_prompter->ask(p))" << 1;
        QTest::newRow("a synchronous server call") << "m_link.MovePerson(e, f, t);" << 1;
        QTest::newRow("the synchronous upload credential") << "link.GetUploadCredential();" << 1;
        QTest::newRow("the request form") << "m_link.requestMovePerson(e, f, t, this, a);" << 0;
        QTest::newRow("a question not waited for") << "m_prompter->askThen(p, done);" << 0;
        QTest::newRow("in a comment") << "x(); // m_clock.waitFor(5)" << 0;
    }
    void theScanFindsWhatWaits()
    {
        QFETCH(QString, code);
        QFETCH(int, count);
        QCOMPARE(countWaits(code), count);
    }

    void onlyTheListedWaitsRemain()
    {
        const QString root = QStringLiteral(SOURCE_DIR "/grouptool/");
        std::map<QString, int> found;
        QDirIterator it(root, {QStringLiteral("*.cpp"), QStringLiteral("*.h")}, QDir::Files,
                        QDirIterator::Subdirectories);
        int files = 0;
        while (it.hasNext()) {
            const QString path = it.next();
            QFile file(path);
            QVERIFY2(file.open(QIODevice::ReadOnly), qPrintable(path));
            ++files;
            const int n = countWaits(QString::fromUtf8(file.readAll()));
            if (n > 0)
                found[path.mid(root.size())] = n;
        }
        QVERIFY(files > 0);
        std::map<QString, int> allowed;
        for (const Allowed& a : kAllowed)
            allowed[QString::fromLatin1(a.file)] = a.count;
        QStringList wrong;
        for (const auto& [file, n] : found)
            if (allowed[file] != n)
                wrong << QStringLiteral("%1 waits %2 times, %3 allowed")
                             .arg(file)
                             .arg(n)
                             .arg(allowed[file]);
        for (const auto& [file, n] : allowed)
            if (n > 0 && found.count(file) == 0)
                wrong << QStringLiteral("%1 no longer waits: take it off the list").arg(file);
        QVERIFY2(wrong.isEmpty(), qPrintable(wrong.join(QLatin1Char('\n'))));
    }

    // The grid's editing never waits: not a listed file.
    void gridEditingNeverWaits()
    {
        for (const Allowed& a : kAllowed)
            QVERIFY(!QString::fromLatin1(a.file).contains(QStringLiteral("gridediting")));
        QFile file(QStringLiteral(SOURCE_DIR "/grouptool/mainwindow/gridediting.cpp"));
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(countWaits(QString::fromUtf8(file.readAll())), 0);
    }
};

QTEST_GUILESS_MAIN(TestNoEventLoops)
#include "tst_noeventloops.moc"
