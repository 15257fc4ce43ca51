/*
 * Checks a window's accessibility tree for what a screen reader user would meet: controls with no
 * useful name, markup read aloud, tooltips that are not described, and Tab steps against the
 * reading order. Each check walks the tree from the window through walk and adds one line per
 * offending node, formatted by describe. accessibilityProblems runs all the checks and prefixes
 * their lines. shownWindowProblems first shows the window and waits for it, then also checks where
 * the focus lands once the window is active.
 */
#include "accessibletree.h"

#include "platform/keyboardlink.h"

#include <QAccessible>
#include <QAccessibleInterface>
#include <QApplication>
#include <QGroupBox>
#include <QHash>
#include <QLabel>
#include <QMetaEnum>
#include <QPointer>
#include <QTest>
#include <QTextDocument>
#include <QWidget>

#include <functional>

namespace platform::testing {

namespace {

// Roles a person acts on or reads as one unit. Table, List and Tree count as single controls,
// since walk does not go into their children.
bool isControl(QAccessible::Role role)
{
    switch (role) {
    case QAccessible::EditableText:
    case QAccessible::PushButton:
    case QAccessible::CheckBox:
    case QAccessible::RadioButton:
    case QAccessible::ComboBox:
    case QAccessible::SpinBox:
    case QAccessible::Link:
    case QAccessible::Table:
    case QAccessible::List:
    case QAccessible::Tree:
    case QAccessible::ButtonMenu:
    case QAccessible::ButtonDropDown:
    case QAccessible::Slider:
    case QAccessible::Clock:
        return true;
    default:
        return false;
    }
}

// Gives the object name, or the class name when that is empty, followed by the role's enum key.
// For example, a nameless QPushButton reads "QPushButton (PushButton)". A node with no object
// reads "?".
QString describe(QAccessibleInterface* iface)
{
    const QObject* o = iface->object();
    const QString name =
        o && !o->objectName().isEmpty()
            ? o->objectName()
            : (o ? QString::fromLatin1(o->metaObject()->className()) : QStringLiteral("?"));
    const QMetaEnum roles = QMetaEnum::fromType<QAccessible::Role>();
    return QStringLiteral("%1 (%2)").arg(name,
                                         QString::fromLatin1(roles.valueToKey(iface->role())));
}

// Calls `visit` for every shown node below `window` (the window included).
void walk(QWidget* window, const std::function<void(QAccessibleInterface*)>& visit)
{
    std::function<void(QAccessibleInterface*, int)> go = [&](QAccessibleInterface* iface,
                                                             int depth) {
        // Skips null and invalid interfaces and invisible nodes, together with their whole
        // subtrees. The depth cap of 64 bounds the recursion even if the tree loops.
        if (!iface || !iface->isValid() || depth > 64 || iface->state().invisible)
            return;
        visit(iface);
        // A table's cells are its rows' data, not controls of the window.
        if (iface->role() == QAccessible::Table || iface->role() == QAccessible::List ||
            iface->role() == QAccessible::Tree)
            return;
        for (int i = 0; i < iface->childCount(); ++i)
            go(iface->child(i), depth + 1);
    };
    go(QAccessible::queryAccessibleInterface(window), 0);
}

// Whether a screen reader says what the control is for. Here a combo box
// without a name of its own is read by its current choice, which says what
// is chosen, not what for: it needs a name, a label or a titled box.
bool named(QAccessibleInterface* iface)
{
    const QString name = iface->text(QAccessible::Name).trimmed();
    if (name.isEmpty())
        return false;
    if (iface->role() != QAccessible::ComboBox)
        return true;
    const auto* w = qobject_cast<const QWidget*>(iface->object());
    if (w && !w->accessibleName().trimmed().isEmpty())
        return true;
    if (!iface->relations(QAccessible::Label).isEmpty())
        return true;
    // Without its own name or a label relation, the name counts only when it differs from the
    // shown value. A combo showing "Red" whose name is also "Red" is reported.
    return name != iface->text(QAccessible::Value).trimmed();
}

} // namespace

QStringList unnamedControls(QWidget* window)
{
    QStringList out;
    walk(window, [&](QAccessibleInterface* iface) {
        if (isControl(iface->role()) && !named(iface))
            out << describe(iface);
    });
    return out;
}

QStringList controlsWithoutDescription(QWidget* window)
{
    QStringList out;
    walk(window, [&](QAccessibleInterface* iface) {
        auto* w = qobject_cast<QWidget*>(iface->object());
        if (!w || !isControl(iface->role()) || w->toolTip().isEmpty())
            return;
        const QString name = iface->text(QAccessible::Name);
        const QString description = iface->text(QAccessible::Description);
        // A tooltip that was taken over as the accessible name counts as described.
        if (description.isEmpty() && name != w->toolTip())
            out << describe(iface);
    });
    return out;
}

QStringList markupInTexts(QWidget* window)
{
    QStringList out;
    walk(window, [&](QAccessibleInterface* iface) {
        for (QAccessible::Text t : {QAccessible::Name, QAccessible::Description}) {
            const QString text = iface->text(t);
            // The '<' test filters cheaply before Qt::mightBeRichText runs. Returning after the
            // first hit lists a node once, even when both its texts carry markup.
            if (text.contains(QLatin1Char('<')) && Qt::mightBeRichText(text)) {
                out << describe(iface);
                return;
            }
        }
    });
    return out;
}

QStringList misnamedControls(QWidget* window)
{
    QStringList out;
    const QRect bounds = QAccessible::queryAccessibleInterface(window)->rect();
    // The key is the role and the trimmed name, so a button and a check box may share a name but
    // two buttons may not.
    QHash<QPair<int, QString>, QStringList> byName;
    walk(window, [&](QAccessibleInterface* iface) {
        if (!isControl(iface->role()) || !iface->rect().intersects(bounds))
            return;
        const QString name = iface->text(QAccessible::Name).trimmed();
        if (name.isEmpty())
            return;
        byName[{int(iface->role()), name}] << describe(iface);
        // Climbs every ancestor, not just the nearest group box. A control is reported once for
        // each enclosing box whose title equals its name.
        for (QObject* up = iface->object() ? iface->object()->parent() : nullptr; up;
             up = up->parent()) {
            auto* box = qobject_cast<QGroupBox*>(up);
            if (box && box->title().trimmed() == name)
                out << describe(iface) + QStringLiteral(" named by its box");
        }
    });
    for (auto it = byName.cbegin(); it != byName.cend(); ++it) {
        // Each group of two or more controls gives one line. Hash order leaves the order of these
        // lines unspecified.
        if (it.value().size() > 1)
            out << it.value().join(QStringLiteral(" and ")) + QStringLiteral(" share \"") +
                       it.key().second + QLatin1Char('"');
    }
    return out;
}

QStringList tabOrderAgainstReading(QWidget* window)
{
    QStringList out;
    const auto name = [](const QWidget* w) {
        return w->objectName().isEmpty() ? QString::fromLatin1(w->metaObject()->className())
                                         : w->objectName();
    };
    // A Tab stop takes Tab focus, is enabled and shown within this window (not a child window),
    // and has no focus proxy taking the focus in its place.
    const auto stop = [window](const QWidget* w) {
        return (w->focusPolicy() & Qt::TabFocus) && w->isEnabled() && w->isVisibleTo(window) &&
               w->window() == window && !w->focusProxy();
    };
    // One turn of the focus chain from the window.
    QList<QWidget*> chain;
    // Goes once around the chain, back to the window. The contains test drops repeats, and the cap
    // of 500 ends a chain that never returns to the window.
    for (QWidget* w = window->nextInFocusChain(); w && w != window; w = w->nextInFocusChain()) {
        if (stop(w) && !chain.contains(w))
            chain << w;
        if (chain.size() > 500)
            break;
    }
    // A stop out of the window's sight: Tab seems to go nowhere.
    for (QWidget* w : chain) {
        QRect seen(w->mapTo(window, QPoint()), w->size());
        // Every ancestor clips its children, so the widget's rectangle is cut down to each
        // ancestor's, all in window coordinates.
        for (QWidget* up = w->parentWidget(); up && up != window; up = up->parentWidget())
            seen &= QRect(up->mapTo(window, QPoint()), up->size());
        if (!seen.intersects(window->rect()))
            out << name(w) + QStringLiteral(" is out of sight");
    }
    for (qsizetype i = 0; i + 1 < chain.size(); ++i) {
        QWidget* a = chain[i];
        QWidget* b = chain[i + 1];
        if (a->parentWidget() != b->parentWidget())
            continue;
        const QRect ra(a->mapTo(window, QPoint()), a->size());
        const QRect rb(b->mapTo(window, QPoint()), b->size());
        // On one line when they overlap vertically by half the smaller height.
        const int overlap = std::min(ra.bottom(), rb.bottom()) - std::max(ra.top(), rb.top());
        const bool sameLine = overlap * 2 >= std::min(ra.height(), rb.height());
        // For example, a at y 10..29 and b at y 15..34 overlap by 29-15=14, and 14*2 >= 20, so
        // they are on one line and b is backwards only if it starts left of a. Off one line, b is
        // backwards when it starts above a.
        const bool backwards = sameLine ? rb.left() < ra.left() : rb.top() < ra.top();
        if (backwards)
            out << name(a) + QStringLiteral(" -> ") + name(b);
    }
    return out;
}

QStringList accessibilityProblems(QWidget* window)
{
    QStringList problems;
    for (const QString& c : unnamedControls(window))
        problems << c + QStringLiteral(" has no name");
    problems << misnamedControls(window);
    for (const QString& c : markupInTexts(window))
        problems << c + QStringLiteral(" is read out with its markup");
    for (const QString& c : controlsWithoutDescription(window))
        problems << c + QStringLiteral(" does not describe its tooltip");
    for (const QString& step : tabOrderAgainstReading(window))
        problems << QStringLiteral("Tab order: ") + step;
    return problems;
}

QStringList shownWindowProblems(QWidget* window)
{
    // QPointer becomes null if waiting lets the window be destroyed, so a null check follows each
    // wait before the window is used again.
    QPointer<QWidget> w = window;
    w->show();
    if (!QTest::qWaitForWindowExposed(w) || !w)
        return {QStringLiteral("the window was not shown")};
    QStringList problems = accessibilityProblems(w);
    w->activateWindow();
    if (!QTest::qWaitForWindowActive(w) || !w)
        problems << QStringLiteral("the window did not become active");
    else if (platform::isKeyboardLink(qobject_cast<QLabel*>(QApplication::focusWidget())))
        problems << QStringLiteral("the window opens with the focus on the link %1")
                        .arg(QApplication::focusWidget()->objectName());
    return problems;
}

} // namespace platform::testing
