#pragma once

// Reading a window as assistive technology reads it: its accessibility tree,
// walked through QAccessible::queryAccessibleInterface.

#include <QStringList>

class QWidget;

namespace platform::testing {

// Every control of `window` that a person acts on or reads (input, button,
// check or option box, combo box, link, table, clock) and that is shown but has no
// accessible name, each as "objectName (role)". Empty when all are named.
QStringList unnamedControls(QWidget* window);

// Every shown control of `window` that has a tooltip but neither a
// description nor a name that says what the tooltip says.
QStringList controlsWithoutDescription(QWidget* window);

// Every shown node whose name or description is markup (a screen reader
// would read the tags out), each as "objectName (role)".
QStringList markupInTexts(QWidget* window);

// Every control within the window's bounds whose name says nothing of its
// own: shared with another control of the same kind, or the title of the
// box it sits in.
QStringList misnamedControls(QWidget* window);

// Every Tab stop out of the window's sight ("name is out of sight"), and
// every step of the Tab order between two controls of the same container
// that goes against the reading order (top to bottom, then left to right),
// each as "from -> to".
QStringList tabOrderAgainstReading(QWidget* window);

// All of the above, each problem as one line.
QStringList accessibilityProblems(QWidget* window);

// Shows `window`, waits until it is exposed, reads its problems as above,
// then makes it active and adds a problem when it opens with the focus on a
// link (a key typed as the window pops up would follow it).
QStringList shownWindowProblems(QWidget* window);

} // namespace platform::testing
