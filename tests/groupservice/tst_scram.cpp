#include "components/groupservice/scram.h"

#include <QTest>

using namespace groupservice::scram;

class TestScram : public QObject
{
    Q_OBJECT

private slots:
    // The key derivation against published PBKDF2-HMAC-SHA-256 vectors.
    void keyDerivationMatchesPbkdf2Vector()
    {
        // PBKDF2-HMAC-SHA256("password", "salt", 1, 32), a published vector.
        QCOMPARE(saltedPassword("password", "salt", 1).toHex(),
                 QByteArray("120fb6cffcf8b32c43e7225256c4f837a86548c92ccc35480805987cb70be17b"));
        QCOMPARE(saltedPassword("password", "salt", 4096).toHex(),
                 QByteArray("c5e478d59288c841aa530db6845c4c8d962893a001ce4e11a4963873aa98134a"));
    }

    void acceptedBothWays()
    {
        const Verifier v = makeVerifier("quill");
        Client client("quill");
        Server server(v);
        QString serverFirst, clientFinal, serverFinal, error;
        QVERIFY(client.clientFirst().startsWith("n,,n=admin,r="));
        QVERIFY2(server.serverFirst(client.clientFirst(), &serverFirst, &error), qPrintable(error));
        QVERIFY2(client.clientFinal(serverFirst, &clientFinal, &error), qPrintable(error));
        QVERIFY(!clientFinal.contains("quill"));
        QCOMPARE(server.clientFinal(clientFinal, &serverFinal, &error), Server::Accepted);
        QVERIFY(client.verifyServerFinal(serverFinal));
        QVERIFY(!client.verifyServerFinal("v=" + QByteArray(32, 'x').toBase64()));
        QVERIFY(!client.verifyServerFinal("garbage"));
    }

    void wrongPasswordRefused_data()
    {
        QTest::addColumn<QString>("password");
        QTest::newRow("other") << "quil";
        QTest::newRow("case") << "Quill";
        QTest::newRow("empty") << "";
        QTest::newRow("longer") << "quill ";
    }
    void wrongPasswordRefused()
    {
        QFETCH(QString, password);
        Client client(password);
        Server server(makeVerifier("quill"));
        QString serverFirst, clientFinal, serverFinal, error;
        QVERIFY(server.serverFirst(client.clientFirst(), &serverFirst, &error));
        QVERIFY(client.clientFinal(serverFirst, &clientFinal, &error));
        QCOMPARE(server.clientFinal(clientFinal, &serverFinal, &error), Server::Refused);
        QVERIFY(serverFinal.isEmpty());
    }

    void proofIsBoundToThisExchange()
    {
        // A proof recorded from one log-on is worthless in the next.
        const Verifier v = makeVerifier("quill");
        Client client("quill");
        Server first(v);
        QString serverFirst, clientFinal, serverFinal, error;
        QVERIFY(first.serverFirst(client.clientFirst(), &serverFirst, &error));
        QVERIFY(client.clientFinal(serverFirst, &clientFinal, &error));
        Server second(v);
        QVERIFY(second.serverFirst(client.clientFirst(), &serverFirst, &error));
        QCOMPARE(second.clientFinal(clientFinal, &serverFinal, &error), Server::Malformed);
        // And a server answers one proof only.
        QCOMPARE(first.clientFinal(clientFinal, &serverFinal, &error), Server::Accepted);
        QCOMPARE(first.clientFinal(clientFinal, &serverFinal, &error), Server::Malformed);
    }

    void malformedClientMessages_data()
    {
        QTest::addColumn<QString>("clientFirst");
        QTest::newRow("no header") << "n=admin,r=abc";
        QTest::newRow("channel binding") << "p=tls,,n=admin,r=abc";
        QTest::newRow("other user") << "n,,n=root,r=abc";
        QTest::newRow("no nonce") << "n,,n=admin";
        QTest::newRow("empty nonce") << "n,,n=admin,r=";
        QTest::newRow("extension") << "n,,m=x,n=admin,r=abc";
        QTest::newRow("empty") << "";
    }
    void malformedClientMessages()
    {
        QFETCH(QString, clientFirst);
        Server server(makeVerifier("quill"));
        QString serverFirst, error;
        QVERIFY(!server.serverFirst(clientFirst, &serverFirst, &error));
        QVERIFY(!error.isEmpty());
    }

    void malformedServerChallenges_data()
    {
        QTest::addColumn<QString>("serverFirst");
        QTest::newRow("not our nonce") << "r=zzzz1234,s=c2FsdA==,i=4096";
        QTest::newRow("nonce not extended") << "r=NONCE,s=c2FsdA==,i=4096";
        QTest::newRow("bad salt") << "r=NONCEx,s=!!!,i=4096";
        QTest::newRow("few iterations") << "r=NONCEx,s=c2FsdA==,i=1";
        QTest::newRow("many iterations") << "r=NONCEx,s=c2FsdA==,i=99999999";
        QTest::newRow("order") << "s=c2FsdA==,r=NONCEx,i=4096";
        QTest::newRow("empty") << "";
    }
    void malformedServerChallenges()
    {
        QFETCH(QString, serverFirst);
        Client client("quill", "NONCE");
        QString clientFinal, error;
        QVERIFY(!client.clientFinal(serverFirst, &clientFinal, &error));
        QVERIFY(!error.isEmpty());
        QVERIFY(!client.verifyServerFinal("v=abc"));
    }

    void verifierText()
    {
        const Verifier v = makeVerifier("quill", "0123456789abcdef", 5000);
        const auto back = Verifier::fromText(v.toText());
        QVERIFY(back);
        QCOMPARE(*back, v);
        QVERIFY(!v.toText().contains("quill"));
        QVERIFY(!Verifier::fromText(""));
        QVERIFY(!Verifier::fromText("a,b,c,d"));
        QVERIFY(!Verifier::fromText(v.toText() + ",x"));
        QString fewRounds = v.toText();
        fewRounds.replace(",5000,", ",10,");
        QVERIFY(!Verifier::fromText(fewRounds));
        // Two verifiers of one password differ by their salt.
        QVERIFY(makeVerifier("quill").storedKey != makeVerifier("quill").storedKey);
    }
};

QTEST_GUILESS_MAIN(TestScram)
#include "tst_scram.moc"
