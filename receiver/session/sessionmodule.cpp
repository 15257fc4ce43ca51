/*
 * Holds one SessionModule per process, built on first use; ResetSession reassigns its defaults.
 */
#include "sessionmodule.h"

namespace listerra {

SessionModule& Session()
{
    static SessionModule values;
    return values;
}

void ResetSession()
{
    Session() = SessionModule{};
}

} // namespace listerra
