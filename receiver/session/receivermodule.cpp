#include "receivermodule.h"

namespace listerra {

ReceiverModule& Module()
{
    static ReceiverModule module;
    return module;
}

void ReceiverModule::reset()
{
    // The box is a top-level window of no one: it goes with the values.
    delete MsgBoxWindow.data();
    InFields.erase();
    InFieldCount = 0;
    OutFields.erase();
    Session = SessionModule{};
    MsgBox = MsgBoxFlags{};
    MsgBoxWindow = nullptr;
    MsgBoxQueue.clear();
    ThisReceiver = nullptr;
    RegisterFormOpen = false;
    AlertSlots = AlertSlotTables{};
}

} // namespace listerra
