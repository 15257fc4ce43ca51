#pragma once

#include "shell.h"

namespace platform {

// Opens allowed addresses through QDesktopServices.
class DesktopShell : public Shell
{
public:
    bool open(const QString& address, QString* error = nullptr) override;
};

} // namespace platform
