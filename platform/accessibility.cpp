#include "accessibility.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QLabel>
#include <QString>
#include <QWidget>

namespace platform {

namespace {

AccessibilityListener& listener()
{
    static AccessibilityListener l;
    return l;
}

const char* const kAlertWindow = "accessibleAlertWindow";

QAccessibleInterface* alertWindowAccessible(const QString&, QObject* object)
{
    auto* w = qobject_cast<QWidget*>(object);
    if (w && w->isWindow() && w->property(kAlertWindow).toBool())
        return new QAccessibleWidget(w, QAccessible::AlertMessage);
    return nullptr;
}

} // namespace

void notifyAccessibility(QAccessibleEvent* event)
{
    if (listener())
        listener()(event);
    QAccessible::updateAccessibility(event);
}

void announceValueChange(QObject* object, const QString& text)
{
    QAccessibleValueChangeEvent event(object, text);
    notifyAccessibility(&event);
}

void showStatus(QLabel* label, const QString& text)
{
    if (!label || label->text() == text)
        return;
    label->setText(text);
    announceValueChange(label, text);
}

void makeAlertWindow(QWidget* window)
{
    static const bool installed = [] {
        QAccessible::installFactory(alertWindowAccessible);
        return true;
    }();
    (void)installed;
    window->setProperty(kAlertWindow, true);
}

void announceAlert(QWidget* window)
{
    QAccessibleEvent alert(window, QAccessible::Alert);
    notifyAccessibility(&alert);
}

void setAccessibilityListener(AccessibilityListener l)
{
    listener() = std::move(l);
}

} // namespace platform
