#pragma once

// The Listerra control in Qt Designer's widget box. The widgets it makes are
// in design mode: the run-time-only properties (MyEmailAddress, MyPassword,
// ...) refuse to change and are hidden from the property editor, while the
// others (MyFirstName, AppPath, DisplayStyle, ...) can be set on the form.

#include <QObject>
#include <QtUiPlugin/QDesignerCustomWidgetInterface>

class ListerraDesignerPlugin : public QObject, public QDesignerCustomWidgetInterface
{
    Q_OBJECT
    Q_PLUGIN_METADATA(IID "org.qt-project.Qt.QDesignerCustomWidgetInterface")
    Q_INTERFACES(QDesignerCustomWidgetInterface)

public:
    explicit ListerraDesignerPlugin(QObject* parent = nullptr);

    QString name() const override;
    QString group() const override;
    QString toolTip() const override;
    QString whatsThis() const override;
    QString includeFile() const override;
    QIcon icon() const override;
    bool isContainer() const override;
    QWidget* createWidget(QWidget* parent) override;
    bool isInitialized() const override;
    void initialize(QDesignerFormEditorInterface* core) override;
    QString domXml() const override;

private:
    bool m_initialized = false;
};
