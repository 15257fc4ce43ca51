#pragma once

#include "../shell.h"

#include <QStringList>

namespace platform::testing {

// Records what would have been opened; applies the same scheme rule.
class FakeShell : public Shell
{
public:
    bool open(const QString& address, QString* error = nullptr) override;
    QStringList opened;  // addresses accepted
    QStringList refused; // addresses refused
};

} // namespace platform::testing
