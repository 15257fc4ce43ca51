/*
 * Sends every accessibility event to an optional process-wide listener and then to Qt. It also
 * gives top-level widgets a fixed accessible role. The role is stored as a widget property, and a
 * factory, installed once on the first role given, reads it back when Qt asks for that widget's
 * accessible interface.
 */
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
    // A function-local static, built on first use; an empty function means no listener is set.
    static AccessibilityListener l;
    return l;
}

// The role a window was given (makeAlertWindow, makeAccessibleWindow).
const char* const kWindowRole = "accessibleWindowRole";

QAccessibleInterface* windowAccessible(const QString&, QObject* object)
{
    auto* w = qobject_cast<QWidget*>(object);
    if (!w || !w->isWindow())
        return nullptr;
    bool given = false;
    const int role = w->property(kWindowRole).toInt(&given);
    // Only windows that carry the role property get this interface; for any other object the
    // factory returns null, leaving it to Qt's other factories.
    return given ? new QAccessibleWidget(w, QAccessible::Role(role)) : nullptr;
}

void giveWindowRole(QWidget* window, QAccessible::Role role)
{
    // Installs the factory on the first call only, through the initializer of a function-local
    // static.
    static const bool installed = [] {
        QAccessible::installFactory(windowAccessible);
        return true;
    }();
    (void)installed;
    window->setProperty(kWindowRole, int(role));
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
    giveWindowRole(window, QAccessible::AlertMessage);
}

void makeAccessibleWindow(QWidget* window)
{
    giveWindowRole(window, QAccessible::Window);
}

void makeAccessibleDialog(QWidget* window)
{
    giveWindowRole(window, QAccessible::Dialog);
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
