#pragma once

class QWidget;

namespace grouptool {

// Puts a window in the middle of the screen it is on (the primary one when
// it has none yet), frame included.
void centreOnScreen(QWidget* window);

} // namespace grouptool
