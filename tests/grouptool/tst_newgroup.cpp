// The new-group wizard without its widgets: the upload file byte for byte, the
// checks in order, the question, and the upload's steps on virtual time with a
// scripted FTP client; then the same upload through the real FTP client to a
// real FTP server on loopback.

#include "../ftp/ftptestserver.h"
#include "fakeprompter.h"

#include "components/ftp/ftpclient.h"
#include "components/ftp/nolftp.h"
#include "grouptool/dialogs/ftpsettings.h"
#include "grouptool/dialogs/mainwindowlink.h"
#include "grouptool/dialogs/newgroup.h"
#include "platform/qtclock.h"
#include "platform/testing/fakeclock.h"
#include "platform/testing/memorysettingsstore.h"

#include <QDir>
#include <QFile>
#include <QPointer>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>

using grouptool::NewGroupForm;
using grouptool::NewGroupUploader;
using grouptool::Prompt;
using Outcome = grouptool::NewGroupUploader::Outcome;
using platform::testing::FakeClock;

namespace {

// Returns the whole file, or the marker text "<missing>" when the file cannot be opened, so a
// comparison against an absent file fails and shows that marker instead of quietly matching an
// empty result.
QByteArray readFile(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

QList<grouptool::ListFields> people(int n)
{
    QList<grouptool::ListFields> rows;
    for (int i = 1; i <= n; ++i) {
        grouptool::ListFields f;
        f.at(1) = QStringLiteral("F%1").arg(i);
        f.at(2) = QStringLiteral("L%1").arg(i);
        f.at(3) = QStringLiteral("p%1@example.com").arg(i);
        rows.append(f);
    }
    return rows;
}

// Everything the upload does, with the virtual time it happened at.
struct Log
{
    // When null, every entry is stamped 0. Rig and the standalone tests point it at their
    // FakeClock before any upload starts.
    FakeClock* clock = nullptr;
    QStringList entries;
    // Prefixes the virtual milliseconds, so a step at three seconds is logged as "3000
    // closeUploading" and tests can compare whole timelines as string lists.
    void add(const QString& what)
    {
        entries.append(QStringLiteral("%1 %2").arg(clock ? clock->elapsedMs() : 0).arg(what));
    }
};

// FTP client that records every call in the shared log and succeeds or fails as connectOk and
// putOk say. The error text it keeps is what the uploader can read through lastError for its
// failure report.
class ScriptedFtp : public components::FtpClient
{
public:
    explicit ScriptedFtp(Log& log) : m_log(log) {}
    bool Connect(const QString& host, const QString& user, const QString& password,
                 const QString& account, const QString& port) override
    {
        m_log.add(
            QStringLiteral("Connect %1 %2 %3 [%4] %5").arg(host, user, password, account, port));
        // Success clears the error, so text from an earlier failure does not carry into a retry.
        m_error = connectOk ? QString() : QStringLiteral("Could not connect to the FTP server");
        return connectOk;
    }
    bool PutFile(const QString& localPath) override
    {
        m_log.add(QStringLiteral("PutFile %1").arg(QFileInfo(localPath).fileName()));
        // The bytes are captured at transfer time, so tests can prove the file on disk was
        // complete before PutFile ran.
        sentBytes = readFile(localPath);
        m_error = putOk ? QString() : QStringLiteral("The FTP server did not take the file");
        return putOk;
    }
    // Logged even after a failed Connect, which the failure timelines expect.
    void Disconnect() override { m_log.add(QStringLiteral("Disconnect")); }
    void setTls(const components::FtpTls& value) override { tls = value; }
    // Starts as required with the marker "unset", so a test can tell whether the uploader called
    // setTls. The older-server test needs it overwritten to not-required with an empty
    // fingerprint.
    components::FtpTls tls{true, QStringLiteral("unset")};
    QString lastError() const override { return m_error; }

    // Both flags stay true unless a test scripts a failure; the retry in the failure test sets
    // them back.
    bool connectOk = true;
    bool putOk = true;
    QByteArray sentBytes;

private:
    Log& m_log;
    QString m_error;
};

// Main window whose membership calls always answer false. Only the grid refresh is logged.
// UploadCredential hands back whatever the test configured and counts how often it was asked.
class FakeMainWindow : public grouptool::MainWindowLink
{
public:
    explicit FakeMainWindow(Log& log) : m_log(log) {}
    bool IsEmailInGroup(const QString&, const QString&) override { return false; }
    bool AddThisPersonToGroup(const QString&, const QString&, const QString&, const QString&, bool,
                              bool) override
    {
        return false;
    }
    void ClearGridAndRefresh() override { m_log.add(QStringLiteral("ClearGridAndRefresh")); }
    groupservice::UploadCredentialResult UploadCredential() override
    {
        ++credentialsAsked;
        return credential;
    }

    // An older server by default: no credentials, the fixed account.
    groupservice::UploadCredentialResult credential{
        groupservice::UploadCredentialResult::Status::NotOffered, {}, {}};
    // Lets tests prove the credential is requested only after the administrator says Yes, and only
    // once per upload.
    int credentialsAsked = 0;

private:
    Log& m_log;
};

// Wizard UI that logs each window change. uploadingOpen mirrors the uploading window, so a test
// can clear it to act as the user closing that window by hand.
class FakeUi : public grouptool::NewGroupUi
{
public:
    explicit FakeUi(Log& log) : m_log(log) {}
    void showUploading() override
    {
        m_log.add(QStringLiteral("showUploading"));
        uploadingOpen = true;
    }
    bool isUploadingOpen() const override { return uploadingOpen; }
    void closeUploading() override
    {
        m_log.add(QStringLiteral("closeUploading"));
        uploadingOpen = false;
    }
    void showOneMomentPlease() override { m_log.add(QStringLiteral("showOneMomentPlease")); }
    void closeWizard() override { m_log.add(QStringLiteral("closeWizard")); }

    // Public so a scheduled callback can flip it in the middle of the upload's pause.
    bool uploadingOpen = false;

private:
    Log& m_log;
};

// One wizard's worth of fakes on virtual time.
struct Rig
{
    // Members are built in declaration order, so clock, log and the fakes exist before the
    // uploader that holds references to them. They are destroyed after it, in reverse order. The
    // body runs before any create, so every entry gets a virtual timestamp.
    Rig() { log.clock = &clock; }
    FakeClock clock;
    Log log;
    FakePrompter prompter;
    ScriptedFtp ftp{log};
    FakeMainWindow mainWindow{log};
    FakeUi ui{log};
    NewGroupUploader uploader{clock, prompter, ftp, mainWindow, ui};
    // A fresh directory for each rig, removed when the rig goes away, so no PList.txt leaks
    // between tests.
    QTemporaryDir folder;
    // The expected Connect strings below are built from this host, user, password and port, so
    // changing a value here means changing those strings too. Tests set the fingerprint field
    // directly.
    grouptool::UploadTarget target{QStringLiteral("10.1.2.3"), QStringLiteral("21"),
                                   QStringLiteral("IM"), QStringLiteral("80642"), QString()};
    Outcome create(const NewGroupForm& form)
    {
        return uploader.createGroup(form, folder.path(), target);
    }
    // The single file the uploader writes. Refusal and decline tests check that it never appears.
    QString uploadPath() const { return folder.filePath(QStringLiteral("PList.txt")); }
};

// A name with no underscore and two people, which passes every check in checkNewGroup.
NewGroupForm validForm()
{
    NewGroupForm form;
    form.deptName = QStringLiteral("Sales");
    form.rows = people(2);
    return form;
}

// Splits Latin-1 text on CRLF and drops the empty piece left by the final CRLF, so "a\r\nb\r\n"
// gives ["a", "b"].
QStringList linesOf(const QByteArray& bytes)
{
    QStringList lines = QString::fromLatin1(bytes).split(QStringLiteral("\r\n"));
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    return lines;
}

} // namespace

// Each slot builds its own fakes, so no state passes from one test to the next.
class TestNewGroup : public QObject
{
    Q_OBJECT

private slots:
    // The lower-case name in the form must come out as the fixture expects, so this also covers
    // upper-casing and the people parser, byte for byte.
    void uploadFileMatchesTheFixture()
    {
        NewGroupForm form;
        form.deptName = QStringLiteral("sales east");
        form.rows = grouptool::parsePeopleList(
            readFile(QStringLiteral(FIXTURES_DIR "/people-sales-east.txt")));
        QCOMPARE(grouptool::uploadFileBytes(form),
                 readFile(QStringLiteral(FIXTURES_DIR "/PList-sales-east.txt")));
    }

    void uploadFileValues_data()
    {
        QTest::addColumn<int>("line"); // 0-based
        QTest::addColumn<QString>("expected");
        QTest::addColumn<bool>("canBCast");
        QTest::newRow("client type") << 7 << "<MessengerType>Wendaro</MessengerType>" << true;
        QTest::newRow("download link empty") << 8 << "<DownloadLink></DownloadLink>" << true;
        QTest::newRow("auto-add") << 9 << "<AutoAdd>1</AutoAdd>" << true;
        QTest::newRow("invitations") << 10 << "<SendInvitations>0</SendInvitations>" << true;
        QTest::newRow("client software")
            << 11 << "<ClientSoftware>Wendaro</ClientSoftware>" << true;
        QTest::newRow("can broadcast") << 12 << "<CanBCast>Y</CanBCast>" << true;
        QTest::newRow("can broadcast unticked") << 12 << "<CanBCast>N</CanBCast>" << false;
        QTest::newRow("anyone") << 13 << "<BCastAnyone>Y</BCastAnyone>" << true;
        QTest::newRow("name upper-cased") << 6 << "<DeptName>MIXED CASE 7</DeptName>" << true;
    }

    void uploadFileValues()
    {
        QFETCH(int, line);
        QFETCH(QString, expected);
        QFETCH(bool, canBCast);
        NewGroupForm form;
        form.deptName = QStringLiteral("Mixed case 7");
        form.canBCast = canBCast;
        form.rows = people(3);
        const QStringList lines = linesOf(grouptool::uploadFileBytes(form));
        // value() returns an empty string past the end, so a short file fails the comparison
        // instead of crashing.
        QCOMPARE(lines.value(line), expected);
        // Three people between the list tags, then the closing line.
        QCOMPARE(lines.size(), 15 + 3 + 1);
        // Indexes 0 to 14 are the fifteen header lines ending with the list's opening tag. The
        // three people are therefore at 15 to 17, and the closing line is at 18.
        QCOMPARE(lines.at(14), QStringLiteral("<PList>"));
        QCOMPARE(lines.at(15), QStringLiteral("F1,L1,p1@example.com,"));
        QCOMPARE(lines.last(), QStringLiteral("</PList>,</PList>,</PList>,</PList>"));
    }

    // Values go into the file without escaping. A newline in the body becomes CRLF, and each curly
    // quote becomes one byte, so the file is not UTF-8.
    void uploadFileWritesValuesThrough()
    {
        NewGroupForm form;
        form.deptName = QStringLiteral("a<b>");
        form.body = QStringLiteral("two\nlines");
        form.fromName = QStringLiteral("\u201cQ\u201d");
        const QByteArray bytes = grouptool::uploadFileBytes(form);
        QVERIFY(bytes.contains("<DeptName>A<B></DeptName>\r\n"));
        QVERIFY(bytes.contains("<Body>\r\ntwo\r\nlines\r\n</Body>\r\n"));
        // The FromName line opens the file.
        QVERIFY(bytes.startsWith("<FromName>\x93Q\x94</FromName>\r\n"));
        // With no rows, the closing line follows the opening tag directly.
        QVERIFY(bytes.endsWith("<PList>\r\n</PList>,</PList>,</PList>,</PList>\r\n"));
    }

    void messengerTypesInListOrder()
    {
        // The order is compared as well as the contents.
        QCOMPARE(grouptool::messengerTypes(),
                 (QStringList{QStringLiteral("Wendaro"), QStringLiteral("Fennick"),
                              QStringLiteral("Gorrin"), QStringLiteral("Hallix"),
                              QStringLiteral("Ombrel App.")}));
    }

    // Each row pairs a name and a head count with the expected refusal. An empty list of lines
    // means the form passes.
    void checksInOrder_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("rows");
        QTest::addColumn<QStringList>("lines");
        QTest::addColumn<QString>("title");
        const QStringList underscore{QStringLiteral("Underscores not allowed in Dept/Group Name.")};
        const QStringList noPeople{QStringLiteral("No People in List")};
        const QStringList noName{QStringLiteral("No Dept./Group Name Specified."),
                                 QStringLiteral("Please enger a Dept./Group Name")};
        // The underscore check comes first: it refuses even when the list is also empty.
        QTest::newRow("underscore before empty list")
            << "A_B" << 0 << underscore << "Underscores not allowed";
        QTest::newRow("underscore with people")
            << "_" << 3 << underscore << "Underscores not allowed";
        QTest::newRow("empty list") << "Sales" << 0 << noPeople << "No People in List";
        // The empty-list check comes before the empty-name check.
        QTest::newRow("empty list before empty name") << "" << 0 << noPeople << "No People in List";
        QTest::newRow("empty name") << "" << 2 << noName << "No Dept./Group Specified";
        // A name of only spaces passes, so the name check looks at length only, without trimming.
        // Commas pass as well.
        QTest::newRow("spaces pass") << " " << 1 << QStringList() << "";
        QTest::newRow("commas pass") << "a,b" << 1 << QStringList() << "";
    }

    void checksInOrder()
    {
        QFETCH(QString, name);
        QFETCH(int, rows);
        QFETCH(QStringList, lines);
        QFETCH(QString, title);
        // An empty optional means the form passes. Otherwise it holds the exact prompt the wizard
        // must show.
        const auto refusal = grouptool::checkNewGroup(name, rows);
        QCOMPARE(refusal.has_value(), !lines.isEmpty());
        if (!refusal)
            return;
        QCOMPARE(refusal->lines, lines);
        QCOMPARE(refusal->title, title);
        QCOMPARE(refusal->icon, Prompt::Icon::Information);
        QCOMPARE(refusal->buttons, Prompt::Buttons::Ok);

        // The wizard shows it and writes and sends nothing.
        Rig rig;
        NewGroupForm form;
        form.deptName = name;
        form.rows = people(rows);
        QCOMPARE(rig.create(form), Outcome::Refused);
        // Exactly one prompt, the refusal itself, and no Submit question.
        QCOMPARE(rig.prompter.shown, QList<Prompt>{*refusal});
        QVERIFY(!QFile::exists(rig.uploadPath()));
        QVERIFY(rig.log.entries.isEmpty());
    }

    // The prompter's answers are consumed in order. A single false declines the Submit question
    // before any file is written or any step is logged.
    void answeringNoWritesNothing()
    {
        Rig rig;
        rig.prompter.answers = {false};
        QCOMPARE(rig.create(validForm()), Outcome::Declined);
        QCOMPARE(rig.prompter.shown.size(), 1);
        const Prompt question = rig.prompter.shown.at(0);
        QCOMPARE(question.lines, (QStringList{QStringLiteral("Proceed to Upload New Group"),
                                              QStringLiteral("to NolServer ?")}));
        QCOMPARE(question.title, QStringLiteral("Submit ?"));
        QCOMPARE(question.icon, Prompt::Icon::Question);
        QCOMPARE(question.buttons, Prompt::Buttons::YesNo);
        QVERIFY(!QFile::exists(rig.uploadPath()));
        QVERIFY(rig.log.entries.isEmpty());
    }

    // createGroup returns only after the whole sequence has run on virtual time. The FTP steps
    // happen at 0, the uploading window closes after a 3000 ms pause, and the wizard closes 4000
    // ms after that, at 7000.
    void uploadStepsInOrderOnTime()
    {
        Rig rig;
        rig.prompter.answers = {true};
        NewGroupForm form = validForm();
        QCOMPARE(rig.create(form), Outcome::Done);
        QCOMPARE(rig.log.entries, (QStringList{
                                      QStringLiteral("0 showUploading"),
                                      QStringLiteral("0 Connect 10.1.2.3 IM 80642 [] 21"),
                                      QStringLiteral("0 PutFile PList.txt"),
                                      QStringLiteral("0 Disconnect"),
                                      QStringLiteral("3000 closeUploading"),
                                      QStringLiteral("3000 showOneMomentPlease"),
                                      QStringLiteral("3000 ClearGridAndRefresh"),
                                      QStringLiteral("7000 closeWizard"),
                                  }));
        // The sent bytes and the file left in the folder both equal the generated content.
        QCOMPARE(rig.ftp.sentBytes, grouptool::uploadFileBytes(form));
        QCOMPARE(readFile(rig.uploadPath()), grouptool::uploadFileBytes(form));
        // Not busy afterwards, so a later Create Group is accepted.
        QVERIFY(!rig.uploader.isBusy());
    }

    void uploadingWindowClosedByHandIsNotClosedAgain()
    {
        Rig rig;
        rig.prompter.answers = {true};
        // Fires during the first pause, as if the user closed the uploading window. The uploader
        // must check isUploadingOpen and skip its own close.
        rig.clock.schedule(1000, [&] { rig.ui.uploadingOpen = false; });
        QCOMPARE(rig.create(validForm()), Outcome::Done);
        QVERIFY(!rig.log.entries.join(QLatin1Char('|')).contains(QStringLiteral("closeUploading")));
    }

    // Failures happen at time 0 with no pause. Disconnect is logged in both rows, even when
    // Connect failed, and the refresh and wizard close never happen.
    void failedTransferIsReportedAndTheWizardStays_data()
    {
        QTest::addColumn<bool>("connectOk");
        QTest::addColumn<QString>("reason");
        QTest::addColumn<QStringList>("steps");
        QTest::newRow("connect fails")
            << false << "Could not connect to the FTP server"
            << QStringList{QStringLiteral("0 showUploading"),
                           QStringLiteral("0 Connect 10.1.2.3 IM 80642 [] 21"),
                           QStringLiteral("0 Disconnect"), QStringLiteral("0 closeUploading")};
        QTest::newRow("transfer fails")
            << true << "The FTP server did not take the file"
            << QStringList{QStringLiteral("0 showUploading"),
                           QStringLiteral("0 Connect 10.1.2.3 IM 80642 [] 21"),
                           QStringLiteral("0 PutFile PList.txt"), QStringLiteral("0 Disconnect"),
                           QStringLiteral("0 closeUploading")};
    }

    void failedTransferIsReportedAndTheWizardStays()
    {
        QFETCH(bool, connectOk);
        QFETCH(QString, reason);
        QFETCH(QStringList, steps);
        Rig rig;
        rig.prompter.answers = {true};
        rig.ftp.connectOk = connectOk;
        // putOk is false in both rows; in the connect row the transfer is never reached.
        rig.ftp.putOk = false;
        QCOMPARE(rig.create(validForm()), Outcome::UploadFailed);
        QCOMPARE(rig.log.entries, steps); // no refresh, wizard not closed
        // The first prompt is the Submit question and the second is the failure report, which must
        // carry the client's error text.
        QCOMPARE(rig.prompter.shown.size(), 2);
        const Prompt report = rig.prompter.shown.at(1);
        QCOMPARE(report.title, QStringLiteral("Upload Failed"));
        QCOMPARE(report.icon, Prompt::Icon::Exclamation);
        QVERIFY(report.lines.contains(reason));
        QVERIFY(!rig.uploader.isBusy());
        // The administrator can press Create Group again.
        rig.ftp.connectOk = rig.ftp.putOk = true;
        rig.prompter.answers = {true};
        QCOMPARE(rig.create(validForm()), Outcome::Done);
    }

    // The server's one-time credential is the upload's log-on; asked for
    // only once the administrator has said Yes.
    void grantedCredentialIsTheLogOn()
    {
        // The credential's user and password replace the target's fixed account. Its empty
        // fingerprint field means the target's fingerprint is used.
        Rig rig;
        rig.mainWindow.credential = {groupservice::UploadCredentialResult::Status::Granted,
                                     {QStringLiteral("up1700000000.0011223344556677"),
                                      QStringLiteral("s3cret"), 60, QString()},
                                     {}};
        rig.target.fingerprint = QStringLiteral("AB:CD");
        rig.prompter.answers = {false};
        QCOMPARE(rig.create(validForm()), Outcome::Declined);
        // Declining must not request a credential.
        QCOMPARE(rig.mainWindow.credentialsAsked, 0);
        rig.prompter.answers = {true};
        QCOMPARE(rig.create(validForm()), Outcome::Done);
        QCOMPARE(rig.mainWindow.credentialsAsked, 1);
        // Host and port still come from the target; only the log-on comes from the credential.
        QCOMPARE(rig.log.entries.filter(QStringLiteral("Connect")),
                 QStringList{QStringLiteral(
                     "0 Connect 10.1.2.3 up1700000000.0011223344556677 s3cret [] 21")});
        // Inside TLS, trusting the group service's certificate.
        QVERIFY(rig.ftp.tls.required);
        QCOMPARE(rig.ftp.tls.pinnedFingerprint, QStringLiteral("AB:CD"));
    }

    // The certificate the group service showed wins over the kept one.
    void credentialNamesTheCertificateToTrust()
    {
        // The target and the credential name different fingerprints, and the credential's "12:34"
        // must be the one pinned.
        Rig rig;
        rig.target.fingerprint = QStringLiteral("AB:CD");
        rig.mainWindow.credential = {
            groupservice::UploadCredentialResult::Status::Granted,
            {QStringLiteral("u"), QStringLiteral("p"), 60, QStringLiteral("12:34")},
            {}};
        rig.prompter.answers = {true};
        QCOMPARE(rig.create(validForm()), Outcome::Done);
        QCOMPARE(rig.ftp.tls.pinnedFingerprint, QStringLiteral("12:34"));
    }

    // An older server: the fixed account in plain FTP, as it expects.
    void olderServerGetsTheFixedAccountInPlainFtp()
    {
        // With the default NotOffered result, the credential is still asked for once. The upload
        // then uses the target's account with TLS off and no pin, even though the target carries a
        // fingerprint.
        Rig rig;
        rig.target.fingerprint = QStringLiteral("AB:CD");
        rig.prompter.answers = {true};
        QCOMPARE(rig.create(validForm()), Outcome::Done);
        QCOMPARE(rig.mainWindow.credentialsAsked, 1);
        QVERIFY(!rig.ftp.tls.required);
        QVERIFY(rig.ftp.tls.pinnedFingerprint.isEmpty());
    }

    // No credential (not logged on, no FTP pickup...): nothing is sent, the
    // reason is shown and the wizard stays.
    void noCredentialNothingSent()
    {
        // A Failed result ends the upload before Connect: the uploading window opens and closes,
        // and the credential's message becomes the report.
        Rig rig;
        rig.mainWindow.credential = {groupservice::UploadCredentialResult::Status::Failed,
                                     {},
                                     QStringLiteral("The server takes no uploads: its FTP "
                                                    "pickup is off (start it with --ftp-port).")};
        rig.prompter.answers = {true};
        QCOMPARE(rig.create(validForm()), Outcome::UploadFailed);
        QCOMPARE(rig.log.entries, (QStringList{QStringLiteral("0 showUploading"),
                                               QStringLiteral("0 closeUploading")}));
        const Prompt report = rig.prompter.shown.at(1);
        QCOMPARE(report.title, QStringLiteral("Upload Failed"));
        // The lines are joined, so the check holds however the report splits the message across
        // lines.
        QVERIFY(report.lines.join(u' ').contains(QStringLiteral("its FTP pickup is off")));
    }

    // The write happens before the uploading window or any FTP step, so a failed write leaves the
    // log empty and adds only the report prompt.
    void unwritableFolderIsReported()
    {
        Rig rig;
        rig.prompter.answers = {true};
        QCOMPARE(rig.uploader.createGroup(validForm(), QStringLiteral("/nonexistent/folder"),
                                          rig.target),
                 Outcome::WriteFailed);
        QCOMPARE(rig.prompter.shown.size(), 2);
        QCOMPARE(rig.prompter.shown.at(1).title, QStringLiteral("Upload Failed"));
        QVERIFY(rig.log.entries.isEmpty()); // nothing sent
    }

    // A second create fired during the first pause must return Busy. The single Connect shows it
    // did nothing else.
    void secondClickDuringTheUploadIsIgnored()
    {
        Rig rig;
        rig.prompter.answers = {true};
        Outcome nested = Outcome::Done;
        rig.clock.schedule(1000, [&] { nested = rig.create(validForm()); });
        QCOMPARE(rig.create(validForm()), Outcome::Done);
        QCOMPARE(nested, Outcome::Busy);
        QCOMPARE(rig.log.entries.filter(QStringLiteral("Connect")).size(), 1);
    }

    // Deleting at 1000 falls in the first pause, after the four FTP-side entries. Deleting at 5000
    // falls in the second pause, after the refresh, seven entries in. closeWizard is never reached
    // in either case.
    void deletedDuringThePause_data()
    {
        QTest::addColumn<int>("at");
        QTest::addColumn<int>("entries");
        QTest::newRow("after the upload") << 1000 << 4;
        QTest::newRow("after the refresh") << 5000 << 7;
    }

    void deletedDuringThePause()
    {
        QFETCH(int, at);
        QFETCH(int, entries);
        FakeClock clock;
        Log log;
        log.clock = &clock;
        FakePrompter prompter;
        prompter.answers = {true};
        ScriptedFtp ftp(log);
        FakeMainWindow mainWindow(log);
        FakeUi ui(log);
        QTemporaryDir folder;
        // QPointer becomes null when the scheduled callback deletes the uploader. createGroup must
        // then return Gone and log nothing further.
        QPointer<NewGroupUploader> uploader =
            new NewGroupUploader(clock, prompter, ftp, mainWindow, ui);
        clock.schedule(at, [&] { delete uploader.data(); });
        // A default target is enough here, because the scripted client accepts any connection.
        QCOMPARE(uploader->createGroup(validForm(), folder.path(), {}), Outcome::Gone);
        QVERIFY(uploader.isNull());
        QCOMPARE(log.entries.size(), entries);
    }

    // An empty store yields the fixed account and port 21. Values written under CfgTool/Settings
    // replace each one.
    void ftpSettingsDefaultsAndOverrides()
    {
        platform::testing::MemorySettingsStore settings;
        auto s = grouptool::FtpSettings::read(settings);
        QCOMPARE(s.user, QStringLiteral("IM"));
        QCOMPARE(s.password, QStringLiteral("80642"));
        QCOMPARE(s.port, QStringLiteral("21"));
        settings.write(QStringLiteral("CfgTool"), QStringLiteral("Settings"),
                       QStringLiteral("FTPPort"), QStringLiteral("2121"));
        settings.write(QStringLiteral("CfgTool"), QStringLiteral("Settings"),
                       QStringLiteral("FTPUser"), QStringLiteral("uploader"));
        settings.write(QStringLiteral("CfgTool"), QStringLiteral("Settings"),
                       QStringLiteral("FTPPassword"), QStringLiteral("s3cret"));
        s = grouptool::FtpSettings::read(settings);
        QCOMPARE(s.port, QStringLiteral("2121"));
        QCOMPARE(s.user, QStringLiteral("uploader"));
        QCOMPARE(s.password, QStringLiteral("s3cret"));
    }

    // The real FTP client and a real server; the wizard's own pauses on
    // virtual time.
    void uploadsToARealFtpServer()
    {
        // On failure, why holds the server's reason and is printed with the test failure.
        FtpTestServer server;
        QString why;
        QVERIFY2(server.start(QStringLiteral("IM"), QStringLiteral("80642"), &why),
                 qPrintable(why));
        FakeClock clock;
        Log log;
        log.clock = &clock;
        FakePrompter prompter;
        prompter.answers = {true};
        // The real client waits on the real Qt clock, while the uploader's pauses use the fake
        // clock.
        components::NolFTP ftp(platform::QtClock::instance());
        FakeMainWindow mainWindow(log);
        FakeUi ui(log);
        QTemporaryDir folder;
        NewGroupUploader uploader(clock, prompter, ftp, mainWindow, ui);
        NewGroupForm form;
        form.deptName = QStringLiteral("sales east");
        form.rows = grouptool::parsePeopleList(
            readFile(QStringLiteral(FIXTURES_DIR "/people-sales-east.txt")));
        // The server picks its own port, so the target takes it from the server.
        const grouptool::UploadTarget target{QStringLiteral("127.0.0.1"),
                                             QString::number(server.port()), QStringLiteral("IM"),
                                             QStringLiteral("80642"), QString()};
        QCOMPARE(uploader.createGroup(form, folder.path(), target), Outcome::Done);
        // The file that reached the server's root must match the same fixture as the byte-for-byte
        // test.
        QCOMPARE(readFile(QDir(server.root()).filePath(QStringLiteral("PList.txt"))),
                 readFile(QStringLiteral(FIXTURES_DIR "/PList-sales-east.txt")));
        // The wizard still closes at exactly 7000, because network time does not move the fake
        // clock.
        QVERIFY(log.entries.contains(QStringLiteral("7000 closeWizard")));
    }

    void realFtpServerDownKeepsTheWizardOpen()
    {
        // Listening on port 0 lets the system pick a free port. Closing the probe leaves that port
        // with nothing listening, so the connection is refused.
        QTcpServer probe;
        QVERIFY(probe.listen(QHostAddress::LocalHost, 0));
        const QString downPort = QString::number(probe.serverPort());
        probe.close();

        FakeClock clock;
        Log log;
        log.clock = &clock;
        FakePrompter prompter;
        prompter.answers = {true};
        components::NolFTP ftp(platform::QtClock::instance());
        FakeMainWindow mainWindow(log);
        FakeUi ui(log);
        QTemporaryDir folder;
        NewGroupUploader uploader(clock, prompter, ftp, mainWindow, ui);
        QCOMPARE(uploader.createGroup(validForm(), folder.path(),
                                      {QStringLiteral("127.0.0.1"), downPort, QStringLiteral("IM"),
                                       QStringLiteral("80642"), QString()}),
                 Outcome::UploadFailed);
        // The real client does not write to the log, so only the uploading window's open and close
        // appear, with no refresh or wizard close.
        QCOMPARE(log.entries, (QStringList{QStringLiteral("0 showUploading"),
                                           QStringLiteral("0 closeUploading")}));
        QCOMPARE(prompter.shown.size(), 2);
        // The report must name the host and the closed port.
        const QString text = prompter.shown.at(1).text();
        QVERIFY2(text.contains(QStringLiteral("Could not connect to the FTP server at 127.0.0.1:") +
                               downPort),
                 qPrintable(text));
    }
};

// Runs the tests without a GUI application. The moc include below is needed because a Q_OBJECT
// class is declared in this file.
QTEST_GUILESS_MAIN(TestNewGroup)
#include "tst_newgroup.moc"
