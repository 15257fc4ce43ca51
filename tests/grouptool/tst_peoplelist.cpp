// The people list: splitting lines, line ends, loading with its pauses on
// virtual time, the count, Clear, the saved list, the example list.

#include "fakeprompter.h"

#include "grouptool/dialogs/datafolder.h"
#include "grouptool/dialogs/peoplelist.h"
#include "platform/testing/fakeclock.h"
#include "platform/testing/fakeshell.h"

#include <QDir>
#include <QFile>
#include <QPointer>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>

using grouptool::ListFields;
using grouptool::PeopleListPanel;
using platform::testing::FakeClock;
using platform::testing::FakeShell;

// Registers ListFields as a metatype so that addColumn<ListFields>, newRow and QFETCH can carry it
// through the data-driven rows below.
Q_DECLARE_METATYPE(ListFields)

namespace {

// Builds the expected result of a split by filling slots 1 to 4 only. Any trailing slot left out
// stays an empty QString, so fields("a") stands for a line with one field and three empty ones.
ListFields fields(const QString& a, const QString& b = {}, const QString& c = {},
                  const QString& d = {})
{
    ListFields f;
    f.at(1) = a;
    f.at(2) = b;
    f.at(3) = c;
    f.at(4) = d;
    return f;
}

// Collects what forEachListLine reports, turning each view into an owned string, so a whole text
// can be compared with a plain list of expected lines.
QStringList linesOf(const QString& text)
{
    QStringList lines;
    grouptool::forEachListLine(text, [&](QStringView l) { lines.append(l.toString()); });
    return lines;
}

QByteArray peopleLines(int n)
{
    QByteArray bytes;
    for (int i = 1; i <= n; ++i)
        bytes += "First" + QByteArray::number(i) + ",Last,p" + QByteArray::number(i) +
                 "@example.com\r\n";
    return bytes;
}

} // namespace

// Drives PeopleListPanel on a FakeClock and a FakeShell, so pauses pass in virtual time and opened
// files are only recorded in shell.opened.
class TestPeopleList : public QObject
{
    Q_OBJECT

private slots:
    // Runs before every test function, pointing XDG_DATA_HOME into m_dir. Without it, dataFolder
    // would resolve to the real user's data folder, and dataFolderIsUnderXdgDataHome could not
    // predict the path.
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        qputenv("XDG_DATA_HOME", QFile::encodeName(m_dir.filePath(QStringLiteral("xdg"))));
    }

    // A line splits at every comma, but only four fields are kept. Spaces, quote marks and a lone
    // LF are kept as ordinary text, and an empty line still gives one empty field.
    void parseListLine_data()
    {
        QTest::addColumn<QString>("line");
        QTest::addColumn<ListFields>("expected");
        QTest::newRow("three fields") << QStringLiteral("Ada,Marchetti,ada@example.com")
                                      << fields(QStringLiteral("Ada"), QStringLiteral("Marchetti"),
                                                QStringLiteral("ada@example.com"));
        QTest::newRow("four fields") << QStringLiteral("a,b,c,Nick")
                                     << fields(QStringLiteral("a"), QStringLiteral("b"),
                                               QStringLiteral("c"), QStringLiteral("Nick"));
        QTest::newRow("fifth dropped") << QStringLiteral("a,b,c,d,e")
                                       << fields(QStringLiteral("a"), QStringLiteral("b"),
                                                 QStringLiteral("c"), QStringLiteral("d"));
        QTest::newRow("many commas") << QStringLiteral("a,b,c,d,e,f,g,,")
                                     << fields(QStringLiteral("a"), QStringLiteral("b"),
                                               QStringLiteral("c"), QStringLiteral("d"));
        QTest::newRow("no comma") << QStringLiteral("just one text")
                                  << fields(QStringLiteral("just one text"));
        QTest::newRow("empty line") << QString() << fields(QString());
        QTest::newRow("spaces kept")
            << QStringLiteral(" a , b,  c")
            << fields(QStringLiteral(" a "), QStringLiteral(" b"), QStringLiteral("  c"));
        QTest::newRow("ends in comma")
            << QStringLiteral("a,b,")
            << fields(QStringLiteral("a"), QStringLiteral("b"), QString());
        QTest::newRow("only commas")
            << QStringLiteral(",,,") << fields(QString(), QString(), QString(), QString());
        QTest::newRow("quotes are text")
            << QStringLiteral("\"Doe, Jane\",x")
            << fields(QStringLiteral("\"Doe"), QStringLiteral(" Jane\""), QStringLiteral("x"));
        QTest::newRow("lone LF is text")
            << QStringLiteral("a\nb,c") << fields(QStringLiteral("a\nb"), QStringLiteral("c"));
        // The limit is 32766 x's plus a comma, 32767 characters in all, and it still splits into
        // two fields. Adding 'y' makes 32768 characters, and that line is returned whole as a
        // single field, comma included.
        const QString limit = QString(32766, QLatin1Char('x')) + QLatin1Char(',');
        QTest::newRow("32767 chars split")
            << limit << fields(QString(32766, QLatin1Char('x')), QString());
        const QString longer = limit + QLatin1Char('y');
        QTest::newRow("32768 chars whole") << longer << fields(longer);
    }

    void parseListLine()
    {
        QFETCH(QString, line);
        QFETCH(ListFields, expected);
        QCOMPARE(grouptool::ParseListLine(line), expected);
    }

    // Only CR LF or a lone CR ends a line. A lone LF is text, and a final line end adds no extra
    // empty line. In "a\r\r\nb", the first CR ends "a" and CR LF then ends an empty line. In
    // "a\n\rb", the CR ends "a\n".
    void lineEnds_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QStringList>("lines");
        QTest::newRow("empty") << QString() << QStringList();
        QTest::newRow("CR LF") << QStringLiteral("a\r\nb\r\n")
                               << QStringList{QStringLiteral("a"), QStringLiteral("b")};
        QTest::newRow("CR") << QStringLiteral("a\rb\r")
                            << QStringList{QStringLiteral("a"), QStringLiteral("b")};
        QTest::newRow("no end on last")
            << QStringLiteral("a\r\nb") << QStringList{QStringLiteral("a"), QStringLiteral("b")};
        QTest::newRow("LF only is one line")
            << QStringLiteral("a\nb\nc\n") << QStringList{QStringLiteral("a\nb\nc\n")};
        QTest::newRow("blank line in the middle")
            << QStringLiteral("a\r\n\r\nb\r\n")
            << QStringList{QStringLiteral("a"), QString(), QStringLiteral("b")};
        QTest::newRow("CR CR LF") << QStringLiteral("a\r\r\nb")
                                  << QStringList{QStringLiteral("a"), QString(),
                                                 QStringLiteral("b")};
        QTest::newRow("LF CR") << QStringLiteral("a\n\rb")
                               << QStringList{QStringLiteral("a\n"), QStringLiteral("b")};
        QTest::newRow("only CR LF") << QStringLiteral("\r\n") << QStringList{QString()};
    }

    void lineEnds()
    {
        QFETCH(QString, text);
        QFETCH(QStringList, lines);
        QCOMPARE(linesOf(text), lines);
    }

    // Bytes are read as Windows-1252: 0xE9 and 0xFC become é and ü, and 0x93 and 0x94 become the
    // curly quotes U+201C and U+201D.
    void fileIsWindows1252()
    {
        const auto rows = grouptool::parsePeopleList("Ren\xe9,M\xfcller,\x93x\x94\r\n");
        QCOMPARE(rows.size(), 1);
        QCOMPARE(rows.at(0), fields(QStringLiteral("Ren\u00e9"), QStringLiteral("M\u00fcller"),
                                    QStringLiteral("\u201cx\u201d")));
    }

    // A blank CR LF line still counts as a row. An LF-only file is one row, because LF never ends
    // a line.
    void loadCases_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<int>("rows");
        QTest::newRow("empty file") << QByteArray() << 0;
        QTest::newRow("three people") << peopleLines(3) << 3;
        QTest::newRow("blank line counted") << QByteArray("a,b,c\r\n\r\nd,e,f\r\n") << 3;
        QTest::newRow("LF only: one row") << QByteArray("a,b,c\nd,e,f\n") << 1;
    }

    // After load returns true, rows and the text count agree, nothing failed, and isLoading is
    // already false. The whole load, pauses included, has run inside the call.
    void loadCases()
    {
        QFETCH(QByteArray, content);
        QFETCH(int, rows);
        FakeClock clock;
        FakeShell shell;
        PeopleListPanel panel(clock, shell);
        QSignalSpy failed(&panel, &PeopleListPanel::failed);
        QVERIFY(panel.load(writeList(content)));
        QCOMPARE(panel.rows().size(), rows);
        QCOMPARE(panel.count(), QString::number(rows));
        QCOMPARE(failed.size(), 0);
        QVERIFY(!panel.isLoading());
    }

    void loadPausesBeforeEveryTenthLine_data()
    {
        QTest::addColumn<int>("lines");
        QTest::addColumn<int>("pauses");
        QTest::newRow("9 lines") << 9 << 0;
        QTest::newRow("10 lines") << 10 << 1;
        QTest::newRow("19 lines") << 19 << 1;
        QTest::newRow("20 lines") << 20 << 2;
        QTest::newRow("25 lines") << 25 << 2;
    }

    // A probe is scheduled at the midpoint of each pause (t = 100, 300, …) to see what the window
    // shows while the load waits. With pauses = 2, the probes see 9 and then 19 rows, because each
    // pause comes before its tenth line. The count still reads "0", as it is set only when the
    // load ends.
    void loadPausesBeforeEveryTenthLine()
    {
        QFETCH(int, lines);
        QFETCH(int, pauses);
        FakeClock clock;
        FakeShell shell;
        PeopleListPanel panel(clock, shell);
        const QString path = writeList(peopleLines(lines));
        // What the window shows while the load waits: rows so far, the count.
        QList<int> rowsSeen;
        QStringList countSeen;
        for (int t = 100; t < 200 * pauses; t += 200)
            clock.schedule(t, [&] {
                rowsSeen.append(int(panel.rows().size()));
                countSeen.append(panel.count());
            });
        // The virtual time spent must be exactly 200 ms per pause. Zero lines would give zero
        // time, and for 20 lines the load takes 400 ms.
        const qint64 start = clock.elapsedMs();
        QVERIFY(panel.load(path));
        QCOMPARE(clock.elapsedMs() - start, qint64(200) * pauses);
        QList<int> expectedRows;
        for (int p = 1; p <= pauses; ++p)
            expectedRows.append(10 * p - 1);
        QCOMPARE(rowsSeen, expectedRows);
        QCOMPARE(countSeen, QStringList(pauses, QStringLiteral("0")));
        QCOMPARE(panel.count(), QString::number(lines));
    }

    // A load clears the rows once, adds one row signal per line carrying its index (the third row
    // reports 2, so indices start at 0), and reports the count once, as the final "3". Clear then
    // empties the rows again and returns the count to "0".
    void rowSignalsMirrorTheList()
    {
        FakeClock clock;
        FakeShell shell;
        PeopleListPanel panel(clock, shell);
        QSignalSpy cleared(&panel, &PeopleListPanel::rowsCleared);
        QSignalSpy added(&panel, &PeopleListPanel::rowAdded);
        QSignalSpy count(&panel, &PeopleListPanel::countChanged);
        QVERIFY(panel.load(writeList(peopleLines(3))));
        QCOMPARE(cleared.size(), 1);
        QCOMPARE(added.size(), 3);
        QCOMPARE(added.at(2).at(0).toInt(), 2);
        QCOMPARE(count.size(), 1);
        QCOMPARE(count.at(0).at(0).toString(), QStringLiteral("3"));
        panel.clear();
        QCOMPARE(cleared.size(), 2);
        QCOMPARE(panel.count(), QStringLiteral("0"));
        QVERIFY(panel.rows().isEmpty());
    }

    void failureShowsTheMessageAndKeepsTheCountAtZero_data()
    {
        QTest::addColumn<QString>("path");
        QTest::newRow("missing file") << QStringLiteral("/nonexistent/list.txt");
        QTest::newRow("empty name") << QString();
        QTest::newRow("a folder") << QDir::tempPath();
    }

    // A good three-row load comes first, so the check can show that a failed load has emptied the
    // earlier rows. It emits failed exactly once, with the read-error prompt, and returns false.
    void failureShowsTheMessageAndKeepsTheCountAtZero()
    {
        QFETCH(QString, path);
        FakeClock clock;
        FakeShell shell;
        PeopleListPanel panel(clock, shell);
        QVERIFY(panel.load(writeList(peopleLines(3))));
        QSignalSpy failed(&panel, &PeopleListPanel::failed);
        QVERIFY(!panel.load(path));
        QCOMPARE(failed.size(), 1);
        // Reads the Prompt from the first argument of the one failed emission.
        const auto prompt = failed.at(0).at(0).value<grouptool::Prompt>();
        QCOMPARE(prompt.lines, (QStringList{QStringLiteral("File Read/Input Error"), QString(),
                                            QStringLiteral("See Example Person List File")}));
        QCOMPARE(prompt.title, QStringLiteral("File Input Error"));
        QCOMPARE(prompt.icon, grouptool::Prompt::Icon::Exclamation);
        QCOMPARE(panel.count(), QStringLiteral("0"));
        QVERIFY(panel.rows().isEmpty()); // the list was emptied before the read
    }

    // Of two dropped files, only the first is loaded: the count is 2, not 5. A drop with no files
    // fails like a bad path, reporting once and leaving the count at "0".
    void dropLoadsOnlyTheFirstFile()
    {
        FakeClock clock;
        FakeShell shell;
        PeopleListPanel panel(clock, shell);
        QVERIFY(panel.loadDropped({writeList(peopleLines(2), QStringLiteral("one.txt")),
                                   writeList(peopleLines(5), QStringLiteral("two.txt"))}));
        QCOMPARE(panel.count(), QStringLiteral("2"));

        QSignalSpy failed(&panel, &PeopleListPanel::failed);
        QVERIFY(!panel.loadDropped({}));
        QCOMPARE(failed.size(), 1);
        QCOMPARE(panel.count(), QStringLiteral("0"));
    }

    // The clear at 250 ms falls inside the second pause, which runs from 200 to 400 ms. The load
    // then returns false without emitting failed, and no rows remain.
    void clearDuringTheLoadStopsIt()
    {
        FakeClock clock;
        FakeShell shell;
        PeopleListPanel panel(clock, shell);
        QSignalSpy failed(&panel, &PeopleListPanel::failed);
        clock.schedule(250, [&] { panel.clear(); }); // during the second pause
        QVERIFY(!panel.load(writeList(peopleLines(30))));
        QVERIFY(panel.rows().isEmpty());
        QCOMPARE(panel.count(), QStringLiteral("0"));
        QVERIFY(!panel.isLoading());
        QCOMPARE(failed.size(), 0);
    }

    // A second load started at 100 ms, during the first pause of the 30-line load, finishes first
    // and returns true. The outer load then returns false and leaves only the small file's single
    // row.
    void aNewerLoadSupersedesTheRunningOne()
    {
        FakeClock clock;
        FakeShell shell;
        PeopleListPanel panel(clock, shell);
        const QString small = writeList("x,y,z\r\n", QStringLiteral("small.txt"));
        bool newer = false;
        clock.schedule(100, [&] { newer = panel.load(small); });
        QVERIFY(!panel.load(writeList(peopleLines(30))));
        QVERIFY(newer);
        QCOMPARE(panel.rows(), (QList<ListFields>{fields(QStringLiteral("x"), QStringLiteral("y"),
                                                         QStringLiteral("z"))}));
        QCOMPARE(panel.count(), QStringLiteral("1"));
    }

    // The panel is deleted from inside the first pause. QPointer turns null, and the load that was
    // already running returns false rather than going on.
    void deletedDuringThePause()
    {
        FakeClock clock;
        FakeShell shell;
        QPointer<PeopleListPanel> panel = new PeopleListPanel(clock, shell);
        clock.schedule(100, [&] { delete panel.data(); });
        QVERIFY(!panel->load(writeList(peopleLines(30))));
        QVERIFY(panel.isNull());
    }

    // Each saved row has all four fields joined by ", " and ends in CR LF. The 0xE9 byte is
    // written back unchanged, a missing fourth field leaves a trailing ", ", and the blank line
    // becomes ", , , ". The file is PList.txt in the data folder, and it is opened through the
    // shell as a file URL.
    void savedListAddsASpaceAfterEachComma()
    {
        FakeClock clock;
        FakeShell shell;
        PeopleListPanel panel(clock, shell);
        QVERIFY(panel.load(writeList("Ren\xe9,Roe,r@example.com\r\nA, B,C,Nick\r\n\r\n")));
        QString error;
        const QString folder = grouptool::dataFolder(&error);
        QVERIFY2(!folder.isEmpty(), qPrintable(error));
        QVERIFY2(panel.saveAndShow(folder, &error), qPrintable(error));
        const QString saved = QDir(folder).filePath(QStringLiteral("PList.txt"));
        QCOMPARE(readFile(saved), QByteArray("Ren\xe9, Roe, r@example.com, \r\n"
                                             "A,  B, C, Nick\r\n"
                                             ", , , \r\n"));
        QCOMPARE(shell.opened, QStringList{QUrl::fromLocalFile(saved).toString()});

        // Read back, each field after a comma has gained one more space.
        QVERIFY(panel.load(saved));
        // The saved "A,  B, C, Nick" splits into "A", "  B", " C" and " Nick", because splitting
        // keeps the added spaces.
        QCOMPARE(panel.rows().at(1), fields(QStringLiteral("A"), QStringLiteral("  B"),
                                            QStringLiteral(" C"), QStringLiteral(" Nick")));
    }

    // An unwritable folder makes saveAndShow return false with an error that mentions "Could not
    // write", and nothing is opened.
    void saveFailureIsReported()
    {
        FakeClock clock;
        FakeShell shell;
        PeopleListPanel panel(clock, shell);
        QString error;
        QVERIFY(!panel.saveAndShow(QStringLiteral("/nonexistent/folder"), &error));
        QVERIFY2(error.contains(QStringLiteral("Could not write")), qPrintable(error));
        QVERIFY(shell.opened.isEmpty());
    }

    // The data folder is XDG_DATA_HOME/corralix, and it exists as a directory once dataFolder
    // returns.
    void dataFolderIsUnderXdgDataHome()
    {
        QString error;
        const QString folder = grouptool::dataFolder(&error);
        QCOMPARE(folder, m_dir.filePath(QStringLiteral("xdg/corralix")));
        QVERIFY(QFileInfo(folder).isDir());
    }

    // The example is written as ExamplePeopleList.txt, byte for byte equal to exampleListBytes,
    // and then opened. A second showExample opens the existing file without overwriting the user's
    // edits.
    void exampleListIsWrittenOnceAndOpened()
    {
        FakeClock clock;
        FakeShell shell;
        PeopleListPanel panel(clock, shell);
        QTemporaryDir folder;
        QString error;
        QVERIFY2(panel.showExample(folder.path(), &error), qPrintable(error));
        const QString path = folder.filePath(QStringLiteral("ExamplePeopleList.txt"));
        QCOMPARE(shell.opened, QStringList{QUrl::fromLocalFile(path).toString()});
        const QByteArray shipped = readFile(path);
        QCOMPARE(shipped, grouptool::exampleListBytes());

        // The shipped example is itself a good list: every row has three fields.
        const auto rows = grouptool::parsePeopleList(shipped);
        QVERIFY(rows.size() >= 3);
        for (const ListFields& row : rows) {
            QVERIFY(!row.at(1).isEmpty());
            QVERIFY(!row.at(2).isEmpty());
            QVERIFY(row.at(3).contains(QLatin1Char('@')));
        }

        // An example the user changed is kept.
        writeFile(path, "Mine,Own,mine@example.com\r\n");
        QVERIFY(panel.showExample(folder.path(), &error));
        QCOMPARE(readFile(path), QByteArray("Mine,Own,mine@example.com\r\n"));
    }

private:
    // Each test reuses m_dir, so writing the same name truncates the earlier content. The default
    // name is list.txt.
    QString writeList(const QByteArray& content, const QString& name = QStringLiteral("list.txt"))
    {
        const QString path = m_dir.filePath(name);
        writeFile(path, content);
        return path;
    }
    // On a failed open, QVERIFY records the failure but returns only from this helper, so the
    // caller then reads whatever the file holds.
    static void writeFile(const QString& path, const QByteArray& content)
    {
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(content);
    }
    // On a missing file, "<missing>" is returned instead of an empty array, so a QCOMPARE failure
    // shows plainly that the file was never written.
    static QByteArray readFile(const QString& path)
    {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
    }

    // One temporary folder serves the whole run. It holds the test lists and the xdg data folder,
    // and it is removed when the test object goes.
    QTemporaryDir m_dir;
};

// Runs the tests under a QCoreApplication, with no GUI.
QTEST_GUILESS_MAIN(TestPeopleList)
#include "tst_peoplelist.moc"
