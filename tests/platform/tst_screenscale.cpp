// Labels placed in twips keep their text whole at any display scale, and
// pictures are drawn with the screen's device pixels. Run at 100 % and with
// QT_SCALE_FACTOR=2 (see CMakeLists.txt).

#include "platform/screenscale.h"

#include <QApplication>
#include <QFile>
#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QLabel>
#include <QStyle>
#include <QTemporaryDir>
#include <QTest>

#include <cstdlib>

class TestScreenScale : public QObject
{
    Q_OBJECT
private slots:
    void labelGrowsFromItsAlignedEdge_data();
    void labelGrowsFromItsAlignedEdge();
    void labelInALayoutAsksForTheWidth();
    void picturesHaveTheScreensPixels();
};

void TestScreenScale::labelGrowsFromItsAlignedEdge_data()
{
    QTest::addColumn<int>("alignment");
    QTest::addColumn<int>("width");     // the label's width before
    QTest::addColumn<QString>("stays"); // "left", "right", "centre" or "all"
    // A 20 px label is narrower than the text and must grow; a 400 px label is wide enough to be
    // left as it is.
    const int narrow = 20;
    QTest::newRow("left-aligned grows right") << int(Qt::AlignLeft) << narrow << "left";
    QTest::newRow("right-aligned grows left") << int(Qt::AlignRight) << narrow << "right";
    QTest::newRow("centred grows both ways") << int(Qt::AlignHCenter) << narrow << "centre";
    QTest::newRow("wide enough stays") << int(Qt::AlignLeft) << 400 << "all";
}

void TestScreenScale::labelGrowsFromItsAlignedEdge()
{
    QFETCH(int, alignment);
    QFETCH(int, width);
    QFETCH(QString, stays);
    QWidget window;
    window.resize(600, 100);
    auto* label = new QLabel(QStringLiteral("Go To Web Page"), &window);
    label->setAlignment(Qt::Alignment(alignment) | Qt::AlignVCenter);
    const QRect before(100, 10, width, 20);
    label->setGeometry(before);

    // Should widen the label, keep its top and height, and pick the side to grow from its
    // horizontal alignment.
    platform::fitLabelWidth(label);

    const QRect after = label->geometry();
    QCOMPARE(after.top(), before.top());
    QCOMPARE(after.height(), before.height());
    // Wide enough for the text as any display scale draws it.
    const qreal need = QFontMetricsF(label->font()).horizontalAdvance(label->text());
    QVERIFY2(after.width() >= need, qPrintable(QString::number(after.width())));
    // The width must also reach textWidthAtAnyScale(), the bound the platform code computes for
    // all scales.
    QVERIFY(after.width() >= platform::textWidthAtAnyScale(label->font(), label->text()));
    // A centred label grows by about the same amount on each side, within one pixel of integer
    // rounding; a wide-enough label keeps its whole geometry.
    if (stays == QLatin1String("left"))
        QCOMPARE(after.left(), before.left());
    else if (stays == QLatin1String("right"))
        QCOMPARE(after.right(), before.right());
    else if (stays == QLatin1String("centre"))
        QVERIFY(std::abs(after.center().x() - before.center().x()) <= 1);
    else
        QCOMPARE(after, before);
}

void TestScreenScale::labelInALayoutAsksForTheWidth()
{
    QWidget window;
    auto* layout = new QHBoxLayout(&window);
    auto* label = new QLabel(QStringLiteral("Server IP Address :"), &window);
    // Inside a layout the layout sets the geometry, so the fitted width is checked as the label's
    // minimum width instead.
    layout->addWidget(label);
    label->resize(10, 20);
    platform::fitLabelWidth(label);
    QVERIFY(label->minimumWidth() >= platform::textWidthAtAnyScale(label->font(), label->text()));
}

void TestScreenScale::picturesHaveTheScreensPixels()
{
    // 1 at 100 % and 2 when run with QT_SCALE_FACTOR=2.
    const qreal scale = qApp->devicePixelRatio();
    QCOMPARE(platform::pictureScale(), scale);

    // At scale 2 this 16 x 10 pixmap holds 32 x 20 device pixels but still reports a 16 x 10
    // logical size.
    const QPixmap drawn = platform::screenPixmap(QSize(16, 10));
    QCOMPARE(drawn.devicePixelRatio(), scale);
    QCOMPARE(drawn.deviceIndependentSize(), QSizeF(16, 10));

    // A message box's picture, from the style or drawn here: never fewer
    // pixels than the screen shows.
    for (auto which : {platform::MessageIcon::Information, platform::MessageIcon::Warning}) {
        // The +1 lets a style icon come out one pixel short of 32 times the scale; its logical
        // width must never exceed the 32 asked for.
        const QPixmap icon = platform::messageIcon(which, 32, QApplication::style());
        QVERIFY(!icon.isNull());
        QVERIFY2(icon.width() + 1 >= 32 * scale, qPrintable(QString::number(icon.width())));
        QVERIFY(icon.deviceIndependentSize().width() <= 32);
    }
    // With no style the icon is drawn here at exactly 32 x 32 logical pixels times the scale.
    const QPixmap none = platform::messageIcon(platform::MessageIcon::Warning, 32, nullptr);
    QCOMPARE(none.size(), QSize(32, 32) * scale);

    // A picture file at a size of its own or given.
    QTemporaryDir dir;
    QFile svg(dir.filePath("bar.svg"));
    QVERIFY(svg.open(QIODevice::WriteOnly));
    svg.write("<svg xmlns='http://www.w3.org/2000/svg' width='20' height='10'>"
              "<rect width='20' height='10' fill='navy'/></svg>");
    svg.close();
    // Without a given size the picture takes 20 x 10 from the file; at scale 2 that means 40 x 20
    // device pixels.
    const QPixmap own = platform::screenPicture(svg.fileName());
    QCOMPARE(own.deviceIndependentSize(), QSizeF(20, 10));
    QCOMPARE(own.size(), QSize(20, 10) * scale);
    const QPixmap given = platform::screenPicture(svg.fileName(), QSize(40, 20));
    QCOMPARE(given.deviceIndependentSize(), QSizeF(40, 20));
    QCOMPARE(given.size(), QSize(40, 20) * scale);
    // A file that does not exist gives a null pixmap.
    QVERIFY(platform::screenPicture(dir.filePath("none.svg")).isNull());
}

QTEST_MAIN(TestScreenScale)
#include "tst_screenscale.moc"
