#include "accessibility.h"

#include <QAccessible>
#include <QLabel>
#include <QString>

namespace platform {

namespace {

AccessibilityListener& listener()
{
    static AccessibilityListener l;
    return l;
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

void setAccessibilityListener(AccessibilityListener l)
{
    listener() = std::move(l);
}

} // namespace platform
