#pragma once

#include "../systemnotifier.h"

namespace platform::testing {

// A notifier the test triggers itself.
class FakeSystemNotifier : public SystemNotifier
{
    Q_OBJECT
public:
    using SystemNotifier::SystemNotifier;

    // Reports the end of a suspend, as logind would.
    void notifyResumed() { emit resumed(); }
};

} // namespace platform::testing
