#include "alertslots.h"

namespace listerra {

AlertSlotTables& AlertSlots()
{
    // Shared by the controls of the process: see alertslots.h.
    static AlertSlotTables tables;
    return tables;
}

void ResetAlertSlots()
{
    AlertSlots() = AlertSlotTables();
}

qint16 NextFreeSlot(const std::array<QString, kAlertSlots>& table)
{
    for (int i = 1; i < kAlertSlots; ++i) {
        if (table[size_t(i)].isEmpty())
            return qint16(i);
    }
    return 0;
}

} // namespace listerra
