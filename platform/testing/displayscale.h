#pragma once

// Reading a window as a person at a high display scale sees it: texts that no
// longer fit their widgets and pictures drawn with fewer pixels than the
// screen shows. Run the same tests with QT_SCALE_FACTOR set (1.5, 2): the
// layout stays in logical pixels, but fonts are measured unhinted at the
// scaled size, so a text that only just fitted at 100 % may not fit any more.

#include <QStringList>

class QWidget;

namespace platform::testing {

// Every shown text of `window` that its widget cuts: labels (plain and rich,
// wrapped or not), push buttons, check and option boxes, group box titles,
// combo boxes and the height of one-line inputs, each as
// "objectName \"text\" needs WxH, has WxH"; and every button, input or combo
// box only part in sight (the window's edge, a parent's or a widget over it
// cuts it).
QStringList cutTexts(QWidget* window);

// Every shown picture of `window` (a label's pixmap, a button's icon) that
// has fewer pixels than it covers on the screen, so the screen scales it up
// and it looks blurred. Each as "objectName has WxH pixels for WxH".
QStringList blurryPictures(QWidget* window);

// Shows `window`, waits until it is exposed and returns both of the above.
// When WINDOW_PICTURES names a folder, also saves the window as it looks
// there, as "<program> <name> <scale>.png" (for looking at every window by eye:
// run the tests on a real display, e.g. under xvfb-run with
// QT_QPA_PLATFORM=xcb, at each QT_SCALE_FACTOR).
QStringList shownWindowScaleProblems(QWidget* window, const QString& name);

} // namespace platform::testing
