/*
 * Registers the Listerra control with Qt Designer. Each descriptive method returns a fixed string
 * or icon. createWidget builds a Listerra already switched to design mode. initialize only records
 * that it ran, which isInitialized then reports. domXml supplies the markup for a control newly
 * dropped on a form.
 */
#include "listerradesignerplugin.h"

#include "receiver/listerra.h"

#include <QIcon>

ListerraDesignerPlugin::ListerraDesignerPlugin(QObject* parent) : QObject(parent) {}

QString ListerraDesignerPlugin::name() const
{
    return QStringLiteral("Listerra");
}

QString ListerraDesignerPlugin::group() const
{
    return QStringLiteral("Nolvar");
}

QString ListerraDesignerPlugin::toolTip() const
{
    return QStringLiteral("Nolvar Listerra 1-Way Broadcast Receiver Control");
}

QString ListerraDesignerPlugin::whatsThis() const
{
    return QStringLiteral(
        "The Listerra receiver control: it logs on to a Nolvar server, receives its broadcasts "
        "and shows them in an inbox, in alert windows and on a notification-area icon. The host "
        "calls GoNolCOM and LogOn at run time.");
}

QString ListerraDesignerPlugin::includeFile() const
{
    // The header that code generated from a form includes for the control.
    return QStringLiteral("listerra/listerra.h");
}

QIcon ListerraDesignerPlugin::icon() const
{
    return QIcon(QStringLiteral(":/listerra-designer/listerra.svg"));
}

bool ListerraDesignerPlugin::isContainer() const
{
    return false;
}

QWidget* ListerraDesignerPlugin::createWidget(QWidget* parent)
{
    auto* control = new Listerra(parent);
    control->setDesignMode(true);
    return control;
}

bool ListerraDesignerPlugin::isInitialized() const
{
    return m_initialized;
}

// The form-editor interface is not used; the only effect is setting the flag, so a repeated call
// changes nothing further.
void ListerraDesignerPlugin::initialize(QDesignerFormEditorInterface* /*core*/)
{
    m_initialized = true;
}

QString ListerraDesignerPlugin::domXml() const
{
    // The widget class here must match name(). A new control gets the object name Listerra1 and a
    // 480×320 geometry at the form's origin.
    return QStringLiteral(R"(<ui language="c++">
 <widget class="Listerra" name="Listerra1">
  <property name="geometry">
   <rect><x>0</x><y>0</y><width>480</width><height>320</height></rect>
  </property>
 </widget>
</ui>
)");
}
