// The group tool's windows as a screen reader reads them: every input,
// button, check box, link and grid of every window has a name, and a tooltip
// that explains more is also its description.

#include "grouptool/mainwindow/frmmain.h"

#include "fakemainservices.h"
#include "fakeprompter.h"

#include "components/groupservice/nolgrouptable.h"
#include "grouptool/common/frmmsgbox.h"
#include "grouptool/common/messageboxes.h"
#include "grouptool/dialogs/frmaddone.h"
#include "grouptool/dialogs/frmhistory.h"
#include "grouptool/dialogs/frmlogon.h"
#include "grouptool/dialogs/frmnewgroup.h"
#include "grouptool/dialogs/frmuploading.h"
#include "platform/accessibility.h"
#include "platform/keyboardlink.h"
#include "platform/testing/accessibletree.h"
#include "platform/testing/displayscale.h"
#include "platform/testing/fakeclock.h"
#include "platform/testing/fakeshell.h"
#include "platform/testing/memorysettingsstore.h"

#include <QAccessible>
#include <QAction>
#include <QApplication>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

using grouptool::frmMain;
using ToolButton = grouptool::frmMain::ToolButton;

namespace {

// The main window on fakes, its log-on dialog open.
struct Rig
{
    // The final argument is a no-op callable handed to the window.
    Rig()
    {
        window = new frmMain({clock, settings, shell, boxes, lock, link, [] {}});
        // The prompter is set before Form_Load so the load already uses the fake one.
        window->setPrompter(prompter);
        window->Form_Load();
    }
    // Deleting through data() is harmless when the window was already destroyed, since the
    // QPointer then gives null.
    ~Rig()
    {
        delete window.data();
        delete other.data();
    }

    // Logs on; the server's totals and one group show the main window.
    void logOn()
    {
        // The log-on dialog is filled in and clicked; the server's replies are then emitted by
        // hand, as the link would emit them.
        window->logOnDialog()->txtRemoteIP()->setText("10.0.0.5");
        window->logOnDialog()->txtLogOnPassword()->setText("quill");
        window->logOnDialog()->btnLogOn_Click();
        emit link.TotalsReceived("1", "0");
        NolGroupTable groups(2);
        groups.appendRecord({"Sales", "0"});
        emit link.GroupReceived("1", groups);
        // Cleared so a test sees only the calls its own steps make.
        link.calls.clear();
    }

    // Returns the window named by a row label, or nullptr for an unknown label; the first four
    // labels need no log-on, and every later one logs on first.
    QWidget* open(const QString& which)
    {
        if (which == QLatin1String("log-on dialog"))
            return window->logOnDialog();
        if (which == QLatin1String("uploading window"))
            return other = new grouptool::frmUploading(clock);
        if (which == QLatin1String("server message box")) {
            auto* box = new grouptool::frmMsgBox(clock);
            box->setMessage("The group Sales was made. Its people are listed in the grid.");
            return other = box;
        }
        if (which == QLatin1String("message box")) {
            // The box is found among the top-level widgets after show() returns; nullptr when none
            // is there.
            grouptool::QtMessageBoxes().show(
                {"Unable to read the people list file.", "Choose another file and try again."},
                "Corralix", grouptool::MessageBoxes::Icon::Exclamation);
            for (QWidget* top : QApplication::topLevelWidgets()) {
                if (auto* box = qobject_cast<QMessageBox*>(top))
                    return other = box;
            }
            return nullptr;
        }
        logOn();
        if (which == QLatin1String("main window"))
            return window;
        if (which == QLatin1String("main window with settings")) {
            window->toolAction(ToolButton::Settings)->trigger();
            // Lets queued work run so the settings view has appeared before the window is checked.
            QCoreApplication::processEvents();
            return window;
        }
        if (which.startsWith(QLatin1String("new-group wizard"))) {
            window->toolAction(ToolButton::NewGroup)->trigger();
            // Lets queued work run so the wizard exists before it is fetched.
            QCoreApplication::processEvents();
            grouptool::frmNewGroup* wizard = window->newGroupWizard();
            if (wizard && which.endsWith(QLatin1String("list read"))) {
                QFile list(files.filePath("people.txt"));
                // An unwritable temporary file gives nullptr, which fails the test's QVERIFY.
                if (!list.open(QIODevice::WriteOnly))
                    return nullptr;
                // Two comma-separated people with CRLF line ends, so the wizard shows a list of
                // two.
                list.write("Ann,Archer,ann@example.org\r\nBo,Berg,bo@example.org\r\n");
                list.close();
                wizard->dropFiles({list.fileName()});
            }
            return wizard;
        }
        if (which == QLatin1String("add-person dialog"))
            return window->openAddOne("Sales");
        if (which == QLatin1String("history window")) {
            // Answers Yes to the first question the history button raises.
            prompter.answers = {true};
            window->btnBCastHistiry()->click();
            QCoreApplication::processEvents();
            return window->historyWindow();
        }
        return nullptr;
    }

    platform::testing::FakeClock clock;
    platform::testing::MemorySettingsStore settings;
    platform::testing::FakeShell shell;
    FakeBoxes boxes;
    FakeLock lock;
    FakeLink link;
    FakePrompter prompter;
    QPointer<frmMain> window;
    // Kept so the destructor deletes it along with the window.
    QPointer<QWidget> other; // a window the main window does not own
    QTemporaryDir files;
};

} // namespace

// Each test makes its own Rig, so every row starts from a fresh window on fresh fakes.
class TestAccessibility : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void everyControlIsNamed_data();
    void everyControlIsNamed();
    void textsFitAndPicturesAreSharp_data();
    void textsFitAndPicturesAreSharp();
    void changedCountsAreAnnounced();

private:
    QTemporaryDir m_data;
};

void TestAccessibility::initTestCase()
{
    QVERIFY(m_data.isValid());
    // Points the XDG data location at a throwaway directory that lives as long as the test object.
    qputenv("XDG_DATA_HOME", QFile::encodeName(m_data.path()));
}

void TestAccessibility::everyControlIsNamed_data()
{
    QTest::addColumn<QString>("window");
    for (const char* w :
         {"log-on dialog", "main window", "main window with settings", "new-group wizard",
          "new-group wizard, list read", "add-person dialog", "history window", "uploading window",
          "server message box", "message box"})
        QTest::newRow(w) << QString::fromLatin1(w);
}

void TestAccessibility::textsFitAndPicturesAreSharp_data()
{
    // The same ten windows as everyControlIsNamed.
    everyControlIsNamed_data();
}

// Run at 100 % and again with QT_SCALE_FACTOR at 1.5 and 2 (see CMakeLists.txt).
void TestAccessibility::textsFitAndPicturesAreSharp()
{
    QFETCH(QString, window);
    Rig rig;
    QPointer<QWidget> w = rig.open(window);
    QVERIFY(w);
    const QStringList problems = platform::testing::shownWindowScaleProblems(w, window);
    QVERIFY2(problems.isEmpty(), qPrintable(problems.join(QStringLiteral("; "))));
}

void TestAccessibility::everyControlIsNamed()
{
    QFETCH(QString, window);
    Rig rig;
    QPointer<QWidget> w = rig.open(window);
    QVERIFY(w);
    // Named controls, and the focus on no link when it opens.
    const QStringList problems = platform::testing::shownWindowProblems(w);
    QVERIFY2(problems.isEmpty(), qPrintable(problems.join(QStringLiteral("; "))));
    // Read as a window of some kind, not as a pane.
    const QAccessible::Role role = QAccessible::queryAccessibleInterface(w)->role();
    // On failure the role is printed in hexadecimal.
    QVERIFY2(role == QAccessible::Window || role == QAccessible::Dialog ||
                 role == QAccessible::AlertMessage,
             qPrintable(QString::number(int(role), 16)));
}

void TestAccessibility::changedCountsAreAnnounced()
{
    Rig rig;
    QStringList told;
    // Records each ValueChanged event as objectName=value, in the order the events arrive.
    platform::setAccessibilityListener([&](QAccessibleEvent* event) {
        if (event->type() == QAccessible::ValueChanged)
            told << event->object()->objectName() + "=" +
                        static_cast<QAccessibleValueChangeEvent*>(event)->value().toString();
    });
    // Clears the listener even when a failed check returns early.
    auto restore = qScopeGuard([] { platform::setAccessibilityListener({}); });
    rig.logOn();
    // Log-on takes both totals from nothing to 1 and 0, so both are announced, groups first.
    QCOMPARE(told, (QStringList{"lblTotalGroups=1", "lblTotalPeople=0"}));
    // Only a change is announced.
    told.clear();
    // The group total stays 1 and only the people total moves to 4, so only that label is
    // announced.
    emit rig.link.TotalsReceived("1", "4");
    QCOMPARE(told, QStringList{"lblTotalPeople=4"});
    QCOMPARE(rig.window->lblTotalPeople()->text(), QString("4"));

    // The new-group wizard's count of the people in the list read.
    told.clear();
    QFile list(m_data.filePath("people.txt"));
    QVERIFY(list.open(QIODevice::WriteOnly));
    list.write("Ann,Archer,ann@example.org\r\nBo,Berg,bo@example.org\r\n");
    list.close();
    QPointer<grouptool::frmNewGroup> wizard = rig.window->openNewGroup();
    QVERIFY(wizard);
    wizard->dropFiles({list.fileName()});
    QCOMPARE(wizard->lblMany()->text(), QString("2"));
    // contains() rather than equality, since the wizard may announce other changes as it reads the
    // list.
    QVERIFY2(told.contains("lblMany=2"), qPrintable(told.join(", ")));
}

QTEST_MAIN(TestAccessibility)
#include "tst_accessibility.moc"
