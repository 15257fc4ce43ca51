// Every place where a text the server sent becomes something to open, driven
// through the control on fake services: the inbox's e-mail label, the text
// alert's more-information link and e-mail label, the web-page alert's link
// and "Go To Web Page" button, and the registration form's administrator
// address ("SYSEMAIL"). One table of addresses runs against each place: only
// web addresses and one plain mail address are ever opened; a refused one is
// reported in the receiver's message box. The message box ("MSGBOX") shows
// addresses as plain text and opens nothing.

#include "components/grid/nolsgrid.h"
#include "platform/testing/fakeclock.h"
#include "platform/testing/fakeshell.h"
#include "platform/testing/fakesoundplayer.h"
#include "platform/testing/fakesystemnotifier.h"
#include "platform/testing/faketcpsocket.h"
#include "platform/testing/memorysecretstore.h"
#include "platform/testing/memorysettingsstore.h"
#include "receiver/forms/alertslots.h"
#include "receiver/forms/alertwindows.h"
#include "receiver/forms/frmbcast.h"
#include "receiver/forms/frmbcastwebpage.h"
#include "receiver/forms/frmmsgbox.h"
#include "receiver/forms/frmregister.h"
#include "receiver/forms/serverlinks.h"
#include "receiver/inbox/controlbroadcasts.h"
#include "receiver/inbox/inbox.h"
#include "receiver/listerra.h"
#include "receiver/listerraservices.h"
#include "receiver/traybackend.h"

#include <QApplication>
#include <QHash>
#include <QLabel>
#include <QPushButton>
#include <QTest>

#include <functional>
#include <memory>

using listerra::ControlBroadcasts;

namespace {

// A broadcast line of a kind ("ALLTEXT" or "SENDWEB") with a link (field 11)
// and a sender's address (field 8).
QString line(const QString& kind, const QString& link, const QString& email)
{
    return QStringLiteral("NOL_BCAST|7|HIGH|%1|00:00:00:05|Subject|Ann Smith|%3|Body|10|%2|12|13|"
                          "|||")
        .arg(kind, link, email);
}

struct Rig
{
    Rig()
    {
        listerra::ResetAlertSlots();
        listerra::ListerraServices services;
        services.clock = clock;
        services.settings = std::make_shared<platform::testing::MemorySettingsStore>();
        services.secrets = std::make_shared<platform::testing::MemorySecretStore>();
        services.shell = shell;
        services.sound = std::make_shared<platform::testing::FakeSoundPlayer>();
        services.socket = std::make_shared<platform::testing::FakeTcpSocket>(clock.get());
        services.notifier = std::make_shared<platform::testing::FakeSystemNotifier>();
        services.tray = std::make_shared<listerra::RecordingTrayBackend>();
        services.localAddress = [] { return QStringLiteral("10.1.2.3"); };
        host = std::make_unique<QWidget>();
        host->resize(640, 480);
        host->show();
        control = new Listerra(std::move(services), host.get());
        control->resize(640, 480);
        control->show();
        seam = &control->broadcasts();
    }

    ~Rig()
    {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (qobject_cast<listerra::frmRegister*>(w))
                delete w;
        host.reset();
        listerra::CloseAllMessageBoxes();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        listerra::ResetAlertSlots();
    }

    listerra::frmRegister* registerForm() const
    {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* f = qobject_cast<listerra::frmRegister*>(w); f && f->isVisible())
                return f;
        return nullptr;
    }

    std::shared_ptr<platform::testing::FakeClock> clock =
        std::make_shared<platform::testing::FakeClock>();
    std::shared_ptr<platform::testing::FakeShell> shell =
        std::make_shared<platform::testing::FakeShell>();
    std::unique_ptr<QWidget> host;
    Listerra* control = nullptr;
    ControlBroadcasts* seam = nullptr;
};

// A place: puts the server's text where it shows, then clicks it.
using Place = std::function<void(Rig&, const QString& text)>;

void click(QWidget* w)
{
    QVERIFY(w);
    QVERIFY(w->isVisible());
    QTest::mouseClick(w, Qt::LeftButton, {}, QPoint(3, 3));
}

// Places that open a link.
void textAlertLink(Rig& r, const QString& text)
{
    r.control->DoTheDataIn(line(QStringLiteral("ALLTEXT"), text, QStringLiteral("a@example.org")));
    listerra::frmBCast* w = r.seam->alerts()->textWindow(1);
    QVERIFY(w);
    // The link line shows only with a link; click it as the user would, or
    // run its handler when the text left it hidden (a blank link).
    if (w->lblBCastHLink()->isVisible())
        click(w->lblBCastHLink());
    else
        w->lblBCastHLink_Click();
}

void webAlertLink(Rig& r, const QString& text)
{
    r.control->DoTheDataIn(line(QStringLiteral("SENDWEB"), text, QStringLiteral("a@example.org")));
    listerra::frmBCastWebPage* w = r.seam->alerts()->webWindow(1);
    QVERIFY(w);
    click(w->lblBCastHLink());
}

void webAlertButton(Rig& r, const QString& text)
{
    r.control->DoTheDataIn(line(QStringLiteral("SENDWEB"), text, QStringLiteral("a@example.org")));
    listerra::frmBCastWebPage* w = r.seam->alerts()->webWindow(1);
    QVERIFY(w);
    QVERIFY(w->btnGoToPage());
    QTest::mouseClick(w->btnGoToPage(), Qt::LeftButton);
}

// Places that open a mail address.
void inboxEmail(Rig& r, const QString& text)
{
    r.control->DoTheDataIn(line(QStringLiteral("TEXT"), QString(), text));
    click(r.seam->inbox()->lblEmail());
}

void textAlertEmail(Rig& r, const QString& text)
{
    r.control->DoTheDataIn(line(QStringLiteral("TEXT"), QString(), text));
    listerra::frmBCast* w = r.seam->alerts()->textWindow(1);
    QVERIFY(w);
    click(w->EmailBox());
}

void registerFormAdmin(Rig& r, const QString& text)
{
    r.control->ShowRegisterForm();
    QVERIFY(r.registerForm());
    r.control->DoTheDataIn(QStringLiteral("SYSEMAIL|") + text + QStringLiteral("|||"));
    QCOMPARE(r.registerForm()->lblAdminEmail()->text(), text);
    // The label lies in the form's refusal frame; the click reaches it all the same.
    QTest::mouseClick(r.registerForm()->lblAdminEmail(), Qt::LeftButton, {}, QPoint(3, 3));
}

// The place of each data row, by the row's name.
QHash<QString, Place>& places()
{
    static QHash<QString, Place> table;
    return table;
}

} // namespace

class TestServerLinks : public QObject
{
    Q_OBJECT
private slots:
    void serverTextsOpenOnlyCheckedAddresses_data();
    void serverTextsOpenOnlyCheckedAddresses();
    void messageBoxShowsAddressesAsText_data();
    void messageBoxShowsAddressesAsText();
};

void TestServerLinks::serverTextsOpenOnlyCheckedAddresses_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("opened"); // empty: refused

    struct Case
    {
        const char* name;
        const char* text;
        const char* opened;
    };
    const QList<std::pair<const char*, Place>> linkPlaces = {
        {"text alert link", textAlertLink},
        {"web alert link", webAlertLink},
        {"web alert button", webAlertButton},
    };
    const Case links[] = {
        {"https", "https://intranet.example.org/more", "https://intranet.example.org/more"},
        {"http with query", "http://example.org/a?b=1#c", "http://example.org/a?b=1#c"},
        {"upper-case scheme", "HTTPS://EXAMPLE.ORG/", "HTTPS://EXAMPLE.ORG/"},
        {"mail link", "mailto:ann@example.org", "mailto:ann@example.org"},
        {"file", "file:///etc/passwd", ""},
        {"FILE", "FILE:///etc/passwd", ""},
        {"mail link with attachment", "mailto:a@b.example?attach=/etc/passwd", ""},
        {"mail link, two recipients", "mailto:a@example.org,b@example.org", ""},
        {"javascript", "javascript:alert(1)", ""},
        {"smb", "smb://server/share", ""},
        {"absolute path", "/etc/passwd", ""},
        {"no host", "http:///nohost", ""},
        {"empty", "", ""},
    };
    const QList<std::pair<const char*, Place>> mailPlaces = {
        {"inbox e-mail", inboxEmail},
        {"text alert e-mail", textAlertEmail},
        {"registration form administrator", registerFormAdmin},
    };
    const Case mails[] = {
        {"plain", "ann@example.org", "mailto:ann@example.org"},
        {"plus", "op+help@example.org", "mailto:op+help@example.org"},
        {"attachment", "a@b.example?attach=/etc/passwd", ""},
        {"two recipients", "a@example.org,b@example.org", ""},
        {"a file address", "file:///etc/passwd", ""},
        {"a web address", "http://example.org", ""},
        {"a mail link", "mailto:ann@example.org", ""},
        {"no domain", "ann@", ""},
        {"empty", "", ""},
    };

    // The place goes with the row through a table of its own, by row name.
    places().clear();
    for (const auto& [placeName, place] : linkPlaces)
        for (const Case& c : links) {
            const QString row = QStringLiteral("%1: %2").arg(placeName, c.name);
            places().insert(row, place);
            QTest::newRow(qPrintable(row)) << c.text << c.opened;
        }
    for (const auto& [placeName, place] : mailPlaces)
        for (const Case& c : mails) {
            const QString row = QStringLiteral("%1: %2").arg(placeName, c.name);
            places().insert(row, place);
            QTest::newRow(qPrintable(row)) << c.text << c.opened;
        }
}

void TestServerLinks::serverTextsOpenOnlyCheckedAddresses()
{
    QFETCH(QString, text);
    QFETCH(QString, opened);
    const Place place = places().value(QString::fromUtf8(QTest::currentDataTag()));
    QVERIFY(place);

    Rig rig;
    place(rig, text);
    if (QTest::currentTestFailed())
        return;

    if (!opened.isEmpty()) {
        QCOMPARE(rig.shell->opened, QStringList{opened});
        QVERIFY(!rig.control->messageBoxes().current());
        return;
    }
    // Nothing reached the desktop: not even a refusal of the shell's own
    // wider rule (the guard stops the text first).
    QCOMPARE(rig.shell->opened, QStringList{});
    QCOMPARE(rig.shell->refused, QStringList{});
    // The user is told, in the receiver's message box.
    QVERIFY(rig.control->messageBoxes().current());
    QCOMPARE(rig.control->messageBoxes().flags().MsgBoxTitle, listerra::kAddressNotOpenedTitle);
    QVERIFY(rig.control->messageBoxes().flags().MsgBoxText.contains(
        QStringLiteral("Nothing was opened")));
}

void TestServerLinks::messageBoxShowsAddressesAsText_data()
{
    QTest::addColumn<QString>("text");
    QTest::newRow("file") << "file:///etc/passwd";
    QTest::newRow("web") << "https://intranet.example.org/more";
    QTest::newRow("html link") << "<a href=\"file:///etc/passwd\">read me</a>";
    QTest::newRow("mail link") << "mailto:a@b.example?attach=/etc/passwd";
}

// "MSGBOX": the server's text is shown as it is; clicking it opens nothing.
void TestServerLinks::messageBoxShowsAddressesAsText()
{
    QFETCH(QString, text);
    Rig rig;
    rig.control->DoTheDataIn(QStringLiteral("MSGBOX|Notice|") + text + QStringLiteral("|||"));
    listerra::frmMsgBox* box = rig.control->messageBoxes().current();
    QVERIFY(box);
    QCOMPARE(box->lblMsg()->text(), text);
    QCOMPARE(box->lblMsg()->textFormat(), Qt::PlainText);
    QVERIFY(!box->lblMsg()->openExternalLinks());
    QTest::mouseClick(box->lblMsg(), Qt::LeftButton, {}, QPoint(3, 3));
    QCOMPARE(rig.shell->opened, QStringList{});
    QCOMPARE(rig.shell->refused, QStringList{});
}

QTEST_MAIN(TestServerLinks)
#include "tst_serverlinks.moc"
