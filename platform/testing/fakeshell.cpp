/*
 * Records addresses instead of opening them: the ones Shell::isAllowed refuses go to refused, the
 * rest go to opened.
 */
#include "fakeshell.h"

namespace platform::testing {

bool FakeShell::open(const QString& address, QString* error)
{
    if (!Shell::isAllowed(address, error)) {
        refused.append(address);
        return false;
    }
    opened.append(address);
    return true;
}

} // namespace platform::testing
