// The Designer plugin as Qt Designer meets it: loaded from its file with
// QPluginLoader, in the widget box as "Listerra", making controls in design
// mode.

#include "receiver/listerra.h"

#include <QApplication>
#include <QMetaProperty>
#include <QPluginLoader>
#include <QSignalSpy>
#include <QTest>
#include <QtUiPlugin/QDesignerCustomWidgetCollectionInterface>
#include <QtUiPlugin/QDesignerCustomWidgetInterface>

#ifndef DESIGNER_PLUGIN
#error "DESIGNER_PLUGIN names the plugin under test"
#endif

// initTestCase loads the plugin once and keeps its widget interface for the later tests. Each test
// then makes its own control on a form on its stack.
class tst_DesignerPlugin : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void inTheWidgetBox();
    void makesControlsInDesignMode();
    void runTimeOnlyPropertiesRefuse_data();
    void runTimeOnlyPropertiesRefuse();
    void designTimePropertiesChange_data();
    void designTimePropertiesChange();

private:
    // A control as Designer makes it on a form (the form owns it).
    Listerra* makeControl(QWidget& form) const
    {
        // The cast yields null if the plugin makes some other class, and each caller checks for
        // that.
        return qobject_cast<Listerra*>(m_widget->createWidget(&form));
    }

    // DESIGNER_PLUGIN is the plugin's file name, given at build time; the #error above stops the
    // build without it.
    QPluginLoader m_loader{QStringLiteral(DESIGNER_PLUGIN)};
    // Points at the loader's root instance, which the loader keeps; it is set only once the checks
    // in initTestCase pass.
    QDesignerCustomWidgetInterface* m_widget = nullptr;
};

void tst_DesignerPlugin::initTestCase()
{
    // On failure, the loader's own error text is shown.
    QVERIFY2(m_loader.load(), qPrintable(m_loader.errorString()));
    // Designer accepts a plugin only with this interface ID in its metadata, so it is checked
    // before the instance is made.
    QCOMPARE(m_loader.metaData().value(QStringLiteral("IID")).toString(),
             QStringLiteral("org.qt-project.Qt.QDesignerCustomWidgetInterface"));
    QObject* instance = m_loader.instance();
    QVERIFY(instance);
    // Designer takes either one widget or a collection; this plugin is one.
    QVERIFY(!qobject_cast<QDesignerCustomWidgetCollectionInterface*>(instance));
    m_widget = qobject_cast<QDesignerCustomWidgetInterface*>(instance);
    QVERIFY(m_widget);
}

void tst_DesignerPlugin::cleanupTestCase()
{
    m_widget = nullptr;
    // Left loaded: the control's metatypes stay registered until the end.
}

void tst_DesignerPlugin::inTheWidgetBox()
{
    QCOMPARE(m_widget->name(), QStringLiteral("Listerra"));
    // Designer writes this path into the code generated for forms that use the control.
    QCOMPARE(m_widget->includeFile(), QStringLiteral("listerra/listerra.h"));
    QCOMPARE(m_widget->group(), QStringLiteral("Nolvar"));
    // Not a container, so Designer lets nothing be dropped inside the control.
    QVERIFY(!m_widget->isContainer());
    QVERIFY(!m_widget->toolTip().isEmpty());
    QVERIFY(!m_widget->whatsThis().isEmpty());

    const QIcon icon = m_widget->icon();
    QVERIFY(!icon.isNull());
    // The icon is rendered at 32 x 32, and pixels with alpha above 128 are counted as opaque.
    const QImage picture = icon.pixmap(32, 32).toImage();
    QVERIFY(!picture.isNull());
    // Drawn, not blank: some pixels are opaque and some are not.
    int opaque = 0;
    for (int y = 0; y < picture.height(); ++y)
        for (int x = 0; x < picture.width(); ++x)
            opaque += qAlpha(picture.pixel(x, y)) > 128 ? 1 : 0;
    QVERIFY(opaque > 0);
    // Not every pixel may be opaque, so a filled square fails as well as an empty one.
    QVERIFY(opaque < picture.width() * picture.height());

    // The form Designer drops: a widget of the class the plugin names.
    QVERIFY(m_widget->domXml().contains(QStringLiteral("<widget class=\"Listerra\"")));

    // Nothing before this test calls initialize, so the flag starts false; tests run in the order
    // they are declared.
    QVERIFY(!m_widget->isInitialized());
    m_widget->initialize(nullptr);
    QVERIFY(m_widget->isInitialized());
}

void tst_DesignerPlugin::makesControlsInDesignMode()
{
    QWidget form;
    QWidget* made = m_widget->createWidget(&form);
    QVERIFY(made);
    QCOMPARE(made->parentWidget(), &form);
    auto* control = qobject_cast<Listerra*>(made);
    QVERIFY(control);
    // A control the plugin makes is in design mode.
    QVERIFY(control->designMode());
    // A new control's values.
    QCOMPARE(control->property("MyDaemonPort").toString(), QStringLiteral("1024"));
    QCOMPARE(control->property("State").toInt(), int(Listerra::Logging));
}

// Each of these properties must refuse a write from the form: the value stays, code 387 is
// reported once, and the property is hidden from the editor.
void tst_DesignerPlugin::runTimeOnlyPropertiesRefuse_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QVariant>("value");
    QTest::newRow("MyEmailAddress") << "MyEmailAddress" << QVariant(QStringLiteral("a@b.org"));
    QTest::newRow("MyIPAddress") << "MyIPAddress" << QVariant(QStringLiteral("192.0.2.1"));
    QTest::newRow("MyNickName") << "MyNickName" << QVariant(QStringLiteral("ann"));
    QTest::newRow("MyPassword") << "MyPassword" << QVariant(QStringLiteral("secret"));
    QTest::newRow("MyDaemonPort") << "MyDaemonPort" << QVariant(QStringLiteral("2000"));
    QTest::newRow("Registered") << "Registered" << QVariant(true);
    QTest::newRow("SysOpEmailAddress") << "SysOpEmailAddress" << QVariant(QStringLiteral("s@b"));
}

void tst_DesignerPlugin::runTimeOnlyPropertiesRefuse()
{
    QFETCH(QString, name);
    QFETCH(QVariant, value);
    QWidget form;
    Listerra* control = makeControl(form);
    QVERIFY(control);
    const QByteArray key = name.toLatin1();
    // The value is read before the write so the comparison after it shows the write changed
    // nothing.
    const QVariant before = control->property(key.constData());

    QSignalSpy refused(control, &Listerra::PropertyError);
    QSignalSpy changed(control, &Listerra::PropertyChanged);
    control->setProperty(key.constData(), value);
    QCOMPARE(control->property(key.constData()), before);
    QCOMPARE(control->LastPropertyError(), 387);
    QCOMPARE(refused.size(), 1);
    // PropertyError carries the code first and the property's name second.
    QCOMPARE(refused.at(0).at(0).toInt(), 387);
    QCOMPARE(refused.at(0).at(1).toString(), name);
    QCOMPARE(changed.size(), 0);
    // Hidden from Designer's property editor.
    const QMetaObject* meta = control->metaObject();
    QVERIFY(!meta->property(meta->indexOfProperty(key.constData())).isDesignable());
}

void tst_DesignerPlugin::designTimePropertiesChange_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QVariant>("value");
    QTest::newRow("MyFirstName") << "MyFirstName" << QVariant(QStringLiteral("Ann"));
    QTest::newRow("MyLastName") << "MyLastName" << QVariant(QStringLiteral("Example"));
    QTest::newRow("NolServerIPAddress")
        << "NolServerIPAddress" << QVariant(QStringLiteral("192.0.2.7"));
    QTest::newRow("AppPath") << "AppPath" << QVariant(QStringLiteral("/opt/host/"));
    QTest::newRow("SoundFile") << "SoundFile" << QVariant(QStringLiteral("/opt/host/a.wav"));
    // fromValue keeps the enum type, so the read-back compares equal to it.
    QTest::newRow("DisplayStyle") << "DisplayStyle" << QVariant::fromValue(Listerra::NoGrid);
    QTest::newRow("UseTLS") << "UseTLS" << QVariant(true);
}

void tst_DesignerPlugin::designTimePropertiesChange()
{
    QFETCH(QString, name);
    QFETCH(QVariant, value);
    QWidget form;
    Listerra* control = makeControl(form);
    QVERIFY(control);
    const QByteArray key = name.toLatin1();

    QSignalSpy refused(control, &Listerra::PropertyError);
    QSignalSpy changed(control, &Listerra::PropertyChanged);
    // setProperty returns true when the property exists and takes the value.
    QVERIFY(control->setProperty(key.constData(), value));
    QCOMPARE(control->property(key.constData()), value);
    // An accepted write leaves no error code.
    QCOMPARE(control->LastPropertyError(), 0);
    QCOMPARE(refused.size(), 0);
    QCOMPARE(changed.size(), 1);
    // PropertyChanged carries the name of the property that changed as its first argument.
    QCOMPARE(changed.at(0).at(0).toString(), name);
    const QMetaObject* meta = control->metaObject();
    // These properties are shown in Designer's property editor.
    QVERIFY(meta->property(meta->indexOfProperty(key.constData())).isDesignable());
}

// QTEST_MAIN makes a QApplication, which creating the widgets needs.
QTEST_MAIN(tst_DesignerPlugin)
#include "tst_designerplugin.moc"
