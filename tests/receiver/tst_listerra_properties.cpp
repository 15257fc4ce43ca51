// The control's published surface, its properties, the property bag and the
// end of the control.

#include "listerrarig.h"

#include "components/grid/nolsgrid.h"
#include "platform/tcpsocket.h"
#include "receiver/forms/alertwindows.h"
#include "receiver/forms/registrationcontroller.h"
#include "receiver/inbox/controlbroadcasts.h"
#include "receiver/inbox/inbox.h"
#include "receiver/propertybag.h"

#include <QDir>
#include <QFile>
#include <QLabel>
#include <QMetaClassInfo>
#include <QMetaEnum>
#include <QMetaMethod>
#include <QMetaProperty>
#include <QTemporaryDir>
#include <QTest>

using rig::Rig;

// Data-driven checks of the control's meta-object surface come first, then property behaviour, bag
// persistence, creation and teardown. Each test slot builds its own Rig, so no control state
// carries from one slot to the next.
class TestListerraProperties : public QObject
{
    Q_OBJECT

private:
    // Looks up a class-info entry on the control's static meta-object by key. An absent key gives
    // a null QString instead of an out-of-range index, so a missing entry fails as a readable
    // string mismatch.
    static QString classInfo(const char* name)
    {
        const QMetaObject& mo = Listerra::staticMetaObject;
        const int i = mo.indexOfClassInfo(name);
        return i < 0 ? QString() : QString::fromLatin1(mo.classInfo(i).value());
    }

private slots:
    // ---- Published surface ------------------------------------------------

    void typeLibrary()
    {
        // Pins the class name and four class-info entries that identify the published interface.
        // Renaming the class or editing any of these entries in the header fails this test.
        QCOMPARE(QString::fromLatin1(Listerra::staticMetaObject.className()),
                 QStringLiteral("Listerra"));
        QCOMPARE(classInfo("TypeLibrary"), QStringLiteral("NolvarReceiveOnly"));
        QCOMPARE(classInfo("HelpString"),
                 QStringLiteral("Nolvar Listerra 1-Way Broadcast Receiver Control"));
        QCOMPARE(classInfo("DefaultInterface"), QStringLiteral("_Listerra"));
        QCOMPARE(classInfo("EventSource"), QStringLiteral("__Listerra"));
    }

    // Each row names an enumerator and lists its keys in value order. The list position doubles as
    // the numeric value, so Presence key "OFFLINE" at position 2 means Presence value 2.
    void enumerations_data()
    {
        QTest::addColumn<QString>("enumName");
        QTest::addColumn<QStringList>("members");
        QTest::newRow("Presence") << "Presence" << QStringList{"Logging", "Online", "OFFLINE"};
        QTest::newRow("Style") << "Style" << QStringList{"WithGrid", "NoGrid"};
        // Keys are compared case-exactly: Gender's second key is the lower-case "f", and
        // Presence's third is the upper-case "OFFLINE".
        QTest::newRow("Gender") << "Gender" << QStringList{"M", "f"};
        QTest::newRow("NolOutcome") << "NolOutcome" << QStringList{"Nol_Success", "Nol_Fail"};
        QTest::newRow("NolRegisterReason")
            << "NolRegisterReason"
            << QStringList{"Nol_Unknown_Error_For_Register", "Nol_OK_For_Register",
                           "Nol_Cant_Register_Because_EmailAddress_Exists_And_The_Password_"
                           "Incorrect_For_Register",
                           "Nol_No_Group_Associations", "Nol_Not_Vaild_EmailAddress_For_Register"};
        QTest::newRow("NolLogOnReason")
            << "NolLogOnReason"
            << QStringList{"Nol_Cant_Logon_Your_Password_Incorrect_For_LogOn",
                           "Nol_Cant_Logon_Must_Register_First_For_LogOn",
                           "Nol_Unknown_Error_For_LogOn", "Nol_OK_For_LogOn"};
        QTest::newRow("NolSendNolStringsReason")
            << "NolSendNolStringsReason"
            << QStringList{"Nol_Unknown_Error_For_Nol", "Nol_OK_For_Nol",
                           "Nol_Cannot_Resolve_Buddy_IPAddress"};
    }

    // Finds the enumerator by name and checks that its key count equals the list length. It then
    // maps each value from 0 to n-1 back to its key, so an enumerator with gaps, reordered keys or
    // extra keys fails either the count or one of the per-value compares.
    void enumerations()
    {
        QFETCH(QString, enumName);
        QFETCH(QStringList, members);
        const QMetaObject& mo = Listerra::staticMetaObject;
        const int index = mo.indexOfEnumerator(enumName.toLatin1().constData());
        QVERIFY2(index >= 0, qPrintable(enumName));
        const QMetaEnum e = mo.enumerator(index);
        QCOMPARE(e.keyCount(), members.size());
        // valueToKey returns null for a value with no key; that converts to an empty string, so a
        // gap in the values shows up as a mismatch at that position.
        for (int value = 0; value < members.size(); ++value)
            QCOMPARE(QString::fromLatin1(e.valueToKey(value)), members.at(value));
    }

    // Rows give each property's name, the type name moc records for it and whether it is run-time
    // only. designModeRefusesRunTimeOnly reuses these rows, so adding a property here also tests
    // its design-mode handling.
    void properties_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("typeName");
        QTest::addColumn<bool>("runTimeOnly");
        QTest::newRow("NolServerIPAddress") << "NolServerIPAddress"
                                            << "QString" << false;
        QTest::newRow("MyEmailAddress") << "MyEmailAddress"
                                        << "QString" << true;
        QTest::newRow("MyIPAddress") << "MyIPAddress"
                                     << "QString" << true;
        QTest::newRow("MyNickName") << "MyNickName"
                                    << "QString" << true;
        QTest::newRow("MyPassword") << "MyPassword"
                                    << "QString" << true;
        QTest::newRow("MyDaemonPort") << "MyDaemonPort"
                                      << "QString" << true;
        QTest::newRow("Registered") << "Registered"
                                    << "bool" << true;
        QTest::newRow("AppPath") << "AppPath"
                                 << "QString" << false;
        QTest::newRow("SoundFile") << "SoundFile"
                                   << "QString" << false;
        // Enum-typed properties report their class-qualified type name, so these rows only match
        // while Style and Presence are declared inside Listerra.
        QTest::newRow("DisplayStyle") << "DisplayStyle"
                                      << "Listerra::Style" << false;
        QTest::newRow("MyFirstName") << "MyFirstName"
                                     << "QString" << false;
        QTest::newRow("MyLastName") << "MyLastName"
                                    << "QString" << false;
        QTest::newRow("State") << "State"
                               << "Listerra::Presence" << false;
        QTest::newRow("SysOpEmailAddress") << "SysOpEmailAddress"
                                           << "QString" << true;
        QTest::newRow("UseTLS") << "UseTLS"
                                << "bool" << false;
    }

    // Every listed property must be both readable and writable. Designability must be the exact
    // inverse of the run-time-only column.
    void properties()
    {
        QFETCH(QString, name);
        QFETCH(QString, typeName);
        QFETCH(bool, runTimeOnly);
        const QMetaObject& mo = Listerra::staticMetaObject;
        const int index = mo.indexOfProperty(name.toLatin1().constData());
        QVERIFY2(index >= 0, qPrintable(name));
        const QMetaProperty p = mo.property(index);
        QCOMPARE(QString::fromLatin1(p.typeName()), typeName);
        QVERIFY(p.isReadable());
        QVERIFY(p.isWritable());
        // Run-time-only properties are hidden from a property browser.
        QCOMPARE(p.isDesignable(), !runTimeOnly);
    }

    // Signatures are written in normalized form (no spaces, qualified enum types) because
    // indexOfSignal is given them unchanged.
    void events_data()
    {
        QTest::addColumn<QString>("signature");
        QTest::newRow("RegisterError") << "RegisterError(QString)";
        QTest::newRow("RcvdRegisterResponse")
            << "RcvdRegisterResponse(Listerra::NolOutcome,Listerra::NolRegisterReason)";
        QTest::newRow("LogOnError") << "LogOnError(QString)";
        QTest::newRow("RcvdLogonResponse")
            << "RcvdLogonResponse(Listerra::NolOutcome,Listerra::NolLogOnReason)";
        QTest::newRow("RcvdBCast") << "RcvdBCast()";
        QTest::newRow("StateChanged") << "StateChanged(Listerra::Presence)";
        QTest::newRow("ShutMeDown") << "ShutMeDown()";
        QTest::newRow("SetMeForeGround") << "SetMeForeGround()";
        QTest::newRow("RcvdBuddyMSG") << "RcvdBuddyMSG(QString,QString,QString,QString,QString)";
    }

    // Each row must resolve to a signal, not to a slot or a plain method. Its bare name, which is
    // the text before the first parenthesis ("RcvdBCast" from "RcvdBCast()"), must also appear in
    // the comma-separated Events class info.
    void events()
    {
        QFETCH(QString, signature);
        const QMetaObject& mo = Listerra::staticMetaObject;
        const int index = mo.indexOfSignal(signature.toLatin1().constData());
        QVERIFY2(index >= 0, qPrintable(signature));
        QCOMPARE(mo.method(index).methodType(), QMetaMethod::Signal);
        // The "Events" class info lists the events in interface order.
        const QStringList events = classInfo("Events").split(u',');
        QVERIFY(events.contains(signature.section(u'(', 0, 0)));
    }

    // Fixes the exact order of the Events class-info list. It also fixes RcvdBuddyMSG's declared
    // parameter names, which come from the signal declaration, so renaming a parameter in the
    // header fails here.
    void eventOrder()
    {
        QCOMPARE(classInfo("Events").split(u','),
                 (QStringList{"RegisterError", "RcvdRegisterResponse", "LogOnError",
                              "RcvdLogonResponse", "RcvdBCast", "StateChanged", "ShutMeDown",
                              "SetMeForeGround", "RcvdBuddyMSG"}));
        QCOMPARE(QMetaMethod::fromSignal(&Listerra::RcvdBuddyMSG).parameterNames(),
                 (QList<QByteArray>{"MessageText", "FromEmailAddress", "FromNickName", "FromDate",
                                    "FromTime"}));
    }

    // Both forms of DisplayBCast, SortGrid and RegisterMe are listed as separate rows, so each
    // argument count must resolve to its own invokable entry with the given return type.
    void methods_data()
    {
        QTest::addColumn<QString>("signature");
        QTest::addColumn<QString>("returnType");
        const QList<std::pair<const char*, const char*>> methods = {
            {"AddBCastToGrid(QString)", "void"},
            {"DisplayBCast(QString,bool)", "void"},
            {"DisplayBCast(QString)", "void"},
            {"FormatTimeSinceIssue(int)", "QString"},
            {"LogOn()", "void"},
            {"GoNolCOM()", "void"},
            {"NextcBCast()", "short"},
            {"NextcWebBCast()", "short"},
            {"RedrawInBox()", "void"},
            {"RegisterMe(QString,QString,QString,QString,QString)", "bool"},
            {"RegisterMe(QString,QString,QString,QString,QString,QString,QString,QString,"
             "QString,QString,QString,Gender,QString,QString,QString)",
             "bool"},
            {"SendToServerTCP(QString)", "bool"},
            {"ConnectToServer()", "bool"},
            {"ShowPrevBCasts()", "void"},
            {"ShowRegisterForm()", "void"},
            {"StopNol()", "void"},
            {"DoTheDataIn(QString)", "void"},
            {"DeleteBCastMessage(QString)", "void"},
            {"SortGrid(int,bool)", "void"},
            {"SortGrid(int)", "void"},
            {"NolToURL(QString)", "void"},
            {"PlaySound()", "void"},
            {"TrayClick(bool)", "void"},
            {"DeleteSelectedBCast()", "QVariant"},
            {"ShutMeDown()", "void"},
            {"ShowPreferencesWindow()", "void"},
            {"ChangedServerCertificate()", "QString"},
            {"TrustChangedServerCertificate()", "bool"},
        };
        // The signature text doubles as the row name, so a failure report names the method that
        // was not found.
        for (const auto& [signature, returnType] : methods)
            QTest::newRow(signature)
                << QString::fromLatin1(signature) << QString::fromLatin1(returnType);
    }

    // The signature is normalized before lookup, so spacing in the table does not matter. The test
    // then checks the return type name and that the method is public.
    void methods()
    {
        QFETCH(QString, signature);
        QFETCH(QString, returnType);
        const QMetaObject& mo = Listerra::staticMetaObject;
        const int index =
            mo.indexOfMethod(QMetaObject::normalizedSignature(signature.toLatin1().constData()));
        QVERIFY2(index >= 0, qPrintable(signature));
        QCOMPARE(QString::fromLatin1(mo.method(index).typeName()), returnType);
        QVERIFY(mo.method(index).access() == QMetaMethod::Public);
    }

    void shutMeDownByName()
    {
        // The method and the event are one: invoking the method by name raises
        // the event, and nothing else happens.
        Rig r;
        // The spy counts emissions from both routes. Invoking by name must emit once, and the
        // direct call must emit once more, bringing the count to 2.
        QSignalSpy spy(r.control.get(), &Listerra::ShutMeDown);
        QVERIFY(QMetaObject::invokeMethod(r.control.get(), "ShutMeDown"));
        QCOMPARE(spy.count(), 1);
        r.control->ShutMeDown();
        QCOMPARE(spy.count(), 2);
        // Both the recorded connect attempts and the stateChanged spy must stay empty after the
        // two calls.
        QVERIFY(r.socket->connectAttempts().isEmpty());
        QCOMPARE(r.stateChanged->count(), 0);
    }

    // Published methods and properties are reached through the meta-object system here, the same
    // name-based path a host would use. Each call's visible effect is then checked.
    void invokeByName()
    {
        Rig r;
        // Feeding this line must set SysOpEmailAddress to the value in its second field, as the
        // next compare expects.
        QVERIFY(QMetaObject::invokeMethod(r.control.get(), "DoTheDataIn",
                                          Q_ARG(QString, QStringLiteral("SYSEMAIL|op@x.org|||"))));
        QCOMPARE(r.control->SysOpEmailAddress(), QStringLiteral("op@x.org"));

        // sent starts as true, so reading false afterwards proves the return value was written
        // back through Q_RETURN_ARG.
        bool sent = true;
        QVERIFY(QMetaObject::invokeMethod(r.control.get(), "SendToServerTCP",
                                          Q_RETURN_ARG(bool, sent),
                                          Q_ARG(QString, QStringLiteral("X|||\n"))));
        QVERIFY(!sent); // no local address yet: no route
        QCOMPARE(r.control->LastError(), QStringLiteral("ERR : No Route To Network"));

        // Both form methods must reach the registration object, which records the calls in order.
        QVERIFY(QMetaObject::invokeMethod(r.control.get(), "ShowRegisterForm"));
        QVERIFY(QMetaObject::invokeMethod(r.control.get(), "ShowPreferencesWindow"));
        QCOMPARE(r.registration->calls, (QStringList{"ShowRegisterForm", "ShowPreferencesWindow"}));

        // setProperty returns true only when the property exists and the value is accepted. The
        // enum value is wrapped with QVariant::fromValue so its type matches the Presence
        // property.
        QVERIFY(r.control->setProperty("MyFirstName", QStringLiteral("Ann")));
        QCOMPARE(r.control->property("MyFirstName").toString(), QStringLiteral("Ann"));
        QVERIFY(r.control->setProperty("State", QVariant::fromValue(Listerra::Online)));
        QCOMPARE(r.control->property("State").value<Listerra::Presence>(), Listerra::Online);
    }

    // The shell records the addresses it opens and the ones it refuses. Of the six inputs, only
    // the mailto and https addresses may end up in opened, and the refused list must hold exactly
    // two entries.
    void nolToUrlOpensOnlySafeAddresses()
    {
        Rig r;
        r.control->NolToURL(QStringLiteral("mailto:op@x.org"));
        r.control->NolToURL(QStringLiteral("https://example.org/news"));
        r.control->NolToURL(QStringLiteral("javascript:alert(1)"));
        r.control->NolToURL(QStringLiteral("/usr/bin/xterm"));
        // Addresses reach NolToURL from the server: no file addresses.
        r.control->NolToURL(QStringLiteral("file:///usr/bin/xterm"));
        // The leading space and upper-case scheme must still keep this address out of the opened
        // list.
        r.control->NolToURL(QStringLiteral(" FILE:/etc/passwd"));
        QCOMPARE(r.shell->opened, (QStringList{"mailto:op@x.org", "https://example.org/news"}));
        QCOMPARE(r.shell->refused.size(), 2);
    }

    // ---- Properties -------------------------------------------------------

    void newControlDefaults()
    {
        // Pins a fresh control's values. State is Logging with an empty StateText, the port is
        // "1024", the flags are false and the style is WithGrid. All ten string properties are
        // empty, design mode is off and the property error is 0.
        Rig r;
        Listerra& c = *r.control;
        QCOMPARE(c.State(), Listerra::Logging);
        QCOMPARE(c.StateText(), QString());
        QCOMPARE(c.MyDaemonPort(), QStringLiteral("1024"));
        QCOMPARE(c.Registered(), false);
        QCOMPARE(c.DisplayStyle(), Listerra::WithGrid);
        QCOMPARE(c.UseTLS(), false);
        for (const char* name :
             {"NolServerIPAddress", "MyEmailAddress", "MyIPAddress", "MyNickName", "MyPassword",
              "AppPath", "SoundFile", "MyFirstName", "MyLastName", "SysOpEmailAddress"})
            QVERIFY2(c.property(name).toString().isEmpty(), name);
        QCOMPARE(c.designMode(), false);
        QCOMPARE(c.LastPropertyError(), 0);
    }

    void initPropertiesResets()
    {
        // Every property is first given a non-default value; InitProperties must then restore the
        // same values a fresh control has, including an empty StateText.
        Rig r;
        r.control->setMyEmailAddress(QStringLiteral("a@b.c"));
        r.control->setMyDaemonPort(QStringLiteral("5"));
        r.control->setRegistered(true);
        r.control->setDisplayStyle(Listerra::NoGrid);
        r.control->setState(Listerra::Online);
        r.control->setUseTLS(true);
        r.control->InitProperties();
        QCOMPARE(r.control->MyEmailAddress(), QString());
        QCOMPARE(r.control->MyDaemonPort(), QStringLiteral("1024"));
        QCOMPARE(r.control->Registered(), false);
        QCOMPARE(r.control->DisplayStyle(), Listerra::WithGrid);
        QCOMPARE(r.control->StateText(), QString());
        QCOMPARE(r.control->State(), Listerra::Logging);
        QCOMPARE(r.control->UseTLS(), false);
    }

    void stateReadsTheStoredNumber()
    {
        // State is stored as text. "2" reads back as OFFLINE and an empty string as Logging (value
        // 0). "7" is kept as the raw number 7 even though Presence has only three keys.
        Rig r;
        listerra::MemoryPropertyBag bag;
        bag.write("State", QStringLiteral("2"), QString());
        r.control->ReadProperties(bag);
        QCOMPARE(r.control->State(), Listerra::OFFLINE);
        bag.write("State", QString(), QString());
        r.control->ReadProperties(bag);
        QCOMPARE(r.control->State(), Listerra::Logging);
        bag.write("State", QStringLiteral("7"), QString());
        r.control->ReadProperties(bag);
        QCOMPARE(int(r.control->State()), 7);
    }

    void stateAndTrayPicture()
    {
        // StateText holds the state number as text, so Online gives "1" and Logging gives "0". The
        // tray image count rises only for Online and OFFLINE, each of which sets its own picture.
        Rig r;
        r.control->setState(Listerra::Online);
        QCOMPARE(r.control->StateText(), QStringLiteral("1"));
        QCOMPARE(r.tray->imageCount(), 1);
        QCOMPARE(r.tray->current, listerra::TrayImage::imgOnline);
        QCOMPARE(r.stateChanged->count(), 0); // writing State raises no event

        r.control->setState(Listerra::Logging);
        QCOMPARE(r.control->StateText(), QStringLiteral("0"));
        QCOMPARE(r.tray->imageCount(), 1); // Logging leaves the icon alone
        QCOMPARE(r.tray->current, listerra::TrayImage::imgOnline);

        r.control->setState(Listerra::OFFLINE);
        QCOMPARE(r.tray->imageCount(), 2);
        QCOMPARE(r.tray->current, listerra::TrayImage::imgOffline);
        QCOMPARE(r.stateChanged->count(), 0);
    }

    void propertyChangedNotice()
    {
        // Each setter, and each setProperty call through the meta-object, must emit
        // PropertyChanged once with the property name as its first argument. The six writes must
        // therefore give six names in write order.
        Rig r;
        QSignalSpy spy(r.control.get(), &Listerra::PropertyChanged);
        r.control->setNolServerIPAddress(QStringLiteral("h"));
        r.control->setRegistered(true);
        r.control->setDisplayStyle(Listerra::NoGrid);
        r.control->setState(Listerra::OFFLINE);
        QVERIFY(r.control->setProperty("SysOpEmailAddress", QStringLiteral("x")));
        QVERIFY(r.control->setProperty("UseTLS", true));
        QStringList names;
        for (const auto& args : spy)
            names.append(args.at(0).toString());
        QCOMPARE(names, (QStringList{"NolServerIPAddress", "Registered", "DisplayStyle", "State",
                                     "SysOpEmailAddress", "UseTLS"}));
    }

    // Reuses the property table so that every property goes through one of the two design-mode
    // branches below.
    void designModeRefusesRunTimeOnly_data() { properties_data(); }

    void designModeRefusesRunTimeOnly()
    {
        QFETCH(QString, name);
        QFETCH(QString, typeName);
        QFETCH(bool, runTimeOnly);
        // With design mode on, a write to a run-time-only property must leave the value unchanged
        // and set LastPropertyError to 387. It must also emit PropertyError(387, name) once and
        // emit no change notice. Any other property takes the write with error 0 and exactly one
        // PropertyChanged.
        Rig r;
        Listerra& c = *r.control;
        c.setDesignMode(true);
        QSignalSpy errors(&c, &Listerra::PropertyError);
        QSignalSpy changed(&c, &Listerra::PropertyChanged);

        const QByteArray n = name.toLatin1();
        const QVariant before = c.property(n.constData());
        QVariant value;
        // Picks a value of the property's own type that differs from its new-control default
        // (true, NoGrid, Online or a non-empty string), so an accepted write is visible when the
        // property is read back.
        if (typeName == QLatin1String("bool"))
            value = true;
        else if (typeName == QLatin1String("Listerra::Style"))
            value = QVariant::fromValue(Listerra::NoGrid);
        else if (typeName == QLatin1String("Listerra::Presence"))
            value = QVariant::fromValue(Listerra::Online);
        else
            value = QStringLiteral("new value");
        // The return value of setProperty is not checked; the outcome is read from
        // LastPropertyError, the two spies and the property's value.
        c.setProperty(n.constData(), value);

        if (runTimeOnly) {
            QCOMPARE(c.LastPropertyError(), 387);
            QCOMPARE(errors.count(), 1);
            QCOMPARE(errors.at(0).at(0).toInt(), 387);
            QCOMPARE(errors.at(0).at(1).toString(), name);
            QCOMPARE(changed.count(), 0);
            QCOMPARE(c.property(n.constData()), before);
        } else {
            QCOMPARE(c.LastPropertyError(), 0);
            QCOMPARE(errors.count(), 0);
            QCOMPARE(changed.count(), 1);
            QCOMPARE(c.property(n.constData()), value);
        }
    }

    void designModeExamples()
    {
        // Shows that the next accepted write resets LastPropertyError from 387 back to 0, and that
        // the refused value is not stored.
        Rig r;
        r.control->setDesignMode(true);
        r.control->setMyEmailAddress(QStringLiteral("a@b.c"));
        QCOMPARE(r.control->LastPropertyError(), 387);
        QCOMPARE(r.control->MyEmailAddress(), QString());
        r.control->setMyFirstName(QStringLiteral("Ann"));
        QCOMPARE(r.control->LastPropertyError(), 0);
        QCOMPARE(r.control->MyFirstName(), QStringLiteral("Ann"));
        // Out of design mode the same write goes through.
        r.control->setDesignMode(false);
        r.control->setMyEmailAddress(QStringLiteral("a@b.c"));
        QCOMPARE(r.control->MyEmailAddress(), QStringLiteral("a@b.c"));
    }

    // ---- Property bag -----------------------------------------------------

    void bagLeavesOutDefaults()
    {
        // writeOrder records all fifteen property names in a fixed order, MyPassword included.
        // Only values that differ from defaults end up stored, so the bag holds just DisplayStyle
        // as the int 1. MyDaemonPort, although set explicitly, equals its default "1024" and is
        // left out.
        Rig r;
        r.control->setDisplayStyle(Listerra::NoGrid);
        r.control->setMyDaemonPort(QStringLiteral("1024"));
        listerra::MemoryPropertyBag bag;
        r.control->WriteProperties(bag);
        QVERIFY(bag.contains("DisplayStyle"));
        QCOMPARE(bag.read("DisplayStyle", 0).toInt(), 1);
        QVERIFY(!bag.contains("MyDaemonPort"));
        QVERIFY(!bag.contains("Registered"));
        QVERIFY(!bag.contains("State"));
        QVERIFY(!bag.contains("UseTLS"));
        QCOMPARE(bag.values().size(), 1);
        QCOMPARE(bag.writeOrder(),
                 (QStringList{"NolServerIPAddress", "MyEmailAddress", "MyIPAddress", "MyNickName",
                              "MyPassword", "MyDaemonPort", "Registered", "AppPath", "SoundFile",
                              "DisplayStyle", "MyFirstName", "MyLastName", "State",
                              "SysOpEmailAddress", "UseTLS"}));

        // A fresh control reading this one-entry bag takes NoGrid and falls back to "1024" for the
        // absent port.
        Rig other;
        other.control->ReadProperties(bag);
        QCOMPARE(other.control->DisplayStyle(), Listerra::NoGrid);
        QCOMPARE(other.control->MyDaemonPort(), QStringLiteral("1024"));
    }

    void bagRoundTrip()
    {
        // Every property is set to a non-default value before writing. A second control then reads
        // the bag and must match on every property except MyPassword, which stays empty there.
        Rig r;
        Listerra& c = *r.control;
        c.setNolServerIPAddress(QStringLiteral("nol.example"));
        c.setMyEmailAddress(QStringLiteral("ann@example.org"));
        c.setMyIPAddress(QStringLiteral("10.0.0.7"));
        c.setMyNickName(QStringLiteral("AnnS"));
        c.setMyPassword(QStringLiteral("Secret1"));
        c.setMyDaemonPort(QStringLiteral("2048"));
        c.setRegistered(true);
        c.setAppPath(QStringLiteral("/opt/wendaro/"));
        c.setSoundFile(QStringLiteral("/opt/wendaro/NewsAlert.wav"));
        c.setDisplayStyle(Listerra::NoGrid);
        c.setMyFirstName(QStringLiteral("Ann"));
        // The value contains a pipe, and the round trip must keep it unchanged.
        c.setMyLastName(QStringLiteral("Smith | Jones"));
        c.setState(Listerra::OFFLINE);
        c.setSysOpEmailAddress(QStringLiteral("op@example.org"));
        c.setUseTLS(true);

        listerra::MemoryPropertyBag bag;
        c.WriteProperties(bag);
        // read's second argument is only the default; with the key present the stored value comes
        // back, so typeId shows the stored type. Registered is kept as a bool, DisplayStyle as an
        // int and State as the string "2".
        QCOMPARE(bag.read("Registered", false).typeId(), QMetaType::Bool);
        QCOMPARE(bag.read("UseTLS", false), QVariant(true));
        QCOMPARE(bag.read("DisplayStyle", 0).typeId(), QMetaType::Int);
        QCOMPARE(bag.read("State", QString()), QVariant(QStringLiteral("2")));
        // The password never goes into the bag.
        QVERIFY(!bag.contains("MyPassword"));

        Rig other;
        Listerra& d = *other.control;
        d.ReadProperties(bag);
        for (const char* name :
             {"NolServerIPAddress", "MyEmailAddress", "MyIPAddress", "MyNickName", "MyDaemonPort",
              "Registered", "AppPath", "SoundFile", "DisplayStyle", "MyFirstName", "MyLastName",
              "State", "SysOpEmailAddress", "UseTLS"})
            QCOMPARE(d.property(name), c.property(name));
        QCOMPARE(d.MyPassword(), QString());
        // Restoring sets the values only: no notice, no tray change.
        QCOMPARE(other.tray->imageCount(), 0);
    }

    void bagReadOrderAndDefaults()
    {
        // Each property is read under its own name with the new-control value
        // as default, in the saving order (MyPassword is never read).
        struct RecordingBag : listerra::MemoryPropertyBag
        {
            // Records each name and default before delegating to the normal lookup, so the test
            // sees the call order and the default types. reads is mutable because read is const.
            QVariant read(const QString& name, const QVariant& defaultValue) const override
            {
                reads.append({name, defaultValue});
                return MemoryPropertyBag::read(name, defaultValue);
            }
            mutable QList<QPair<QString, QVariant>> reads;
        };
        Rig r;
        RecordingBag bag;
        r.control->ReadProperties(bag);
        // Defaults must match in type as well as value: DisplayStyle's default is the int 0,
        // State's is an empty QString, and Registered and UseTLS default to bool false.
        const QList<QPair<QString, QVariant>> expected{{"NolServerIPAddress", QString()},
                                                       {"MyEmailAddress", QString()},
                                                       {"MyIPAddress", QString()},
                                                       {"MyNickName", QString()},
                                                       {"MyDaemonPort", QString("1024")},
                                                       {"Registered", false},
                                                       {"AppPath", QString()},
                                                       {"SoundFile", QString()},
                                                       {"DisplayStyle", 0},
                                                       {"MyFirstName", QString()},
                                                       {"MyLastName", QString()},
                                                       {"State", QString()},
                                                       {"SysOpEmailAddress", QString()},
                                                       {"UseTLS", false}};
        QCOMPARE(bag.reads.size(), expected.size());
        for (qsizetype i = 0; i < expected.size(); ++i) {
            QCOMPARE(bag.reads.at(i).first, expected.at(i).first);
            // Comparing typeId separately catches a default that compares equal but has another
            // type, for example the int 0 where a bool false is expected.
            QCOMPARE(bag.reads.at(i).second.typeId(), expected.at(i).second.typeId());
            QCOMPARE(bag.reads.at(i).second, expected.at(i).second);
        }
        // An empty bag gives a new control.
        QCOMPARE(r.control->MyDaemonPort(), QStringLiteral("1024"));
        QCOMPARE(r.control->Registered(), false);
        QCOMPARE(r.control->DisplayStyle(), Listerra::WithGrid);
        QCOMPARE(r.control->State(), Listerra::Logging);
        QCOMPARE(r.control->StateText(), QString());
    }

    void passwordInOldBagIsIgnoredAndRemoved()
    {
        // A MyPassword entry already in the bag is not read into the control. The next
        // WriteProperties drops it from that same bag even after a new password is set, while
        // other entries such as MyFirstName remain.
        Rig r;
        listerra::MemoryPropertyBag bag;
        bag.setValues(
            {{"MyPassword", QStringLiteral("old secret")}, {"MyFirstName", QStringLiteral("Ann")}});
        r.control->ReadProperties(bag);
        QCOMPARE(r.control->MyPassword(), QString());
        QCOMPARE(r.control->MyFirstName(), QStringLiteral("Ann"));
        r.control->setMyPassword(QStringLiteral("new secret"));
        r.control->WriteProperties(bag);
        QVERIFY(!bag.contains("MyPassword"));
        QVERIFY(bag.contains("MyFirstName"));
    }

    void fileBagRoundTrip()
    {
        // Saves into a subdirectory that does not exist yet inside an empty temporary directory,
        // so save must create it. The test then checks the file's permissions and raw bytes and
        // reads it into a second control.
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString path = dir.filePath(QStringLiteral("sub/wendaro.json"));
        {
            Rig r;
            r.control->setDisplayStyle(Listerra::NoGrid);
            r.control->setRegistered(true);
            // Non-ASCII text, embedded quotes and a CR LF pair must all survive the JSON file
            // round trip byte for byte.
            r.control->setMyLastName(QStringLiteral("Ünal \"quoted\"\r\nnext"));
            r.control->setMyPassword(QStringLiteral("pw"));
            r.control->setUseTLS(true);
            listerra::FilePropertyBag bag(path);
            r.control->WriteProperties(bag);
            QVERIFY2(bag.save(), qPrintable(bag.lastError()));
        }
        QFile file(path);
        QVERIFY(file.exists());
        // Masking to the group and other read/write bits and expecting an empty set means only the
        // owner may read or write the file.
        QCOMPARE(file.permissions() & (QFileDevice::ReadGroup | QFileDevice::ReadOther |
                                       QFileDevice::WriteGroup | QFileDevice::WriteOther),
                 QFileDevice::Permissions());
        QVERIFY(file.open(QIODevice::ReadOnly));
        // The raw bytes must not contain "pw" anywhere, which catches the password under any key.
        QVERIFY(!file.readAll().contains("pw"));
        file.close();

        listerra::FilePropertyBag bag(path);
        QVERIFY(bag.load());
        Rig r;
        r.control->ReadProperties(bag);
        QCOMPARE(r.control->DisplayStyle(), Listerra::NoGrid);
        QCOMPARE(r.control->Registered(), true);
        QCOMPARE(r.control->UseTLS(), true);
        QCOMPARE(r.control->MyLastName(), QStringLiteral("Ünal \"quoted\"\r\nnext"));
        QCOMPARE(r.control->MyDaemonPort(), QStringLiteral("1024"));

        // Saving the same values again leaves the defaults out as before.
        r.control->setDisplayStyle(Listerra::WithGrid);
        r.control->WriteProperties(bag);
        QVERIFY(!bag.contains("DisplayStyle"));
    }

    void fileBagMissingOrCorrupt()
    {
        // A missing file counts as a successful load with no values. Unparseable content makes
        // load return false with a non-empty lastError, after which read returns the default it is
        // given.
        QTemporaryDir dir;
        listerra::FilePropertyBag missing(dir.filePath(QStringLiteral("none.json")));
        QVERIFY(missing.load());
        QVERIFY(missing.values().isEmpty());

        const QString path = dir.filePath(QStringLiteral("bad.json"));
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("{ not json");
        file.close();
        listerra::FilePropertyBag corrupt(path);
        QVERIFY(!corrupt.load());
        QVERIFY(!corrupt.lastError().isEmpty());
        QCOMPARE(corrupt.read("DisplayStyle", 0), QVariant(0));
    }

    // ---- Creation and termination -----------------------------------------

    void creationMakesARunningIdleControl()
    {
        // Construction leaves the session running but starts no timer and makes no connection
        // attempt. The six named timers must exist as children, and the logging label must have
        // empty text in Verdana at 9 points.
        Rig r;
        QVERIFY(r.control->session().Running);
        QCOMPARE(r.clock->activeTimerCount(), 0); // no timer runs until GoNolCOM and LogOn
        for (const char* name : {"tmrLogging", "tmrKeepAlive", "PingTimer", "tmrPingTheServerin10s",
                                 "tmrRedirectLogOn", "tmrLogMeBackOn"})
            QVERIFY2(r.child(name), name);
        auto* label = r.child<QLabel>("lblLogging");
        QVERIFY(label);
        QCOMPARE(label->text(), QString());
        QCOMPARE(label->font().family(), QStringLiteral("Verdana"));
        QCOMPARE(label->font().pointSize(), 9);
        QCOMPARE(r.child<QLabel>("imgLogging")->property("picture").toString(), QString());
        QVERIFY(r.socket->connectAttempts().isEmpty());
    }

    void terminationRemovesTrayIcon()
    {
        // startRegistered must leave the tray icon present. Destroying the control through reset
        // must remove the icon, and the last recorded tray call must be a Delete.
        Rig r;
        r.startRegistered();
        QVERIFY(r.tray->present);
        r.control.reset();
        QVERIFY(!r.tray->present);
        QCOMPARE(r.tray->calls.last().kind, listerra::RecordingTrayBackend::Call::Delete);
    }

    // The bar is expected to show for every state except Online.
    void redrawInBox_data()
    {
        QTest::addColumn<int>("state");
        QTest::addColumn<bool>("barShown");
        QTest::newRow("Logging") << int(Listerra::Logging) << true;
        QTest::newRow("Online") << int(Listerra::Online) << false;
        QTest::newRow("OFFLINE") << int(Listerra::OFFLINE) << true;
    }

    void redrawInBox()
    {
        QFETCH(int, state);
        QFETCH(bool, barShown);
        Rig r;
        // The int column is cast back to Presence before it is set. RedrawInBox must then hide
        // picLoggingOn exactly when the bar is not expected.
        r.control->setState(Listerra::Presence(state));
        r.control->RedrawInBox();
        QCOMPARE(r.child<QWidget>("picLoggingOn")->isHidden(), !barShown);
    }

    void defaultServices()
    {
        // defaults() must fill all seven service pointers. A control built with no arguments
        // creates its own registration controller and its own broadcast side. That broadcast side
        // is also its seam, it has inbox, alert and tray parts, and its socket is not connected.
        const listerra::ListerraServices s = listerra::ListerraServices::defaults();
        QVERIFY(s.clock && s.settings && s.secrets && s.shell && s.socket && s.notifier && s.tray);
        // The control builds its own registration and broadcast seam.
        Listerra control;
        QVERIFY(dynamic_cast<listerra::RegistrationController*>(&control.registration()));
        // The session hands broadcasts to the control's own broadcast side.
        QCOMPARE(&control.seam(), static_cast<listerra::BroadcastSeam*>(&control.broadcasts()));
        QVERIFY(control.broadcasts().inbox() && control.broadcasts().alerts() &&
                control.broadcasts().tray());
        QVERIFY(control.services().socket && !control.services().socket->isConnected());
    }

    void broadcastMethodsWorkBesideAHandedInSeam()
    {
        // A seam handed in takes what the session hands over; the control's
        // published inbox and alert methods still work on its own parts.
        Rig r;
        Listerra& c = *r.control;
        QCOMPARE(&c.seam(), static_cast<listerra::BroadcastSeam*>(r.broadcasts));
        // A single broadcast line must add exactly one grid row to the control's own inbox, not to
        // the seam that was handed in.
        c.AddBCastToGrid(QStringLiteral("NOL_BCAST|1|HIGH||||||||||||01/02/26 10:00:00|||\n"));
        QCOMPARE(c.broadcasts().inbox()->grid()->Rows(), 1);
        // For 61 seconds the result must equal the static AlertWindows formatter's output, so the
        // control's method gives the same text for the same input.
        QCOMPARE(c.FormatTimeSinceIssue(61), listerra::AlertWindows::FormatTimeSinceIssue(61));
        // After that one broadcast, both counters must report 1.
        QCOMPARE(c.NextcBCast(), qint16(1));
        QCOMPARE(c.NextcWebBCast(), qint16(1));
        c.SortGrid(1);
        c.ShowPrevBCasts();
        c.DeleteBCastMessage(QString());
        QVERIFY(!c.DeleteSelectedBCast().isValid());
        c.PlaySound();
        c.TrayClick(true);
        // This RegisterMe call must return false. None of the calls above may make a connect
        // attempt or pass anything to the handed-in seam.
        QVERIFY(!c.RegisterMe("a@b.c", "Ann", "Smith", QString(), "pw"));
        QVERIFY(r.socket->connectAttempts().isEmpty());
        QVERIFY(r.broadcasts->received.isEmpty());
    }
};

// QTEST_MAIN creates the application object and runs the private slots as tests. The moc include
// is needed because this Q_OBJECT class is declared in the .cpp file.
QTEST_MAIN(TestListerraProperties)
#include "tst_listerra_properties.moc"
