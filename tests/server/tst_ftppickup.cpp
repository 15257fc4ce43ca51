// The FTP pickup of uploaded people lists: the file read strictly, and the
// server program taking a real FTP upload (libcurl) of a good and of a
// malformed file.

#include "serverprocess.h"

#include "serverdatabase.h"
#include "plistfile.h"

#include <QFile>
#include <QSqlQuery>
#include <QTest>

#include <curl/curl.h>

using nolserver::parsePList;

namespace {

// Builds a people list in the layout the parser accepts. Every line ends in CR LF, and the group
// name is upper-cased, so "Night shift" becomes "NIGHT SHIFT". Each person is one line of four
// comma cells, and the fixed closing line repeats `</PList>` four times. The refused-input rows
// call it with a bad group or bad people to change one thing at a time.
QByteArray goodFile(const QByteArray& group = "Night shift",
                    const QList<QByteArray>& people = {"Ann,Archer,ann.archer@example.org,AnnA",
                                                       "Bo,Berg,bo.berg@example.org,BoB"})
{
    QByteArray out = "<FromName></FromName>\r\n<FromEmail></FromEmail>\r\n<Subject></Subject>\r\n"
                     "<Body>\r\n\r\n</Body>\r\n<DeptName>" +
                     group.toUpper() +
                     "</DeptName>\r\n<MessengerType>Wendaro</MessengerType>\r\n"
                     "<DownloadLink></DownloadLink>\r\n<AutoAdd>1</AutoAdd>\r\n"
                     "<SendInvitations>0</SendInvitations>\r\n"
                     "<ClientSoftware>Wendaro</ClientSoftware>\r\n<CanBCast>Y</CanBCast>\r\n"
                     "<BCastAnyone>Y</BCastAnyone>\r\n<PList>\r\n";
    for (const QByteArray& p : people)
        out += p + "\r\n";
    out += "</PList>,</PList>,</PList>,</PList>\r\n";
    return out;
}

// curl read callback: copies up to size*count bytes from the front of the QByteArray and removes
// them, so each call continues where the last stopped. Once the array is empty it returns 0, which
// ends the upload.
size_t readFrom(char* buffer, size_t size, size_t count, void* user)
{
    auto* data = static_cast<QByteArray*>(user);
    const size_t n = std::min(size * count, size_t(data->size()));
    memcpy(buffer, data->constData(), n);
    data->remove(0, qsizetype(n));
    return n;
}

// Uploads bytes as `name` with user IM, password 80642; the curl result.
CURLcode upload(quint16 port, const QByteArray& name, QByteArray bytes,
                const QByteArray& password = "80642")
{
    CURL* curl = curl_easy_init();
    const QByteArray url = "ftp://127.0.0.1:" + QByteArray::number(port) + "/" + name;
    const QByteArray credentials = "IM:" + password;
    curl_easy_setopt(curl, CURLOPT_URL, url.constData());
    curl_easy_setopt(curl, CURLOPT_USERPWD, credentials.constData());
    curl_easy_setopt(curl, CURLOPT_UPLOAD, 1L);
    curl_easy_setopt(curl, CURLOPT_READFUNCTION, readFrom);
    // `bytes` is this function's own copy, so `readFrom` may drain it without touching the
    // caller's data.
    curl_easy_setopt(curl, CURLOPT_READDATA, &bytes);
    // The size must be read here, before `curl_easy_perform` drains `bytes`; afterwards it would
    // be 0.
    curl_easy_setopt(curl, CURLOPT_INFILESIZE_LARGE, curl_off_t(bytes.size()));
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, 60L);
    // Blocks until the transfer finishes, fails or hits the 60 s timeout; anything but CURLE_OK,
    // such as a refused log-in, comes back as the result.
    const CURLcode result = curl_easy_perform(curl);
    curl_easy_cleanup(curl);
    return result;
}

} // namespace

class TestFtpPickup : public QObject
{
    Q_OBJECT

private slots:
    void readsGoodFile()
    {
        QString error;
        const auto file = parsePList(goodFile(), &error);
        QVERIFY2(file, qPrintable(error));
        QCOMPARE(file->group, QStringLiteral("NIGHT SHIFT"));
        QVERIFY(file->canBroadcast);
        QVERIFY(file->broadcastToAnyone);
        QCOMPARE(file->people.size(), 2);
        QCOMPARE(file->people.at(1).email, QStringLiteral("bo.berg@example.org"));
        QCOMPARE(file->people.at(1).nickName, QStringLiteral("BoB"));
    }

    // Each row pairs the input bytes with a fragment that the parser's error text must contain.
    // Most rows start from a good file and change one thing.
    void refusesMalformed_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("why");
        const QByteArray good = goodFile();
        QTest::newRow("empty") << QByteArray() << "CR LF";
        // `chopped(2)` drops only the final CR LF, so every line but the last still ends
        // correctly.
        QTest::newRow("no final line end") << good.chopped(2) << "CR LF";
        QTest::newRow("LF only") << QByteArray(good).replace("\r\n", "\n") << "CR LF";
        QTest::newRow("no closing line")
            << QByteArray(good).replace("</PList>,</PList>,</PList>,</PList>\r\n", "")
            << "before </PList>";
        QTest::newRow("three cells")
            << goodFile("G", {"Ann,Archer,ann@example.org"}) << "four cells";
        QTest::newRow("bad address")
            << goodFile("G", {"Ann,Archer,ann at example.org,A"}) << "e-mail";
        QTest::newRow("no people") << goodFile("G", {}) << "no people";
        QTest::newRow("no group") << goodFile("", {"A,B,a@b.org,C"}) << "group name";
        QTest::newRow("pipe in group") << goodFile("A|B", {"A,B,a@b.org,C"}) << "group name";
        QTest::newRow("bad flag") << QByteArray(good).replace("<CanBCast>Y</CanBCast>",
                                                              "<CanBCast>yes</CanBCast>")
                                  << "CanBCast";
        QTest::newRow("tags out of order")
            << QByteArray(good).replace(
                   "<AutoAdd>1</AutoAdd>\r\n<SendInvitations>0</SendInvitations>",
                   "<SendInvitations>0</SendInvitations>\r\n<AutoAdd>1</AutoAdd>")
            << "AutoAdd";
        QTest::newRow("text after the end") << good + "<PList>\r\n"
                                            << "after the closing";
        // The length 3 must be given, or the embedded NUL would end the literal after "A".
        // `replace` changes every "Ann" in the file.
        QTest::newRow("NUL byte") << QByteArray(good).replace("Ann", QByteArray("A\0n", 3))
                                  << "NUL";
        QTest::newRow("control character in a name")
            << goodFile("G", {"A\x01,B,a@b.org,C"}) << "name";
        // The micro sign's capital is Greek, which the code page lacks.
        QTest::newRow("capital outside the code page")
            << goodFile("unit \xb5", {"A,B,a@b.org,C"}) << "Windows-1252";
        // One byte over the limit; the size check refuses it whatever the content.
        QTest::newRow("too large") << QByteArray(nolserver::kMaxPListBytes + 1, 'x') << "larger";
    }
    void refusesMalformed()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, why);
        QString error;
        // A refusal leaves the result empty and fills `error`; the row's fragment then shows which
        // rule refused it.
        QVERIFY(!parsePList(bytes, &error));
        QVERIFY2(error.contains(why), qPrintable(error));
    }

    void realUpload()
    {
        QTemporaryDir dir;
        const QString db = dir.filePath("ftp.db");
        ServerProcess server(db);
        // FTP port 0 lets the system pick a free port; the real port is read back from the log
        // below.
        if (!server.start({"--ftp-port", "0"})) {
            if (server.log().contains("pyftpdlib"))
                QSKIP("no python3 with pyftpdlib (scripts/bootstrap installs it)");
            QFAIL(qPrintable(server.log()));
        }
        const QRegularExpression re("FTP pickup listening on 127\\.0\\.0\\.1 port (\\d+)");
        // Waits for either the listening line or the start failure, so a missing FTP module is
        // reported rather than waited out for the full minute.
        QTRY_VERIFY_WITH_TIMEOUT(
            re.match(server.log()).hasMatch() || server.log().contains("can't start"), 60000);
        if (server.log().contains("No module named 'pyftpdlib'"))
            QSKIP("no python3 with pyftpdlib (scripts/bootstrap installs it)");
        const auto m = re.match(server.log());
        const quint16 port = quint16(m.captured(1).toUInt());

        // A wrong password is refused by the FTP server.
        QVERIFY(upload(port, "PList.txt", goodFile(), "wrong") != CURLE_OK);

        // A malformed file is set aside and changes nothing.
        QCOMPARE(upload(port, "PList.txt", goodFile("Bad", {"only,two"})), CURLE_OK);
        QTRY_VERIFY_WITH_TIMEOUT(server.log().contains("PList.txt refused"), 60000);
        // The upload no longer sits in the uploads folder; it was moved into `rejected`, which is
        // now non-empty.
        QVERIFY(!QFile::exists(db + ".uploads/PList.txt"));
        QVERIFY(!QDir(db + ".uploads/rejected").isEmpty());

        // A good one creates the group with its people.
        QCOMPARE(upload(port, "PList.txt", goodFile()), CURLE_OK);
        QTRY_VERIFY_WITH_TIMEOUT(server.log().contains("group NIGHT SHIFT created"), 60000);
        // Both people of the default list were added with the new group.
        QVERIFY(server.log().contains("2 people added"));
        QVERIFY(!QFile::exists(db + ".uploads/PList.txt"));
        // The same list again extends the group: nobody twice.
        QCOMPARE(upload(port, "plist.TXT",
                        goodFile("night shift", {"Bo,Berg,bo.berg@example.org,BoB",
                                                 "Cy,Cole,cy.cole@example.org,CyC"})),
                 CURLE_OK);
        // The second upload uses the lower-case file name `plist.TXT` and the group "night shift",
        // which `goodFile` upper-cases to the same group. Of Bo and Cy, only Cy is new, so the log
        // reads 1 added and 1 there already.
        QTRY_VERIFY_WITH_TIMEOUT(
            server.log().contains("group NIGHT SHIFT extended: 1 people added, 1 there already"),
            60000);
        server.stop();

        // The database is opened only after `stop`, so the check reads what the server wrote, with
        // the admin password.
        nolserver::ServerDatabase check(db);
        QString error;
        QVERIFY2(check.open("quill", &error), qPrintable(error));
        QSqlQuery q(check.connection());
        QVERIFY(q.exec("SELECT COUNT(*) FROM memberships m JOIN groups g ON g.id = m.group_id "
                       "WHERE g.name = 'NIGHT SHIFT' AND m.can_broadcast = 1") &&
                q.next());
        // Ann, Bo and Cy give 3 memberships, each with broadcast allowed from `<CanBCast>Y`.
        QCOMPARE(q.value(0).toInt(), 3);
        QVERIFY(q.exec("SELECT COUNT(*) FROM groups WHERE name = 'BAD'") && q.next());
        // The malformed upload's group, upper-cased to "BAD", was never created.
        QCOMPARE(q.value(0).toInt(), 0);
    }
};

QTEST_GUILESS_MAIN(TestFtpPickup)
#include "tst_ftppickup.moc"
