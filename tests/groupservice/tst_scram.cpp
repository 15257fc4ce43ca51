/*
 * Exercises the SCRAM log-on used by the group service: the PBKDF2 key derivation, then a Client
 * and Server trading clientFirst, serverFirst, clientFinal and serverFinal messages in that order.
 * It checks that wrong passwords and replayed proofs are refused, and that bad messages on either
 * side fail with an error. It also covers iteration bounds, channel binding, and the text form of
 * a stored Verifier. Server outcomes are compared against Accepted, Refused, Malformed and
 * BindingMismatch.
 */
#include "components/groupservice/scram.h"

#include <QTest>

using namespace groupservice::scram;

namespace {
// A verifier at the lowest accepted cost: the exchange is the same, the
// tests quicker.
Verifier quick(const QString& password)
{
    // An empty salt here still yields a distinct verifier each call, which the storedKey
    // comparison at the end of verifierText depends on.
    return makeVerifier(password, QByteArray(), MinIterations);
}
} // namespace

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
        // The same password and salt at 4096 rounds must give another key, showing the count is
        // really applied.
        QCOMPARE(saltedPassword("password", "salt", 4096).toHex(),
                 QByteArray("c5e478d59288c841aa530db6845c4c8d962893a001ce4e11a4963873aa98134a"));
    }

    void acceptedBothWays()
    {
        const Verifier v = quick("quill");
        Client client("quill");
        Server server(v);
        QString serverFirst, clientFinal, serverFinal, error;
        // The first client message carries no channel binding ("n,,"), the user admin, and the
        // client nonce after r=.
        QVERIFY(client.clientFirst().startsWith("n,,n=admin,r="));
        QVERIFY2(server.serverFirst(client.clientFirst(), &serverFirst, &error), qPrintable(error));
        QVERIFY2(client.clientFinal(serverFirst, &clientFinal, &error), qPrintable(error));
        // Only the proof crosses the wire, never the password text.
        QVERIFY(!clientFinal.contains("quill"));
        QCOMPARE(server.clientFinal(clientFinal, &serverFinal, &error), Server::Accepted);
        QVERIFY(client.verifyServerFinal(serverFinal));
        // A signature of the right length but wrong bytes must fail, and so must text that isn't
        // in v= form.
        QVERIFY(!client.verifyServerFinal("v=" + QByteArray(32, 'x').toBase64()));
        QVERIFY(!client.verifyServerFinal("garbage"));
    }

    void wrongPasswordRefused_data()
    {
        QTest::addColumn<QString>("password");
        // Near misses: one letter short, case changed, empty, and a trailing space; every one must
        // be refused, so the comparison is exact.
        QTest::newRow("other") << "quil";
        QTest::newRow("case") << "Quill";
        QTest::newRow("empty") << "";
        QTest::newRow("longer") << "quill ";
    }
    void wrongPasswordRefused()
    {
        QFETCH(QString, password);
        Client client(password);
        Server server(quick("quill"));
        QString serverFirst, clientFinal, serverFinal, error;
        QVERIFY(server.serverFirst(client.clientFirst(), &serverFirst, &error));
        QVERIFY(client.clientFinal(serverFirst, &clientFinal, &error));
        QCOMPARE(server.clientFinal(clientFinal, &serverFinal, &error), Server::Refused);
        // A refused log-on gets no server signature, leaving the client nothing to verify.
        QVERIFY(serverFinal.isEmpty());
    }

    void proofIsBoundToThisExchange()
    {
        // A proof recorded from one log-on is worthless in the next.
        const Verifier v = quick("quill");
        Client client("quill");
        Server first(v);
        QString serverFirst, clientFinal, serverFinal, error;
        QVERIFY(first.serverFirst(client.clientFirst(), &serverFirst, &error));
        QVERIFY(client.clientFinal(serverFirst, &clientFinal, &error));
        // The proof was computed over the first server's messages, so the second server, with its
        // own challenge, rejects it as Malformed rather than Refused.
        Server second(v);
        QVERIFY(second.serverFirst(client.clientFirst(), &serverFirst, &error));
        QCOMPARE(second.clientFinal(clientFinal, &serverFinal, &error), Server::Malformed);
        // And a server answers one proof only.
        QCOMPARE(first.clientFinal(clientFinal, &serverFinal, &error), Server::Accepted);
        // Once a server has answered, it is spent: the same final message a second time is
        // Malformed.
        QCOMPARE(first.clientFinal(clientFinal, &serverFinal, &error), Server::Malformed);
    }

    void malformedClientMessages_data()
    {
        QTest::addColumn<QString>("clientFirst");
        // Each row breaks one rule of the first message: no "n,," header, a binding the server
        // lacks, a user other than admin, a missing or empty nonce, an extension attribute, or
        // nothing at all.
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
        Server server(quick("quill"));
        QString serverFirst, error;
        QVERIFY(!server.serverFirst(clientFirst, &serverFirst, &error));
        QVERIFY(!error.isEmpty());
    }

    void malformedServerChallenges_data()
    {
        QTest::addColumn<QString>("serverFirst");
        // The client's nonce is NONCE, so the server nonce must begin with it and add to it; the
        // salt must decode, iterations must be in bounds, and attributes must come in r, s, i
        // order.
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
        // After a failed challenge the client expects no signature, so any server final is
        // rejected.
        QVERIFY(!client.verifyServerFinal("v=abc"));
    }

    // What a server may ask the client to hash: within the bounds the
    // client hashes, outside it refuses at once and says why in words.
    void iterationBounds_data()
    {
        QTest::addColumn<QString>("iterations");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("fewest") << QString::number(MinIterations) << true;
        QTest::newRow("below fewest") << QString::number(MinIterations - 1) << false;
        QTest::newRow("above most") << QString::number(MaxIterations + 1) << false;
        // A count that doesn't fit an int must be refused, not wrapped into range.
        QTest::newRow("beyond int") << "99999999999" << false;
    }
    void iterationBounds()
    {
        QFETCH(QString, iterations);
        QFETCH(bool, accepted);
        Client client("quill", "NONCE");
        QString error;
        const auto challenge =
            client.readServerFirst("r=NONCEx,s=c2FsdA==,i=" + iterations, &error);
        // readServerFirst returns a value that tests false on failure and otherwise holds the salt
        // and iteration count.
        QCOMPARE(bool(challenge), accepted);
        if (accepted) {
            QCOMPARE(challenge->iterations, iterations.toInt());
            QCOMPARE(challenge->salt, QByteArray("salt"));
        } else {
            QVERIFY2(error.contains("rounds of password hashing"), qPrintable(error));
            // The message names the upper bound, so the user learns the limit.
            QVERIFY(error.contains(QString::number(MaxIterations)));
        }
    }

    // New verifiers cost what the guidance asks; the cost before still logs
    // on, through the two-step client the component uses.
    void verifierCostAndOlderVerifiers()
    {
        // Without a salt or cost, makeVerifier uses VerifierIterations, which must be at least
        // 600000 and no more than clients accept.
        QCOMPARE(makeVerifier("quill").iterations, VerifierIterations);
        QVERIFY(VerifierIterations >= 600000 && VerifierIterations <= MaxIterations);
        const Verifier old = makeVerifier("quill", "0123456789abcdef", MinIterations);
        Client client("quill");
        Server server(old);
        QString serverFirst, serverFinal, error;
        QVERIFY(server.serverFirst(client.clientFirst(), &serverFirst, &error));
        // The two-step path: readServerFirst parses the challenge, the caller derives the salted
        // password itself, and finish builds the final message from it, here at the verifier's
        // stored MinIterations.
        const auto challenge = client.readServerFirst(serverFirst, &error);
        QVERIFY2(challenge, qPrintable(error));
        QCOMPARE(challenge->iterations, MinIterations);
        const QString clientFinal = client.finish(
            saltedPassword(client.password(), challenge->salt, challenge->iterations));
        QCOMPARE(server.clientFinal(clientFinal, &serverFinal, &error), Server::Accepted);
        QVERIFY(client.verifyServerFinal(serverFinal));
    }

    // Channel binding: the log-on holds only when both sides bind it to the
    // same certificate.
    void channelBinding_data()
    {
        QTest::addColumn<QByteArray>("clientBinding");
        QTest::addColumn<QByteArray>("serverBinding");
        QTest::addColumn<bool>("started");
        QTest::addColumn<int>("result");
        const QByteArray a(32, 'a');
        const QByteArray b(32, 'b');
        // Binding compares bytes: equal bytes accept, different bytes pass the first step and fail
        // only at the proof as BindingMismatch, and binding on one side only fails at serverFirst,
        // so result is 0 and unused.
        QTest::newRow("same certificate") << a << a << true << int(Server::Accepted);
        QTest::newRow("relayed: another certificate")
            << b << a << true << int(Server::BindingMismatch);
        QTest::newRow("client does not bind") << QByteArray() << a << false << 0;
        QTest::newRow("server without TLS") << a << QByteArray() << false << 0;
        QTest::newRow("neither binds")
            << QByteArray() << QByteArray() << true << int(Server::Accepted);
    }
    void channelBinding()
    {
        QFETCH(QByteArray, clientBinding);
        QFETCH(QByteArray, serverBinding);
        QFETCH(bool, started);
        QFETCH(int, result);
        // Static, so the verifier is built once for all rows.
        static const Verifier v = makeVerifier("quill", "0123456789abcdef", MinIterations);
        Client client("quill", QByteArray(), clientBinding);
        Server server(v, QByteArray(), serverBinding);
        // A client given binding data names tls-server-end-point in its header instead of "n,,".
        QCOMPARE(client.clientFirst().startsWith("p=tls-server-end-point,,n=admin,r="),
                 !clientBinding.isEmpty());
        QString serverFirst, clientFinal, serverFinal, error;
        QCOMPARE(server.serverFirst(client.clientFirst(), &serverFirst, &error), started);
        if (!started) {
            QVERIFY(!error.isEmpty());
            return;
        }
        QVERIFY(client.clientFinal(serverFirst, &clientFinal, &error));
        QCOMPARE(int(server.clientFinal(clientFinal, &serverFinal, &error)), result);
        // The client accepts the server's final message only when the server accepted the proof.
        QCOMPARE(client.verifyServerFinal(serverFinal), result == int(Server::Accepted));
        if (result == int(Server::BindingMismatch))
            QVERIFY2(error.contains("relaying"), qPrintable(error));
    }

    void verifierText()
    {
        const Verifier v = makeVerifier("quill", "0123456789abcdef", 5000);
        // toText and fromText must round-trip; fromText refuses empty text, the wrong number of
        // fields, an extra field, and an iteration count below the minimum (10 here).
        const auto back = Verifier::fromText(v.toText());
        QVERIFY(back);
        QCOMPARE(*back, v);
        QVERIFY(!v.toText().contains("quill"));
        QVERIFY(!Verifier::fromText(""));
        QVERIFY(!Verifier::fromText("a,b,c,d"));
        QVERIFY(!Verifier::fromText(v.toText() + ",x"));
        QString fewRounds = v.toText();
        // This works because the count 5000 sits between commas in the text form.
        fewRounds.replace(",5000,", ",10,");
        QVERIFY(!Verifier::fromText(fewRounds));
        // Two verifiers of one password differ by their salt.
        QVERIFY(quick("quill").storedKey != quick("quill").storedKey);
    }
};

QTEST_GUILESS_MAIN(TestScram)
#include "tst_scram.moc"
