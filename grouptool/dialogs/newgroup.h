#pragma once

#include "grouptool/common/prompt.h"
#include "peoplelist.h"

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QStringList>

#include <optional>

namespace platform {
class Clock;
}
namespace components {
class FtpClient;
}

namespace grouptool {

class MainWindowLink;

// The values of the new-group wizard that the upload file carries. Defaults
// are those of the wizard as it loads: the controls the administrator never
// sees keep them.
struct NewGroupForm
{
    QString fromName;
    QString fromEmail;
    QString subject;
    QString body;
    QString deptName;
    QString messengerType = QStringLiteral("Wendaro");
    QString link;
    int autoAdd = 1; // check box state: 0 unticked, 1 ticked, 2 grayed
    bool canBCast = true;
    bool bcastAnyone = true;
    QList<ListFields> rows;
};

// The client types of the (hidden) client list, in list order.
QStringList messengerTypes();

// The upload file "PList.txt" as sent to the server: Windows-1252, every line
// ended by CR LF, the tags in their fixed order, the group name in upper case,
// one line per person and the closing line. Values are written as they stand.
QByteArray uploadFileBytes(const NewGroupForm& form);
inline constexpr char kUploadFileName[] = "PList.txt";

// The first of the wizard's three checks that fails, in order: an underscore
// in the name, an empty list, an empty name. Nothing when all pass.
std::optional<Prompt> checkNewGroup(const QString& deptName, qsizetype rowCount);
// The question before the upload.
Prompt uploadConfirmation();

// Where the upload goes. The log-on is the one-time credential the server
// hands the logged-on administrator (MainWindowLink::UploadCredential); user
// and password here are the fixed account of older servers, used only with
// a server that hands out no credentials. With a credential the transfer
// runs inside TLS and trusts the server's certificate as the group service
// does: the kept fingerprint when there is one.
struct UploadTarget
{
    QString host;
    QString port;
    QString user;
    QString password;
    QString fingerprint; // SHA-256 of the trusted certificate, "" when none is kept
};

// The wizard's windows as the upload drives them.
class NewGroupUi
{
public:
    virtual ~NewGroupUi() = default;
    // The "Uploading" window: shown, open or not, closed.
    virtual void showUploading() = 0;
    virtual bool isUploadingOpen() const = 0;
    virtual void closeUploading() = 0;
    // The waiting frame in front of the wizard, its seconds counting up.
    virtual void showOneMomentPlease() = 0;
    virtual void closeWizard() = 0;
};

// "Create Group": the checks, the question, the upload file, the FTP
// transfer, the pauses and the reload of the main grid, in this order.
// A failed transfer is reported with its reason; the wizard then stays open
// with its input and nothing is reloaded. The uploader may be deleted during
// any wait; the remaining steps are then skipped.
class NewGroupUploader : public QObject
{
    Q_OBJECT
public:
    enum class Outcome
    {
        Refused,      // a check failed
        Declined,     // not answered Yes
        WriteFailed,  // the upload file could not be written
        UploadFailed, // no credential, or the transfer failed
        Done,         // uploaded, reloaded, wizard closed
        Busy,         // a Create Group is already running
        Gone,         // deleted during a wait
    };

    NewGroupUploader(platform::Clock& clock, Prompter& prompter, components::FtpClient& ftp,
                     MainWindowLink& mainWindow, NewGroupUi& ui, QObject* parent = nullptr);

    Outcome createGroup(const NewGroupForm& form, const QString& folder,
                        const UploadTarget& target);
    bool isBusy() const { return m_busy; }

    static constexpr int kAfterUploadMs = 3000;
    static constexpr int kAfterRefreshMs = 4000;

private:
    Outcome run(const NewGroupForm& form, const QString& folder, const UploadTarget& target);

    platform::Clock& m_clock;
    Prompter& m_prompter;
    components::FtpClient& m_ftp;
    MainWindowLink& m_mainWindow;
    NewGroupUi& m_ui;
    bool m_busy = false;
};

} // namespace grouptool
