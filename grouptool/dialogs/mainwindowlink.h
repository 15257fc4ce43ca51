#pragma once

#include "components/groupservice/uploadrecords.h"

#include <QString>

#include <functional>

namespace grouptool {

// What the dialogs need of the main window. The main window implements it
// over its grid and its group-service component.
class MainWindowLink
{
public:
    virtual ~MainWindowLink() = default;

    // True when the grid holds a row of this group with exactly this e-mail
    // address.
    virtual bool IsEmailInGroup(const QString& group, const QString& email) = 0;
    // Sends the person to the server and, when it agrees, adds the row to the
    // grid. True when both happened.
    virtual bool AddThisPersonToGroup(const QString& group, const QString& firstName,
                                      const QString& lastName, const QString& email,
                                      bool canBroadcast, bool broadcastToAll) = 0;
    // The same without waiting: `done` learns the outcome once the server
    // has answered (at once here, for a main window that has only the call
    // above).
    virtual void addThisPersonToGroupThen(const QString& group, const QString& firstName,
                                          const QString& lastName, const QString& email,
                                          bool canBroadcast, bool broadcastToAll,
                                          std::function<void(bool added)> done)
    {
        const bool added =
            AddThisPersonToGroup(group, firstName, lastName, email, canBroadcast, broadcastToAll);
        if (done)
            done(added);
    }
    // Empties the grid and has every group and person loaded again.
    virtual void ClearGridAndRefresh() = 0;
    // A one-time credential for the FTP upload of a people list, asked of the
    // server for the logged-on administrator (events flow meanwhile). The
    // default answers NotOffered: a server that hands out none.
    virtual groupservice::UploadCredentialResult UploadCredential()
    {
        groupservice::UploadCredentialResult r;
        r.status = groupservice::UploadCredentialResult::Status::NotOffered;
        return r;
    }
};

} // namespace grouptool
