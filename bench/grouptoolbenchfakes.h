#pragma once

// The main window's services for the group tool's benchmarks: no message
// boxes, no other instance, and a server link that says yes at once.

#include "grouptool/mainwindow/grouplink.h"
#include "grouptool/common/messageboxes.h"
#include "platform/instancelock.h"

#include <functional>

namespace benchfakes {

class NoBoxes : public grouptool::MessageBoxes
{
public:
    void show(const QStringList&, const QString&, Icon) override {}
};

class NoLock : public platform::InstanceLock
{
public:
    bool otherInstanceRunning() override { return false; }
};

class YesLink : public grouptool::GroupLink
{
public:
    // The benchmarks raise the table form; the window takes the typed one.
    YesLink() { raiseTypedFromTables(); }

    // Called at each answer, before it is returned.
    std::function<void()> onAnswer;

    bool SetServer(const QString&, const QString&) override { return yes(); }
    bool LogOnAndLoad(const QString&, const QString&) override { return yes(); }
    bool DeleteGroup(const QString&) override { return yes(); }
    bool DeletePerson(const QString&, const QString&) override { return yes(); }
    bool SetCanBroadcast(const QString&, const QString&, const QString&) override { return yes(); }
    bool SetBroadcastToAll(const QString&, const QString&, const QString&) override
    {
        return yes();
    }
    bool MovePerson(const QString&, const QString&, const QString&) override { return yes(); }
    bool AddPerson(const QString&, const QString&, const QString&, bool, bool, bool, const QString&,
                   bool) override
    {
        return yes();
    }
    bool SetIMEnabled(const QString&, bool) override { return yes(); }
    bool ApplyAdminInfo(const QString&, const QString&, const QString&, const QString&,
                        const QString&, const QString&, const QString&, const QString&, bool,
                        const QString&) override
    {
        return yes();
    }
    bool GetUserPassword(const QString&) override { return yes(); }
    bool GetBroadcastHistory() override { return yes(); }

private:
    bool yes()
    {
        if (onAnswer)
            onAnswer();
        return true;
    }
};

} // namespace benchfakes
