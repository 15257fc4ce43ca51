#pragma once

// The group-service component as the group tool's windows use it: the
// component's own interface (operations that wait for the server with events
// flowing and answer true or false; its events, typed and as tables). The
// program hands the main window a NolGroupCOM (NolGroupCOM1); tests put a
// scripted fake in its place.

#include "components/groupservice/groupservice.h"
#include "components/groupservice/nolgroupcom.h"

namespace grouptool {

using GroupLink = NolGroupService;
using GroupServiceLink = NolGroupCOM;

} // namespace grouptool
