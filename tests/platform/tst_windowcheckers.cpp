// The window checkers of platform/testing, checked themselves: each window
// below has one deliberate fault, and the checker made for it must name it
// (and the sum of all problems must carry it). A sound window is the
// counterpart: nothing is reported for it, at any scale. Run at 100 %, and
// with QT_SCALE_FACTOR=1.5 and 2 (see CMakeLists.txt).

#include "platform/keyboardlink.h"
#include "platform/testing/accessibletree.h"
#include "platform/testing/displayscale.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPainter>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QSpinBox>
#include <QTableWidget>
#include <QTest>
#include <QVBoxLayout>

#include <functional>
#include <memory>

using namespace platform::testing;

namespace {

// The problems that mention `objectName`.
QStringList about(const QStringList& problems, const QString& objectName)
{
    // This is a plain substring test, so a short key also matches longer names and texts that
    // contain it. cutTextIsReported adds an opening quote to its key to narrow the match.
    QStringList out;
    for (const QString& p : problems)
        if (p.contains(objectName))
            out << p;
    return out;
}

QString shown(const QStringList& problems)
{
    // Puts one problem on each indented line of a failure message, and writes "(nothing)" so the
    // message never comes out blank.
    return problems.isEmpty() ? QStringLiteral("(nothing)") : problems.join(QStringLiteral("\n  "));
}

// A window of named controls in reading order, laid out so that every
// text fits: what a correct window looks like to the checkers.
std::unique_ptr<QWidget> soundWindow()
{
    // Each field has a buddy label with a mnemonic, the check box and buttons carry their own
    // text, and every control has an object name. The Tab chain set below runs row by row, left to
    // right, as the grid reads. The window is returned without being shown.
    auto window = std::make_unique<QWidget>();
    window->setObjectName(QStringLiteral("sound"));
    window->setWindowTitle(QStringLiteral("Sound"));
    auto* grid = new QGridLayout(window.get());
    auto* nameLabel = new QLabel(QStringLiteral("&Name:"));
    auto* name = new QLineEdit;
    name->setObjectName(QStringLiteral("txtName"));
    nameLabel->setBuddy(name);
    auto* mailLabel = new QLabel(QStringLiteral("&E-mail:"));
    auto* mail = new QLineEdit;
    mail->setObjectName(QStringLiteral("txtMail"));
    mailLabel->setBuddy(mail);
    auto* remember = new QCheckBox(QStringLiteral("&Remember me"));
    remember->setObjectName(QStringLiteral("chkRemember"));
    auto* ok = new QPushButton(QStringLiteral("OK"));
    ok->setObjectName(QStringLiteral("btnOK"));
    auto* cancel = new QPushButton(QStringLiteral("Cancel"));
    cancel->setObjectName(QStringLiteral("btnCancel"));
    grid->addWidget(nameLabel, 0, 0);
    grid->addWidget(name, 0, 1);
    grid->addWidget(mailLabel, 1, 0);
    grid->addWidget(mail, 1, 1);
    grid->addWidget(remember, 2, 1);
    grid->addWidget(ok, 3, 0);
    grid->addWidget(cancel, 3, 1);
    QWidget::setTabOrder(name, mail);
    QWidget::setTabOrder(mail, remember);
    QWidget::setTabOrder(remember, ok);
    QWidget::setTabOrder(ok, cancel);
    return window;
}

// A window in a vertical layout holding `bad` (and a named button, so that
// the window is not empty of sound controls).
std::unique_ptr<QWidget> windowWith(QWidget* bad)
{
    // The layout reparents `bad` into the window, which then owns it and deletes it with the
    // returned pointer. The named Close button gives the window a control that passes every check.
    auto window = std::make_unique<QWidget>();
    window->setWindowTitle(QStringLiteral("Faulty"));
    auto* layout = new QVBoxLayout(window.get());
    layout->addWidget(bad);
    auto* close = new QPushButton(QStringLiteral("Close"));
    close->setObjectName(QStringLiteral("btnClose"));
    layout->addWidget(close);
    return window;
}

// A picture of `logical` size drawn with `ratio` device pixels per pixel.
QPixmap picture(int logical, qreal ratio)
{
    // The pixmap holds logical × ratio device pixels, rounded: 16 at 2 gives 32×32, and 16 at 1.5
    // gives 24×24. Setting the ratio afterwards makes it report 16×16 logical pixels. The diagonal
    // line keeps it from being one flat colour.
    QPixmap pixmap(qRound(logical * ratio), qRound(logical * ratio));
    pixmap.fill(Qt::darkBlue);
    {
        QPainter p(&pixmap);
        p.setPen(Qt::white);
        p.drawLine(0, 0, pixmap.width(), pixmap.height());
    }
    pixmap.setDevicePixelRatio(ratio);
    return pixmap;
}

using Maker = std::function<QWidget*()>;

} // namespace

// Registers the factory type so data rows can carry it through QFETCH, and each row then builds
// its widget inside the test function itself.
Q_DECLARE_METATYPE(Maker)

class TestWindowCheckers : public QObject
{
    Q_OBJECT
private slots:
    void soundWindowHasNoProblem();
    void unnamedControlIsReported_data();
    void unnamedControlIsReported();
    void sharedNameIsReported();
    void nameInMarkupIsReported_data();
    void nameInMarkupIsReported();
    void backwardsTabOrderIsReported();
    void focusOnLinkAtOpeningIsReported();
    void cutTextIsReported_data();
    void cutTextIsReported();
    void onePixelPerPixelPictureIsReportedWhenScaled_data();
    void onePixelPerPixelPictureIsReportedWhenScaled();
};

void TestWindowCheckers::soundWindowHasNoProblem()
{
    auto window = soundWindow();
    const QStringList problems = shownWindowProblems(window.get());
    // The sound window must pass both the checks on the shown window and the scale checks, which
    // are labelled "sound" in the report.
    QVERIFY2(problems.isEmpty(), qPrintable(shown(problems)));
    const QStringList scale = shownWindowScaleProblems(window.get(), QStringLiteral("sound"));
    QVERIFY2(scale.isEmpty(), qPrintable(shown(scale)));
}

void TestWindowCheckers::unnamedControlIsReported_data()
{
    QTest::addColumn<Maker>("make");
    // role is the accessible role the report must name. An empty role marks the counterpart row,
    // whose combo box is named by its buddy label and so must not be reported.
    QTest::addColumn<QString>("role");
    QTest::newRow("input") << Maker([] { return new QLineEdit; }) << "EditableText";
    QTest::newRow("button with only an icon") << Maker([] {
        auto* b = new QPushButton;
        b->setIcon(QIcon(picture(16, 1)));
        return b;
    }) << "Button";
    QTest::newRow("check box without text") << Maker([] { return new QCheckBox; }) << "CheckBox";
    QTest::newRow("option box without text")
        << Maker([] { return new QRadioButton; }) << "RadioButton";
    QTest::newRow("combo box") << Maker([] {
        auto* c = new QComboBox;
        c->addItems({QStringLiteral("Sales"), QStringLiteral("Stores")});
        return c;
    }) << "ComboBox";
    QTest::newRow("combo box named by a label") << Maker([] {
        auto* box = new QWidget;
        box->setObjectName(QStringLiteral("boxGroup"));
        auto* layout = new QHBoxLayout(box);
        auto* label = new QLabel(QStringLiteral("&Group:"));
        auto* c = new QComboBox;
        c->setObjectName(QStringLiteral("cboGroup"));
        c->addItems({QStringLiteral("Sales"), QStringLiteral("Stores")});
        label->setBuddy(c);
        layout->addWidget(label);
        layout->addWidget(c);
        return box;
    }) << QString();
    QTest::newRow("spin box") << Maker([] { return new QSpinBox; }) << "SpinBox";
    QTest::newRow("slider") << Maker([] { return new QSlider(Qt::Horizontal); }) << "Slider";
    QTest::newRow("table") << Maker([] { return new QTableWidget(2, 2); }) << "Table";
    QTest::newRow("list") << Maker([] {
        auto* l = new QListWidget;
        l->addItems({QStringLiteral("Ann"), QStringLiteral("Bob")});
        return l;
    }) << "List";
    // An empty label turned into a keyboard link has role Link and nothing to name it by.
    QTest::newRow("link without text") << Maker([] {
        auto* l = new QLabel;
        l->setMinimumSize(40, 20);
        platform::makeKeyboardLink(l, [] {});
        return l;
    }) << "Link";
}

void TestWindowCheckers::unnamedControlIsReported()
{
    QFETCH(Maker, make);
    QFETCH(QString, role);
    QWidget* bad = make();
    // Factories that set no name get "unnamed", which the expected report repeats as "unnamed
    // (Role)". The counterpart row keeps its own "boxGroup" and "cboGroup".
    if (bad->objectName().isEmpty())
        bad->setObjectName(QStringLiteral("unnamed"));
    auto window = windowWith(bad);
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    if (role.isEmpty()) { // the counterpart: named as it should be
        QVERIFY2(unnamedControls(window.get()).isEmpty(),
                 qPrintable(shown(unnamedControls(window.get()))));
        return;
    }

    const QStringList unnamed = unnamedControls(window.get());
    // There must be exactly one unnamed control in the whole window, so the Close button passes.
    // The sum of all problems holds the same control once, ending in " has no name".
    QCOMPARE(unnamed, QStringList{QStringLiteral("unnamed (%1)").arg(role)});
    QCOMPARE(about(accessibilityProblems(window.get()), QStringLiteral("unnamed")),
             QStringList{QStringLiteral("unnamed (%1) has no name").arg(role)});

    // Named, the same control is fine.
    bad->setAccessibleName(QStringLiteral("Something to act on"));
    // An accessible name alone clears the report, without any label or object name being changed.
    QVERIFY2(unnamedControls(window.get()).isEmpty(),
             qPrintable(shown(unnamedControls(window.get()))));
}

void TestWindowCheckers::sharedNameIsReported()
{
    auto window = std::make_unique<QWidget>();
    auto* layout = new QVBoxLayout(window.get());
    // The two push buttons share the text "Delete" and so the same name.
    auto* first = new QPushButton(QStringLiteral("Delete"));
    first->setObjectName(QStringLiteral("btnDeleteGroup"));
    auto* second = new QPushButton(QStringLiteral("Delete"));
    second->setObjectName(QStringLiteral("btnDeletePerson"));
    // A check box may share a button's name: another kind of control.
    auto* other = new QCheckBox(QStringLiteral("Delete"));
    other->setObjectName(QStringLiteral("chkDelete"));
    layout->addWidget(first);
    layout->addWidget(second);
    layout->addWidget(other);
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));

    const QStringList misnamed = misnamedControls(window.get());
    // Both buttons go into one problem that names both object names and the quoted text, and the
    // sum of problems repeats it word for word.
    QCOMPARE(misnamed.size(), 1);
    QVERIFY2(misnamed[0].contains(QStringLiteral("btnDeleteGroup")) &&
                 misnamed[0].contains(QStringLiteral("btnDeletePerson")) &&
                 misnamed[0].contains(QStringLiteral("\"Delete\"")),
             qPrintable(misnamed[0]));
    QVERIFY(!misnamed[0].contains(QStringLiteral("chkDelete")));
    QVERIFY(accessibilityProblems(window.get()).contains(misnamed[0]));

    // Once the second button's text differs, nothing is reported.
    second->setText(QStringLiteral("Delete Person"));
    QVERIFY2(misnamedControls(window.get()).isEmpty(),
             qPrintable(shown(misnamedControls(window.get()))));
}

void TestWindowCheckers::nameInMarkupIsReported_data()
{
    // Three routes by which markup reaches what is read out: a name, a description, and a label's
    // rich text handed on to its buddy.
    QTest::addColumn<Maker>("make");
    QTest::newRow("a name set with tags") << Maker([] {
        auto* b = new QPushButton(QStringLiteral("Save"));
        b->setAccessibleName(QStringLiteral("<b>Save</b> the list"));
        return b;
    });
    QTest::newRow("a description set with tags") << Maker([] {
        auto* b = new QPushButton(QStringLiteral("Save"));
        b->setAccessibleDescription(QStringLiteral("Keeps the list<br>on the server"));
        return b;
    });
    // Qt reads a rich label as plain text, but hands its markup on to the
    // input it names.
    QTest::newRow("an input named by a label with tags") << Maker([] {
        auto* box = new QWidget;
        box->setObjectName(QStringLiteral("boxName"));
        auto* layout = new QHBoxLayout(box);
        auto* label = new QLabel(QStringLiteral("<b>&amp;Name</b>:"));
        label->setObjectName(QStringLiteral("lblName"));
        auto* input = new QLineEdit;
        input->setObjectName(QStringLiteral("marked"));
        label->setBuddy(input);
        layout->addWidget(label);
        layout->addWidget(input);
        return box;
    });
}

void TestWindowCheckers::nameInMarkupIsReported()
{
    QFETCH(Maker, make);
    QWidget* bad = make();
    // The faulty control is named "marked" unless the factory named it; in the third row the input
    // itself is "marked". So in every row the one entry starts with "marked (", and the sum of
    // problems adds " is read out with its markup".
    if (bad->objectName().isEmpty())
        bad->setObjectName(QStringLiteral("marked"));
    auto window = windowWith(bad);
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));

    const QStringList marked = markupInTexts(window.get());
    QCOMPARE(marked.size(), 1);
    QVERIFY2(marked[0].startsWith(QStringLiteral("marked (")), qPrintable(marked[0]));
    QCOMPARE(about(accessibilityProblems(window.get()), QStringLiteral("marked")),
             QStringList{marked[0] + QStringLiteral(" is read out with its markup")});
}

void TestWindowCheckers::backwardsTabOrderIsReported()
{
    // Starts from the sound window, whose Tab order reads correctly, and breaks two links in it.
    auto window = soundWindow();
    auto* name = window->findChild<QLineEdit*>(QStringLiteral("txtName"));
    auto* mail = window->findChild<QLineEdit*>(QStringLiteral("txtMail"));
    auto* ok = window->findChild<QPushButton*>(QStringLiteral("btnOK"));
    auto* cancel = window->findChild<QPushButton*>(QStringLiteral("btnCancel"));
    // Up the window, and right to left on one line.
    QWidget::setTabOrder(mail, name);
    // With txtName now after txtMail, Tab steps from the second row back up to the first. Here
    // btnOK moves after btnCancel, so Tab steps right to left along the last row.
    QWidget::setTabOrder(cancel, ok);
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));

    // Each backward step is reported as "from -> to", and the sum of problems gives it with "Tab
    // order: " in front.
    const QStringList steps = tabOrderAgainstReading(window.get());
    QVERIFY2(steps.contains(QStringLiteral("txtMail -> txtName")), qPrintable(shown(steps)));
    QVERIFY2(steps.contains(QStringLiteral("btnCancel -> btnOK")), qPrintable(shown(steps)));
    QVERIFY(accessibilityProblems(window.get())
                .contains(QStringLiteral("Tab order: txtMail -> txtName")));

    // A Tab stop scrolled out of the window.
    auto* hidden = new QPushButton(QStringLiteral("Far away"), window.get());
    hidden->setObjectName(QStringLiteral("btnFar"));
    // The button is a child of the window but outside its layout, placed 50 pixels beyond the
    // right edge, so it takes Tab focus where it cannot be seen.
    hidden->setGeometry(window->width() + 50, 10, 80, 24);
    hidden->show();
    QVERIFY2(
        tabOrderAgainstReading(window.get()).contains(QStringLiteral("btnFar is out of sight")),
        qPrintable(shown(tabOrderAgainstReading(window.get()))));
}

void TestWindowCheckers::focusOnLinkAtOpeningIsReported()
{
    // The link spans both columns in a new last row and comes after Cancel in the Tab chain, so it
    // breaks no reading order. The focus it takes before the window shows is the only problem
    // left, and the report must be exactly that.
    auto window = soundWindow();
    auto* link = new QLabel(QStringLiteral("Forgotten your password?"));
    link->setObjectName(QStringLiteral("lnkForgotten"));
    platform::makeKeyboardLink(link, [] {});
    static_cast<QGridLayout*>(window->layout())->addWidget(link, 4, 0, 1, 2);
    QWidget::setTabOrder(window->findChild<QWidget*>(QStringLiteral("btnCancel")), link);
    link->setFocus();

    const QStringList problems = shownWindowProblems(window.get());
    QCOMPARE(problems, QStringList{QStringLiteral(
                           "the window opens with the focus on the link lnkForgotten")});
}

void TestWindowCheckers::cutTextIsReported_data()
{
    QTest::addColumn<Maker>("make");
    // Each control gets two thirds of the width its text needs, for example 240 pixels for a text
    // 360 wide, so the text cannot fit. The wrapped label gets twice the text in half the width
    // and one line of height, so its lines overflow downwards.
    const QString text = QStringLiteral("Broadcasts to everyone in the group");
    QTest::newRow("label") << Maker([text] {
        auto* l = new QLabel(text);
        l->setFixedWidth(QFontMetrics(l->font()).horizontalAdvance(text) * 2 / 3);
        return l;
    });
    QTest::newRow("wrapped label, one line high") << Maker([text] {
        auto* l = new QLabel(text + QLatin1Char(' ') + text);
        l->setWordWrap(true);
        const QFontMetrics fm(l->font());
        l->setFixedSize(fm.horizontalAdvance(text) / 2, fm.height());
        return l;
    });
    QTest::newRow("rich label") << Maker([text] {
        auto* l = new QLabel(QStringLiteral("<b>") + text + QStringLiteral("</b>"));
        l->setFixedWidth(QFontMetrics(l->font()).horizontalAdvance(text) * 2 / 3);
        return l;
    });
    QTest::newRow("button") << Maker([text] {
        auto* b = new QPushButton(text);
        b->setFixedWidth(QFontMetrics(b->font()).horizontalAdvance(text) * 2 / 3);
        return b;
    });
    QTest::newRow("check box") << Maker([text] {
        auto* b = new QCheckBox(text);
        b->setFixedWidth(QFontMetrics(b->font()).horizontalAdvance(text) * 2 / 3);
        return b;
    });
}

void TestWindowCheckers::cutTextIsReported()
{
    QFETCH(Maker, make);
    QWidget* bad = make();
    // Every row's control is named "cut", the same word given to the scale check. The report must
    // hold a single problem in all, for this control, starting with `cut: cut "`.
    bad->setObjectName(QStringLiteral("cut"));
    auto window = windowWith(bad);
    const QStringList problems = shownWindowScaleProblems(window.get(), QStringLiteral("cut"));
    QCOMPARE(about(problems, QStringLiteral("cut \"")).size(), 1);
    QVERIFY2(problems.size() == 1, qPrintable(shown(problems)));
    QVERIFY2(problems[0].startsWith(QStringLiteral("cut: cut \"")), qPrintable(problems[0]));

    // Given room, it is whole.
    bad->setMinimumSize(0, 0);
    bad->setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
    bad->setMinimumSize(bad->sizeHint() * 2);
    // The window grows to fit the new minimum before cutTexts checks that nothing is cut any more.
    window->adjustSize();
    QCoreApplication::processEvents(); // the layout's posted requests
    QVERIFY2(cutTexts(window.get()).isEmpty(), qPrintable(shown(cutTexts(window.get()))));
}

void TestWindowCheckers::onePixelPerPixelPictureIsReportedWhenScaled_data()
{
    // The same check runs for a picture shown by a label and for a button's icon.
    QTest::addColumn<bool>("button");
    QTest::newRow("label's picture") << false;
    QTest::newRow("button's icon") << true;
}

void TestWindowCheckers::onePixelPerPixelPictureIsReportedWhenScaled()
{
    QFETCH(bool, button);
    auto window = std::make_unique<QWidget>();
    auto* layout = new QHBoxLayout(window.get());
    // The same picture drawn at 1 and at 2 device pixels per pixel.
    QWidget* widgets[2] = {};
    // QString::arg prints the ratios 1 and 2 without decimals, which gives the names picture1x and
    // picture2x.
    const qreal ratios[2] = {1, 2};
    for (int i = 0; i < 2; ++i) {
        const QPixmap pixmap = picture(16, ratios[i]);
        if (button) {
            auto* b = new QPushButton(QStringLiteral("Go"));
            // The icon size equals the pictures' logical size, so each icon is drawn at 16×16
            // logical pixels.
            b->setIconSize(QSize(16, 16));
            b->setIcon(QIcon(pixmap));
            widgets[i] = b;
        } else {
            auto* l = new QLabel;
            l->setPixmap(pixmap);
            widgets[i] = l;
        }
        widgets[i]->setObjectName(QStringLiteral("picture%1x").arg(ratios[i]));
        layout->addWidget(widgets[i]);
    }
    const QStringList problems = shownWindowScaleProblems(window.get(), QStringLiteral("pictures"));
    const qreal scale = window->devicePixelRatioF();
    // Above 100 % only the 1× picture is reported. It has 16×16 device pixels but covers more on
    // screen, for example 24×24 at 1.5 or 32×32 at 2, while the 2× picture has enough. At 100 %
    // neither is reported.
    if (scale > 1) {
        QVERIFY2(about(problems, QStringLiteral("picture1x has 16.0x16.0 pixels")).size() == 1,
                 qPrintable(shown(problems)));
        QVERIFY2(problems.size() == 1, qPrintable(shown(problems)));
    } else {
        QVERIFY2(problems.isEmpty(), qPrintable(shown(problems)));
    }
    // The 2× picture has enough pixels only up to a scale of 2, and beyond that the expectations
    // above no longer hold.
    QVERIFY2(scale <= 2, "pictures here have two pixels per pixel at most");
}

int main(int argc, char** argv)
{
    // A QApplication is built rather than the guiless one, since every test builds widgets. The
    // application name is set before qExec runs the slots, and qExec's result, non-zero when a
    // test fails, becomes the exit code.
    QApplication app(argc, argv);
    app.setApplicationName(QStringLiteral("tst_windowcheckers"));
    TestWindowCheckers test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_windowcheckers.moc"
