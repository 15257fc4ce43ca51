#pragma once

// The slot tables of the alert windows: which window indices are open, for
// text and web-page alerts. An alert window's index decides where it stands
// on the screen, so the tables are the one thing the controls of a process
// share: two controls' alerts must not stand on top of each other.

#include <QString>

#include <array>

namespace listerra {

// Indices 0 to 100 of the alert window tables. Index 0 is the overflow
// window: it is never searched, and every alert of a kind that finds slots
// 1-100 taken goes to it.
inline constexpr int kAlertSlots = 101;

// "1" while the window of that index is open, "" while it is free.
struct AlertSlotTables
{
    std::array<QString, kAlertSlots> BCastSlotUsed;
    std::array<QString, kAlertSlots> WebBCastSlotUsed;
};

// The tables of this process (all free at start), used on the user-interface
// thread only.
AlertSlotTables& AlertSlots();
// Every slot free again (tests; a process whose controls have all gone).
void ResetAlertSlots();

// The lowest free index 1-100 of a table, 0 when all are taken.
qint16 NextFreeSlot(const std::array<QString, kAlertSlots>& table);

} // namespace listerra
