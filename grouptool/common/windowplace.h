#pragma once

#include "platform/windowplace.h"

namespace grouptool {

// Group tool windows open in the middle of the screen.
using platform::centreOnScreen;

} // namespace grouptool
