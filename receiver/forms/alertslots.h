#pragma once

#include "receiver/session/receivermodule.h"

#include <QString>

#include <array>

namespace listerra {

// The tables of this process (all free at start): ReceiverModule's
// AlertSlotTables (kAlertSlots and the tables are defined there).
AlertSlotTables& AlertSlots();
// Every slot free again (tests; a process whose controls have all gone).
void ResetAlertSlots();

// The lowest free index 1-100 of a table, 0 when all are taken.
qint16 NextFreeSlot(const std::array<QString, kAlertSlots>& table);

} // namespace listerra
