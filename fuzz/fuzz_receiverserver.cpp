// The server's receiver side under a hostile client: sessions
// of the receivers' listener on an in-memory database with the demo
// organisation, on virtual time, with no socket. The first byte picks how the
// rest is fed:
//   0  raw bytes into a fresh session, cut into chunks whose sizes (and the
//      virtual time between them) come from the input;
//   1  the same into a session logged on as the demo person, with a second
//      session of that person logging on behind it;
//   2  lines built from the input: each line becomes "<name>|<rest>" with the
//      message name picked by its first byte, some with real addresses and
//      passwords in their fields;
//   3  a broadcast whose texts come from the input, sent to the people online
//      and caught up by a person logging on after it.
// Nothing may crash; every line the server sends is well formed ("|||" and
// LF, broadcasts of exactly 14 fields); what a session keeps stays bounded.

#include "server/net/logonthrottle.h"
#include "server/receivers/receiverserver.h"
#include "server/receivers/receiversession.h"

#include "platform/codec.h"
#include "platform/testing/fakeclock.h"

#include <QCoreApplication>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

using namespace nolserver;

namespace {

QCoreApplication* app()
{
    static int argc = 1;
    static char name[] = "fuzz_receiverserver";
    static char* argv[] = {name, nullptr};
    static QCoreApplication* instance =
        QCoreApplication::instance() ? nullptr : new QCoreApplication(argc, argv);
    return instance;
}

void check(bool condition, const char* what)
{
    if (!condition) {
        std::fprintf(stderr, "invariant broken: %s\n", what);
        std::abort();
    }
}

struct Rig
{
    platform::testing::FakeClock clock;
    ServerDatabase db{QStringLiteral(":memory:")};
    std::unique_ptr<ReceiverServer> server;
    Rig()
    {
        QString error;
        check(db.open(QStringLiteral("quill"), &error), "database opens");
        check(db.seedDemo(&error), "demo seeds");
        ReceiverServerConfig config;
        config.passwordCost = PasswordCost::cheapest(); // registrations stay cheap
        config.passwordThreads = 0;
        server = std::make_unique<ReceiverServer>(db, clock, config, nullptr);
        // The demo person's password with a cheap hash: under the sanitizers
        // the full count of rounds would take most of the run.
        const std::optional<ReceiverPerson> demo =
            server->store().person(QStringLiteral("demo@example.org"));
        check(demo.has_value(), "the demo person is there");
        check(server->store()
                  .registerPerson(demo->id, demo->firstName, demo->lastName, QStringLiteral("Demo"),
                                  ServerDatabase::hashPassword(QStringLiteral("demo"),
                                                               PasswordCost::cheapest()))
                  .ok,
              "the demo password is set");
    }
};

Rig& rig()
{
    static Rig r;
    return r;
}

// One session and everything it sent.
struct Session
{
    explicit Session(Rig& r, const QString& address = QStringLiteral("10.0.0.9"))
        : rig(r),
          session(r.server->createSession(address, QStringLiteral("127.0.0.1"), 1961, nullptr))
    {
        QObject::connect(session.get(), &ReceiverSession::send,
                         [this](const QByteArray& b) { out += b; });
        QObject::connect(session.get(), &ReceiverSession::closeRequested,
                         [this] { closed = true; });
    }
    ~Session()
    {
        // As the listener does when the socket goes.
        rig.server->sessionGone(session.get());
    }
    void feed(QByteArrayView bytes)
    {
        session->receive(bytes.toByteArray());
        const ReceiverSessionConfig& c = rig.server->config().session;
        check(session->bufferedBytes() <= std::max(c.maxLineBytes, c.maxHeldBytes),
              "what a session keeps is bounded");
        check(!closed || session->bufferedBytes() == 0, "a closed session keeps nothing");
    }
    Rig& rig;
    std::unique_ptr<ReceiverSession> session;
    QByteArray out;
    bool closed = false;
};

// Every line the server sends ends in "|||" and LF, holds no other line end,
// and a broadcast has exactly 14 fields.
void checkOutput(const QByteArray& out)
{
    if (out.isEmpty())
        return;
    check(out.endsWith('\n'), "the output ends with a whole line");
    const QList<QByteArray> lines = out.chopped(1).split('\n');
    for (const QByteArray& line : lines) {
        check(line.endsWith("|||"), "a line ends in |||");
        check(!line.contains('\r'), "no CR inside a line");
        if (line.startsWith("NOL_BCAST|"))
            check(line.count('|') == 16, "a broadcast has 14 fields");
    }
}

void settle(Rig& r)
{
    // Long enough for any held-back log-on answer.
    r.clock.advance(LogOnThrottle::DefaultMaxDelayMs + 1);
}

void chunked(Session& s, const uint8_t* data, size_t size)
{
    size_t pos = 0;
    size_t i = 0;
    while (pos < size) {
        const uint8_t b = data[i % size];
        ++i;
        const size_t n = std::min<size_t>(size_t(b % 97) + 1, size - pos);
        s.feed(QByteArrayView(reinterpret_cast<const char*>(data) + pos, qsizetype(n)));
        pos += n;
        // Now and then time passes, so the rate bound is not all that is met.
        if (b & 0x80)
            s.rig.clock.advance(int(b & 0x7f) * 20);
    }
}

const QByteArray kDemoLogOn = "LOGON|CC-RO|demo@example.org|192.0.2.1|CC-RO|1024|1024|1024|0|3.0|0|"
                              "demo|CC-RO|CC-RO|||2|0|||\n";

void raw(const uint8_t* data, size_t size)
{
    Rig& r = rig();
    {
        Session s(r);
        chunked(s, data, size);
        settle(r);
        checkOutput(s.out);
    }
    settle(r);
}

void loggedOn(const uint8_t* data, size_t size)
{
    Rig& r = rig();
    {
        Session s(r, QStringLiteral("10.0.0.10"));
        s.feed(kDemoLogOn);
        settle(r);
        r.clock.advance(1000);
        chunked(s, data, size);
        settle(r);
        // The same person again, from elsewhere: the first goes offline.
        const bool first = s.session->loggedOn() && !s.closed;
        Session second(r, QStringLiteral("10.0.0.11"));
        second.feed(kDemoLogOn);
        settle(r);
        if (first && second.session->loggedOn())
            check(s.closed && s.out.contains("GOOFFLINE|demo|||\n"), "the older session goes");
        checkOutput(s.out);
        checkOutput(second.out);
    }
    settle(r);
}

void lines(const uint8_t* data, size_t size)
{
    static const char* const names[] = {"LOGON",
                                        "REGNEW",
                                        "IMHERE",
                                        "LOGON|CC-RO|demo@example.org",
                                        "REGNEW||bert.brandt@example.org|Bb|Bert|Brandt",
                                        "LOGON|CC-RO|bert.brandt@example.org",
                                        "NOL_BCAST",
                                        "IMHERE|demo@example.org",
                                        "logon",
                                        ""};
    Rig& r = rig();
    {
        Session s(r, QStringLiteral("10.0.0.12"));
        const QByteArray input(reinterpret_cast<const char*>(data), qsizetype(size));
        for (const QByteArray& piece : input.split('\n')) {
            if (piece.isEmpty())
                continue;
            const char* name = names[uchar(piece.at(0)) % (sizeof(names) / sizeof(names[0]))];
            s.feed(QByteArray(name) + '|' + piece.mid(1) + '\n');
            r.clock.advance(60);
        }
        settle(r);
        checkOutput(s.out);
    }
    settle(r);
}

void broadcast(const uint8_t* data, size_t size)
{
    Rig& r = rig();
    {
        Session online(r, QStringLiteral("10.0.0.13"));
        online.feed(kDemoLogOn);
        settle(r);
        online.out.clear();
        const QString text = platform::fromWindows1252(
            QByteArray(reinterpret_cast<const char*>(data), qsizetype(size)));
        const qsizetype third = text.size() / 3;
        Broadcast b;
        b.priority = QStringLiteral("HIGH");
        b.kind = text.left(1).isEmpty() ? QStringLiteral("ALLTEXT") : text.left(8);
        b.subject = text.left(third);
        b.body = text.mid(third, third);
        b.url = text.mid(2 * third);
        b.senderName = text.right(5);
        b.senderEmail = QStringLiteral("a|b@example.org");
        b.issued = r.clock.now().addSecs(-qint64(size) * 3600);
        b.expires = r.clock.now().addSecs(3600);
        // Every other input to a group named by the input (usually none).
        if (size % 2)
            b.targetGroups = {text.left(12), QStringLiteral("DEMO")};
        int sentTo = 0;
        QString error;
        const std::optional<Broadcast> stored = r.server->broadcast(b, &sentTo, &error);
        check(stored.has_value() != !error.isEmpty(), "a broadcast is stored or says why not");
        if (stored && online.session->loggedOn())
            check(online.out.count("NOL_BCAST|") == 1, "the person online gets it once");
        checkOutput(online.out);
    }
    {
        // A person logging on now gets what is waiting, once.
        Session later(r, QStringLiteral("10.0.0.14"));
        later.feed(kDemoLogOn);
        settle(r);
        checkOutput(later.out);
        later.out.clear();
        later.feed(kDemoLogOn);
        settle(r);
        check(!later.out.contains("NOL_BCAST|"), "nothing is delivered twice");
    }
    settle(r);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    app();
    rig();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    app();
    if (size == 0)
        return 0;
    switch (data[0] % 4) {
    case 0:
        raw(data + 1, size - 1);
        break;
    case 1:
        loggedOn(data + 1, size - 1);
        break;
    case 2:
        lines(data + 1, size - 1);
        break;
    default:
        broadcast(data + 1, size - 1);
        break;
    }
    return 0;
}
