// The three-pane status bar NolStatBar.

#include "components/statbar/nolstatbar.h"

#include "platform/twips.h"

#include <QApplication>
#include <QLabel>
#include <QTest>

class TestNolStatBar : public QObject
{
    Q_OBJECT
private slots:
    void startsEmpty();
    void panesAreSeparate_data();
    void panesAreSeparate();
    void panesOutsideTheBarAreIgnored();
    void pictureShowsAndGoes();
    void textIsPlain();
    void longTextIsCutToItsPane();
};

// A new bar has empty panes 1 to 3, each with a text label and a hidden picture label found by
// object name, and a height of kHeightTwips turned into pixels.
void TestNolStatBar::startsEmpty()
{
    NolStatBar bar;
    for (int i = 1; i <= 3; ++i) {
        QVERIFY(bar.PaneText(i).isEmpty());
        QVERIFY(bar.PanePicture(i).isNull());
        auto* lbl = bar.findChild<QLabel*>(QStringLiteral("lbl%1").arg(i));
        auto* pic = bar.findChild<QLabel*>(QStringLiteral("pic%1").arg(i));
        QVERIFY(lbl);
        QVERIFY(pic);
        QVERIFY(pic->isHidden());
    }
    QCOMPARE(bar.sizeHint().height(), platform::twipsToPixels(NolStatBar::kHeightTwips));
}

void TestNolStatBar::panesAreSeparate_data()
{
    QTest::addColumn<int>("pane");
    QTest::newRow("1") << 1;
    QTest::newRow("2") << 2;
    QTest::newRow("3") << 3;
}

void TestNolStatBar::panesAreSeparate()
{
    QFETCH(int, pane);
    NolStatBar bar;
    QPixmap red(16, 16);
    red.fill(Qt::red);
    // Setting one pane's text and picture must leave the other two panes empty.
    bar.PaneText(pane, QStringLiteral("Broadcast ID #: 42"));
    bar.PanePicture(pane, red);

    for (int i = 1; i <= 3; ++i) {
        QCOMPARE(bar.PaneText(i), i == pane ? QStringLiteral("Broadcast ID #: 42") : QString());
        QCOMPARE(bar.PanePicture(i).isNull(), i != pane);
    }
    // The named accessors reach the same panes.
    const QString texts[] = {bar.PaneText1(), bar.PaneText2(), bar.PaneText3()};
    QCOMPARE(texts[pane - 1], QStringLiteral("Broadcast ID #: 42"));
    const QPixmap pictures[] = {bar.PanePicture1(), bar.PanePicture2(), bar.PanePicture3()};
    QCOMPARE(pictures[pane - 1].toImage(), red.toImage());
}

// Panes 0, 4 and -1 lie outside 1 to 3: setting them changes nothing, and reading them gives an
// empty text or a null picture.
void TestNolStatBar::panesOutsideTheBarAreIgnored()
{
    NolStatBar bar;
    bar.PaneText(0, QStringLiteral("x"));
    bar.PaneText(4, QStringLiteral("x"));
    QPixmap px(8, 8);
    px.fill(Qt::blue);
    bar.PanePicture(-1, px);
    QVERIFY(bar.PaneText(0).isEmpty());
    QVERIFY(bar.PaneText(4).isEmpty());
    QVERIFY(bar.PanePicture(-1).isNull());
    for (int i = 1; i <= 3; ++i) {
        QVERIFY(bar.PaneText(i).isEmpty());
        QVERIFY(bar.PanePicture(i).isNull());
    }
}

void TestNolStatBar::pictureShowsAndGoes()
{
    NolStatBar bar;
    bar.resize(400, 20);
    // The bar is shown so that isVisible tells whether the picture label is showing; a null pixmap
    // hides it again.
    bar.show();
    auto* pic = bar.findChild<QLabel*>(QStringLiteral("pic3"));
    QPixmap px(16, 16);
    px.fill(Qt::green);
    bar.PanePicture3(px);
    QVERIFY(pic->isVisible());
    bar.PanePicture3(QPixmap());
    QVERIFY(!pic->isVisible());
    QVERIFY(bar.PanePicture3().isNull());
}

void TestNolStatBar::textIsPlain()
{
    NolStatBar bar;
    bar.resize(900, 20);
    bar.show();
    // The text looks like markup; the label must show it as plain characters, and the tip holds it
    // HTML-escaped so it reads the same there.
    const QString text = QStringLiteral("<b>ID</b> &amp; <img src=x>");
    bar.PaneText1(text);
    auto* lbl = bar.findChild<QLabel*>(QStringLiteral("lbl1"));
    QCOMPARE(lbl->textFormat(), Qt::PlainText);
    QCOMPARE(bar.PaneText1(), text);
    QCOMPARE(bar.shownText(1), text);
    // The tip shows the same characters, not their markup.
    QVERIFY(lbl->toolTip().contains(text.toHtmlEscaped()));
}

void TestNolStatBar::longTextIsCutToItsPane()
{
    NolStatBar bar;
    bar.resize(300, 20);
    bar.show();
    // The bar must be on screen and laid out before the elided text and the pane widths can be
    // checked.
    QVERIFY(QTest::qWaitForWindowExposed(&bar));
    const QString text = QString(200, QLatin1Char('W'));
    bar.PaneText2(text);
    QCOMPARE(bar.PaneText2(), text);
    // PaneText2 keeps the whole text, while the label shows a shorter one ending in an ellipsis,
    // so 200 W's fit a pane narrower than 120 pixels.
    QVERIFY(bar.shownText(2).size() < text.size());
    QVERIFY(bar.shownText(2).endsWith(QChar(0x2026)));
    QCOMPARE(bar.width(), 300); // the text did not widen the bar
    QVERIFY(bar.findChild<QWidget*>(QStringLiteral("pane2"))->width() < 120);
}

// QTEST_MAIN makes a QApplication here, since the bar and its labels are widgets.
QTEST_MAIN(TestNolStatBar)
#include "tst_nolstatbar.moc"
