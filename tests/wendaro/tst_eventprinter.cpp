// The event printer: one JSON line per signal, arguments in order.

#include "wendaro/eventprinter.h"

#include <QObject>
#include <QTest>

namespace {

// An object with signals of every kind of argument the control's events use.
class Source : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("Events", "Text, Choice,Flag ,Done")

public:
    // Blue is 7 rather than 2, so a printed 7 shows the enumerator's value and not its position.
    enum Colour
    {
        Red = 0,
        Green = 1,
        Blue = 7
    };
    Q_ENUM(Colour)
    enum Sign
    {
        // A negative enumerator checks that signed values come out with their sign.
        Minus = -5,
        Plus = 5
    };
    Q_ENUM(Sign)

signals:
    void Text(const QString& message);
    void Choice(Source::Colour colour, Source::Colour other);
    void Flag(bool on);
    void Count(int n, qint64 big, unsigned u, double d);
    void Done();
    void Mixed(const QString& a, Source::Colour c, bool f, int n);
    void Reach(Source::Sign s);
    // A default argument gives moc two signal entries for one name; attach must connect only one
    // of them.
    void WithDefault(int n, const QString& note = QString());
};

// A class derived from Source adding one signal of its own.
class Derived : public Source
{
    Q_OBJECT

signals:
    // Derived's only own signal, used to show that attach without names leaves out inherited
    // signals.
    void Own(const QString& text);
};

} // namespace

// Each test builds an EventPrinter whose callback collects the printed lines in a list, then
// compares the list with the JSON it expects.
class tst_EventPrinter : public QObject
{
    Q_OBJECT

private slots:
    void linesOfOneSignal_data();
    void linesOfOneSignal();
    void namedSignalsOnly();
    void allOwnSignalsWhenNoNames();
    void defaultArgumentsConnectOnce();
    void eventsClassInfo();
    void jsonValues_data();
    void jsonValues();
    void noSourceConnectsNothing();
    void printerGoneDisconnects();
};

// The row's number chooses which signal linesOfOneSignal emits; each row must produce exactly one
// line.
void tst_EventPrinter::linesOfOneSignal_data()
{
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<int>("which");

    QTest::newRow("text") << QByteArray(R"({"event":"Text","args":["ERR : Connection Timed Out"]})")
                          << 0;
    QTest::newRow("text with quotes, backslash, line end and non-ASCII")
        << QByteArray("{\"event\":\"Text\",\"args\":[\"say \\\"hi\\\"\\\\\\r\\n\xc3\xa9\"]}") << 1;
    QTest::newRow("enumerations as numbers")
        << QByteArray(R"({"event":"Choice","args":[7,0]})") << 2;
    QTest::newRow("flag true") << QByteArray(R"({"event":"Flag","args":[true]})") << 3;
    QTest::newRow("flag false") << QByteArray(R"({"event":"Flag","args":[false]})") << 4;
    // 9007199254740993 is 2^53 + 1, which a double cannot hold, so this line shows that a qint64
    // is printed exactly and not through a double.
    QTest::newRow("numbers")
        << QByteArray(R"({"event":"Count","args":[-3,9007199254740993,4000000000,1.5]})") << 5;
    QTest::newRow("no arguments") << QByteArray(R"({"event":"Done","args":[]})") << 6;
    // An empty QString is printed as an empty JSON string, not as null.
    QTest::newRow("mixed") << QByteArray(R"({"event":"Mixed","args":["",1,false,0]})") << 7;
    QTest::newRow("positive enumeration") << QByteArray(R"({"event":"Reach","args":[5]})") << 8;
    QTest::newRow("negative enumeration") << QByteArray(R"({"event":"Reach","args":[-5]})") << 9;
}

void tst_EventPrinter::linesOfOneSignal()
{
    QFETCH(QByteArray, line);
    QFETCH(int, which);

    Source source;
    QList<QByteArray> lines;
    wendaro::EventPrinter printer([&lines](const QByteArray& l) { lines.append(l); });
    // Without names, all 8 signals Source declares are connected; WithDefault is counted once
    // although it has two signal entries.
    QCOMPARE(printer.attach(&source), 8);

    // The emit happens after attach, so the printer must deliver synchronously for the single
    // comparison below to see the line.
    switch (which) {
    case 0:
        emit source.Text(QStringLiteral("ERR : Connection Timed Out"));
        break;
    case 1:
        emit source.Text(QStringLiteral("say \"hi\"\\\r\n\u00e9"));
        break;
    case 2:
        emit source.Choice(Source::Blue, Source::Red);
        break;
    case 3:
        emit source.Flag(true);
        break;
    case 4:
        emit source.Flag(false);
        break;
    case 5:
        emit source.Count(-3, 9007199254740993LL, 4000000000U, 1.5);
        break;
    case 6:
        emit source.Done();
        break;
    case 7:
        emit source.Mixed(QString(), Source::Green, false, 0);
        break;
    case 8:
        emit source.Reach(Source::Plus);
        break;
    case 9:
        emit source.Reach(Source::Minus);
        break;
    }

    QCOMPARE(lines, QList<QByteArray>{line});
}

void tst_EventPrinter::namedSignalsOnly()
{
    Source source;
    QList<QByteArray> lines;
    wendaro::EventPrinter printer([&lines](const QByteArray& l) { lines.append(l); });
    // NoSuchSignal matches nothing and is skipped without an error, so only 2 of the 3 names
    // connect.
    QCOMPARE(printer.attach(&source, {QStringLiteral("Flag"), QStringLiteral("Done"),
                                      QStringLiteral("NoSuchSignal")}),
             2);

    emit source.Text(QStringLiteral("not printed"));
    emit source.Flag(true);
    emit source.Count(1, 2, 3, 4);
    // Lines arrive in emit order, and a signal that was not named prints nothing.
    emit source.Done();
    emit source.Flag(false);

    const QList<QByteArray> expected = {R"({"event":"Flag","args":[true]})",
                                        R"({"event":"Done","args":[]})",
                                        R"({"event":"Flag","args":[false]})"};
    QCOMPARE(lines, expected);
}

void tst_EventPrinter::allOwnSignalsWhenNoNames()
{
    // Without names: the signals the object's own class declares; signals
    // of base classes (here Source's, and QObject's destroyed) are left out.
    Derived derived;
    QList<QByteArray> lines;
    wendaro::EventPrinter printer([&lines](const QByteArray& l) { lines.append(l); });
    // Derived also inherits Source's Events class info, yet attach without names does not use it:
    // only Own is connected.
    QCOMPARE(printer.attach(&derived), 1);
    emit derived.Done();
    emit derived.Own(QStringLiteral("mine"));
    // objectNameChanged is a QObject signal, so renaming must not print a line either.
    derived.setObjectName(QStringLiteral("renamed")); // objectNameChanged
    QCOMPARE(lines, QList<QByteArray>{R"({"event":"Own","args":["mine"]})"});

    // By name, a base class's signal is found as well.
    lines.clear();
    wendaro::EventPrinter named([&lines](const QByteArray& l) { lines.append(l); });
    // The same object can be attached to a second printer, and each printer only delivers the
    // signals it connected.
    QCOMPARE(named.attach(&derived, {QStringLiteral("Done")}), 1);
    emit derived.Done();
    QCOMPARE(lines, QList<QByteArray>{R"({"event":"Done","args":[]})"});
}

void tst_EventPrinter::defaultArgumentsConnectOnce()
{
    Source source;
    QList<QByteArray> lines;
    wendaro::EventPrinter printer([&lines](const QByteArray& l) { lines.append(l); });
    QCOMPARE(printer.attach(&source, {QStringLiteral("WithDefault")}), 1);
    // Emitting without the defaulted argument still prints two arguments, the default one as an
    // empty string.
    emit source.WithDefault(4);
    emit source.WithDefault(5, QStringLiteral("five"));
    const QList<QByteArray> expected = {R"({"event":"WithDefault","args":[4,""]})",
                                        R"({"event":"WithDefault","args":[5,"five"]})"};
    QCOMPARE(lines, expected);
}

void tst_EventPrinter::eventsClassInfo()
{
    const QStringList expected = {QStringLiteral("Text"), QStringLiteral("Choice"),
                                  QStringLiteral("Flag"), QStringLiteral("Done")};
    // The Events class info is split at commas and each name is trimmed, so the spaces in it do
    // not reach the list.
    QCOMPARE(wendaro::EventPrinter::declaredEvents(Source::staticMetaObject), expected);
    // Inherited by a derived class.
    QCOMPARE(wendaro::EventPrinter::declaredEvents(Derived::staticMetaObject), expected);
    // An object whose class has no Events class info declares no events.
    QVERIFY(wendaro::EventPrinter::declaredEvents(QObject::staticMetaObject).isEmpty());
}

void tst_EventPrinter::jsonValues_data()
{
    QTest::addColumn<QVariant>("value");
    QTest::addColumn<QByteArray>("json");

    // An invalid QVariant becomes JSON null.
    QTest::newRow("invalid") << QVariant() << QByteArray("null");
    QTest::newRow("string") << QVariant(QStringLiteral("a|b")) << QByteArray(R"("a|b")");
    QTest::newRow("empty string") << QVariant(QString()) << QByteArray(R"("")");
    QTest::newRow("bool") << QVariant(true) << QByteArray("true");
    QTest::newRow("int") << QVariant(-42) << QByteArray("-42");
    QTest::newRow("short") << QVariant::fromValue<qint16>(7) << QByteArray("7");
    QTest::newRow("ulonglong max") << QVariant::fromValue<qulonglong>(18446744073709551615ULL)
                                   << QByteArray("18446744073709552000");
    QTest::newRow("double") << QVariant(0.25) << QByteArray("0.25");
    QTest::newRow("enum") << QVariant::fromValue(Source::Green) << QByteArray("1");
    // A QByteArray is printed as a JSON string of its text.
    QTest::newRow("byte array") << QVariant(QByteArray("bytes")) << QByteArray(R"("bytes")");
    QTest::newRow("string list") << QVariant(QStringList{QStringLiteral("x"), QStringLiteral("y")})
                                 << QByteArray(R"(["x","y"])");
    // Lists are converted element by element, so an enumerator inside a list still prints as its
    // number.
    QTest::newRow("variant list") << QVariant(QVariantList{1, QStringLiteral("two"), false,
                                                           QVariant::fromValue(Source::Blue)})
                                  << QByteArray(R"([1,"two",false,7])");
    QTest::newRow("variant map") << QVariant(QVariantMap{{QStringLiteral("k"), QVariant(3)}})
                                 << QByteArray(R"({"k":3})");
    QTest::newRow("url") << QVariant(QUrl(QStringLiteral("http://example.org/a")))
                         << QByteArray(R"("http://example.org/a")");
    // A value with no text or JSON form, such as a QPoint, becomes null rather than failing.
    QTest::newRow("no text form") << QVariant::fromValue(QPoint(1, 2)) << QByteArray("null");
}

void tst_EventPrinter::jsonValues()
{
    QFETCH(QVariant, value);
    QFETCH(QByteArray, json);
    // formatEvent is static, so values can be checked one at a time without a signal behind them.
    const QByteArray line = wendaro::EventPrinter::formatEvent("E", {value});
    QCOMPARE(line, R"({"event":"E","args":[)" + json + "]}");
}

void tst_EventPrinter::noSourceConnectsNothing()
{
    wendaro::EventPrinter printer([](const QByteArray&) {});
    // A null source connects nothing and reports 0.
    QCOMPARE(printer.attach(nullptr), 0);
}

void tst_EventPrinter::printerGoneDisconnects()
{
    Source source;
    QList<QByteArray> lines;
    {
        wendaro::EventPrinter printer([&lines](const QByteArray& l) { lines.append(l); });
        // The printer connects the object's signals so that they end with the printer's own
        // lifetime.
        printer.attach(&source);
        emit source.Done();
    }
    // Once the printer is destroyed its connections are gone, so the lambda that refers to the
    // list is never called again.
    emit source.Done(); // no printer: nothing, and no crash
    QCOMPARE(lines.size(), 1);
}

QTEST_GUILESS_MAIN(tst_EventPrinter)
#include "tst_eventprinter.moc"
