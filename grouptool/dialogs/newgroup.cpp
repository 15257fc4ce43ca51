/*
 * Builds a new group's upload file, sends it, and steers the wizard through Create Group. withCrLf
 * and tagLine shape the file's text, uploadFileBytes assembles the tagged values and the people
 * list, and checkNewGroup and uploadConfirmation supply the prompts. NewGroupUploader::createGroup
 * blocks a second concurrent run and calls run, which checks, asks, writes the file, gets an
 * upload credential and transfers it over FTP. It then pauses, reloads the main grid and closes
 * the wizard. Prompts, FTP calls and waits may run events, so run rechecks a QPointer to itself
 * after each and answers Gone once the uploader is deleted.
 */
#include "newgroup.h"

#include "mainwindowlink.h"

#include "components/ftp/ftpclient.h"
#include "platform/clock.h"
#include "platform/codec.h"

#include <QDir>
#include <QPointer>
#include <QSaveFile>

namespace grouptool {

namespace {

const QLatin1String kCrLf("\r\n");

// A multi-line text box gives its line breaks as LF; the file has CR LF.
QString withCrLf(const QString& text)
{
    QString out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        // A CR is added only before an LF that lacks one, so "a\nb" becomes "a\r\nb" while
        // "a\r\nb" is copied unchanged.
        if (c == QLatin1Char('\n') && (i == 0 || text.at(i - 1) != QLatin1Char('\r')))
            out += QLatin1Char('\r');
        out += c;
    }
    return out;
}

void tagLine(QString& out, const char* tag, const QString& value)
{
    // Example: tagLine(out, "Subject", "Hi") appends "<Subject>Hi</Subject>" followed by CR LF.
    // The value goes in as it stands.
    out += QLatin1Char('<') + QLatin1String(tag) + QLatin1Char('>');
    out += value;
    out += QLatin1String("</") + QLatin1String(tag) + QLatin1Char('>');
    out += kCrLf;
}

} // namespace

QStringList messengerTypes()
{
    return {QStringLiteral("Wendaro"), QStringLiteral("Fennick"), QStringLiteral("Gorrin"),
            QStringLiteral("Hallix"), QStringLiteral("Ombrel App.")};
}

QByteArray uploadFileBytes(const NewGroupForm& form)
{
    QString out;
    tagLine(out, "FromName", form.fromName);
    tagLine(out, "FromEmail", form.fromEmail);
    tagLine(out, "Subject", form.subject);
    out += QLatin1String("<Body>") + kCrLf;
    // The body keeps its own breaks as CR LF, and one more CR LF ends it before the closing tag.
    out += withCrLf(form.body) + kCrLf;
    out += QLatin1String("</Body>") + kCrLf;
    tagLine(out, "DeptName", form.deptName.toUpper());
    tagLine(out, "MessengerType", form.messengerType);
    tagLine(out, "DownloadLink", form.link);
    // autoAdd is written as the check box state's number, so a grayed box writes "2".
    tagLine(out, "AutoAdd", QString::number(form.autoAdd));
    tagLine(out, "SendInvitations", QStringLiteral("0"));
    // ClientSoftware carries the same value as MessengerType.
    tagLine(out, "ClientSoftware", form.messengerType);
    tagLine(out, "CanBCast", form.canBCast ? QStringLiteral("Y") : QStringLiteral("N"));
    tagLine(out, "BCastAnyone", form.bcastAnyone ? QStringLiteral("Y") : QStringLiteral("N"));
    out += QLatin1String("<PList>") + kCrLf;
    for (const ListFields& row : form.rows) {
        // Fields 1 to 4 of each row are joined by bare commas with no spaces, unlike the saved
        // list in peoplelist.cpp, which uses ", ".
        out += row.at(1) + QLatin1Char(',') + row.at(2) + QLatin1Char(',') + row.at(3) +
               QLatin1Char(',') + row.at(4) + kCrLf;
    }
    out += QLatin1String("</PList>,</PList>,</PList>,</PList>") + kCrLf;
    return platform::toWindows1252(out);
}

std::optional<Prompt> checkNewGroup(const QString& deptName, qsizetype rowCount)
{
    // The order decides which prompt appears. A name "A_B" with an empty list reports the
    // underscore, and an empty name with no rows reports the empty list.
    if (deptName.contains(QLatin1Char('_')))
        return Prompt{{QStringLiteral("Underscores not allowed in Dept/Group Name.")},
                      QStringLiteral("Underscores not allowed"),
                      Prompt::Icon::Information,
                      Prompt::Buttons::Ok};
    if (rowCount == 0)
        return Prompt{{QStringLiteral("No People in List")},
                      QStringLiteral("No People in List"),
                      Prompt::Icon::Information,
                      Prompt::Buttons::Ok};
    if (deptName.isEmpty())
        return Prompt{{QStringLiteral("No Dept./Group Name Specified."),
                       QStringLiteral("Please enger a Dept./Group Name")},
                      QStringLiteral("No Dept./Group Specified"),
                      Prompt::Icon::Information,
                      Prompt::Buttons::Ok};
    return std::nullopt;
}

Prompt uploadConfirmation()
{
    return Prompt{{QStringLiteral("Proceed to Upload New Group"), QStringLiteral("to NolServer ?")},
                  QStringLiteral("Submit ?"),
                  Prompt::Icon::Question,
                  Prompt::Buttons::YesNo};
}

NewGroupUploader::NewGroupUploader(platform::Clock& clock, Prompter& prompter,
                                   components::FtpClient& ftp, MainWindowLink& mainWindow,
                                   NewGroupUi& ui, QObject* parent)
    : QObject(parent), m_clock(clock), m_prompter(prompter), m_ftp(ftp), m_mainWindow(mainWindow),
      m_ui(ui)
{
}

NewGroupUploader::Outcome NewGroupUploader::createGroup(const NewGroupForm& form,
                                                        const QString& folder,
                                                        const UploadTarget& target)
{
    // A second Create Group that arrives while one is waiting, re-entering through events, returns
    // Busy and changes nothing.
    if (m_busy)
        return Outcome::Busy;
    m_busy = true;
    QPointer<NewGroupUploader> self(this);
    const Outcome outcome = run(form, folder, target);
    // If the uploader was deleted during run, its m_busy no longer exists to be reset.
    if (self)
        m_busy = false;
    return outcome;
}

NewGroupUploader::Outcome NewGroupUploader::run(const NewGroupForm& form, const QString& folder,
                                                const UploadTarget& target)
{
    QPointer<NewGroupUploader> self(this);

    // A failed check shows its prompt and stops before the question. tell may run events, hence
    // the recheck.
    if (const auto refusal = checkNewGroup(form.deptName, form.rows.size())) {
        m_prompter.tell(*refusal);
        return self ? Outcome::Refused : Outcome::Gone;
    }
    const bool yes = m_prompter.ask(uploadConfirmation());
    if (!self)
        return Outcome::Gone;
    if (!yes)
        return Outcome::Declined;

    const QString path = QDir(folder).filePath(QString::fromLatin1(kUploadFileName));
    const QByteArray bytes = uploadFileBytes(form);
    QSaveFile file(path);
    // On a write failure nothing is sent and the wizard keeps its input. file.errorString()
    // supplies the reason shown.
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit()) {
        m_prompter.tell(Prompt{
            {QStringLiteral("The upload file could not be written:"),
             QStringLiteral("%1: %2").arg(QDir::toNativeSeparators(path), file.errorString()),
             QString(),
             QStringLiteral("Nothing was sent. Free some disk space or check "
                            "the folder's permissions, then press Create "
                            "Group again.")},
            QStringLiteral("Upload Failed"),
            Prompt::Icon::Exclamation,
            Prompt::Buttons::Ok});
        return self ? Outcome::WriteFailed : Outcome::Gone;
    }

    m_ui.showUploading();
    // The upload's log-on: a one-time credential of the server for this
    // administrator; an older server that hands out none takes the fixed
    // account.
    using Status = groupservice::UploadCredentialResult::Status;
    // The main window asks the server for the credential while events run, so the uploader may be
    // gone afterwards.
    const groupservice::UploadCredentialResult credential = m_mainWindow.UploadCredential();
    if (!self)
        return Outcome::Gone;
    bool sent = false;
    QString reason;
    // A Failed status stops before any connection. The reason shows the server's error text, or
    // "no answer" when it is empty.
    if (credential.status == Status::Failed) {
        reason =
            QStringLiteral("The server gave no permission to upload: %1")
                .arg(credential.error.isEmpty() ? QStringLiteral("no answer") : credential.error);
    } else {
        // Only Granted turns on TLS and uses the credential's account. NotOffered connects in
        // plain FTP with the target's fixed account and no pinned certificate.
        const bool granted = credential.status == Status::Granted;
        // Older servers speak plain FTP only.
        // With a credential: inside TLS, trusting exactly the certificate the
        // group service showed (else the kept fingerprint).
        const QString pin = !credential.credential.certificateFingerprint.isEmpty()
                                ? credential.credential.certificateFingerprint
                                : target.fingerprint;
        // Under TLS, the fingerprint carried with the credential wins over target.fingerprint. An
        // empty pin is passed when TLS is off.
        m_ftp.setTls(components::FtpTls{granted, granted ? pin : QString()});
        sent = m_ftp.Connect(target.host, granted ? credential.credential.user : target.user,
                             granted ? credential.credential.password : target.password, QString(),
                             target.port);
        if (!self)
            return Outcome::Gone;
        if (sent) {
            // The file is put only after a successful Connect, and the result of PutFile becomes
            // the final sent flag.
            sent = m_ftp.PutFile(path);
            if (!self)
                return Outcome::Gone;
        }
        // The reason is taken from the client before Disconnect. Disconnect runs whether the
        // connection or the transfer failed or succeeded.
        reason = m_ftp.lastError();
        m_ftp.Disconnect();
        if (!self)
            return Outcome::Gone;
    }

    if (!sent) {
        // The Uploading window is closed only if it is still open, since it may have been closed
        // during the waits.
        if (m_ui.isUploadingOpen())
            m_ui.closeUploading();
        m_prompter.tell(Prompt{{QStringLiteral("The new group could not be uploaded to NolServer."),
                                QString(), reason, QString(),
                                QStringLiteral("Nothing was changed and your input is kept. "
                                               "Correct the problem, then press Create Group "
                                               "again.")},
                               QStringLiteral("Upload Failed"),
                               Prompt::Icon::Exclamation,
                               Prompt::Buttons::Ok});
        return self ? Outcome::UploadFailed : Outcome::Gone;
    }

    // After a successful send the Uploading window stays up for kAfterUploadMs, with events
    // running, before the waiting frame replaces it.
    m_clock.waitFor(kAfterUploadMs);
    if (!self)
        return Outcome::Gone;
    if (m_ui.isUploadingOpen())
        m_ui.closeUploading();
    m_ui.showOneMomentPlease();
    // Reloading the grid may run events, so the uploader is checked before the second pause.
    m_mainWindow.ClearGridAndRefresh();
    if (!self)
        return Outcome::Gone;
    m_clock.waitFor(kAfterRefreshMs);
    if (!self)
        return Outcome::Gone;
    // The wizard is closed last, only after the upload, the reload and both pauses have completed.
    m_ui.closeWizard();
    return Outcome::Done;
}

} // namespace grouptool
