#include "keyboardlink.h"

#include <QAccessible>
#include <QAccessibleActionInterface>
#include <QAccessibleWidget>
#include <QEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QPalette>

namespace platform {

namespace {

// Lives as the label's child: keys, focus colours, the link's action.
class KeyboardLink : public QObject
{
public:
    KeyboardLink(QLabel* label, std::function<void()> activate)
        : QObject(label), m_label(label), m_activate(std::move(activate))
    {
        setObjectName(QStringLiteral("platform_keyboardlink"));
        label->installEventFilter(this);
    }

    void activate()
    {
        // The call may close or delete the label's window.
        const std::function<void()> call = m_activate;
        if (call)
            call();
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (watched != m_label)
            return false;
        switch (event->type()) {
        case QEvent::KeyPress: {
            const int key = static_cast<QKeyEvent*>(event)->key();
            if (key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Space) {
                activate();
                return true;
            }
            break;
        }
        case QEvent::FocusIn:
            m_saved = m_label->palette();
            m_savedAutoFill = m_label->autoFillBackground();
            {
                QPalette focused = m_saved;
                focused.setColor(QPalette::Window, m_saved.color(QPalette::Highlight));
                focused.setColor(QPalette::WindowText, m_saved.color(QPalette::HighlightedText));
                m_label->setPalette(focused);
                m_label->setAutoFillBackground(true);
            }
            break;
        case QEvent::FocusOut:
            m_label->setPalette(m_saved);
            m_label->setAutoFillBackground(m_savedAutoFill);
            break;
        default:
            break;
        }
        return false;
    }

private:
    // The parent: it outlives this object. Held as a QWidget, as which it
    // still exists when its destruction takes the focus away.
    QWidget* m_label;
    std::function<void()> m_activate;
    QPalette m_saved;
    bool m_savedAutoFill = false;
};

KeyboardLink* linkOf(const QObject* label)
{
    return label ? label->findChild<KeyboardLink*>(QStringLiteral("platform_keyboardlink"),
                                                   Qt::FindDirectChildrenOnly)
                 : nullptr;
}

// What assistive technology sees of a keyboard link.
class AccessibleLink : public QAccessibleWidget
{
public:
    explicit AccessibleLink(QLabel* label) : QAccessibleWidget(label, QAccessible::Link) {}

    QString text(QAccessible::Text t) const override
    {
        if (t == QAccessible::Name) {
            const QString shown = static_cast<QLabel*>(widget())->text();
            return shown.isEmpty() ? widget()->accessibleName() : shown;
        }
        return QAccessibleWidget::text(t);
    }
    QStringList actionNames() const override { return {QAccessibleActionInterface::pressAction()}; }
    void doAction(const QString& action) override
    {
        if (action == QAccessibleActionInterface::pressAction())
            if (KeyboardLink* link = linkOf(widget()))
                link->activate();
    }
};

} // namespace

void makeKeyboardLink(QLabel* label, std::function<void()> activate)
{
    if (!label || linkOf(label))
        return;
    new KeyboardLink(label, std::move(activate));
    label->setFocusPolicy(Qt::StrongFocus);
    // Qt's own interface for a label would answer first: this one is
    // registered for the label in its place (and goes with the label).
    QAccessible::registerAccessibleInterface(new AccessibleLink(label));
}

bool isKeyboardLink(const QLabel* label)
{
    return linkOf(label) != nullptr;
}

} // namespace platform
