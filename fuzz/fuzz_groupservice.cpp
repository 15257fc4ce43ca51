// The group service's protocol under hostile bytes, on both sides. The first
// byte picks the target:
//   0  the client's reader (framing, escapes, greeting, replies, tables),
//      cut into chunks whose sizes come from the input;
//   1  a server session before log-on, raw bytes;
//   2  a logged-on server session (in-memory database with the demo
//      organisation), the input turned into requests: each line becomes
//      "<n> TAB <verb> TAB <rest>" (or "<n> TAB <verb>" when there is no
//      rest) with the verb picked by its first byte
//      (byte % 14, in the order of `verbs` below);
//   3  a logged-on NolGroupCOM (virtual time) that receives the input as
//      server data, raises what it makes of it, and then runs an operation,
//      which must end (true or false) without hanging;
//   7  a NolGroupCOM logging on to an impostor: the input takes the place of
//      the server's answer to the proof; nothing of it may be raised as data
//      (the server never proved itself), and the log-on must end in time.
// Nothing may crash, and the invariants checked below must hold. Every input
// runs against a server of its own (a fresh database, throttle and clock), so
// what one input changes never decides what the next one does, and a crash
// reproduces from its input alone.
//
// With FUZZ_REPORT set, the run ends by naming the request verbs of side 2
// that got past their count of values (answered otherwise than "<verb> needs
// n values, not m."), i.e. reached their own handling of the values.

#include "components/groupservice/groupprotocol.h"
#include "components/groupservice/nolgroupcom.h"
#include "components/groupservice/scram.h"

#include "../tests/groupservice/sessionsocket.h"

#include <QCoreApplication>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <string>

using namespace groupservice;

namespace {

QCoreApplication* app()
{
    static int argc = 1;
    static char name[] = "fuzz_groupservice";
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

void clientReader(const uint8_t* data, size_t size)
{
    ServerStreamReader reader;
    std::deque<ServerItem> items;
    size_t pos = 0;
    bool ok = true;
    const bool greet = size > 0 && (data[0] & 1);
    if (greet)
        ok = reader.feed("NOLGROUP\t2\tfuzz\n", items);
    size_t i = 1;
    while (pos < size && ok) {
        const size_t chunk = size_t(data[i % size] % 64) + 1;
        ++i;
        const size_t n = std::min(chunk, size - pos);
        ok = reader.feed(QByteArrayView(reinterpret_cast<const char*>(data) + pos, qsizetype(n)),
                         items);
        pos += n;
    }
    check(ok || !reader.error().isEmpty(), "a refused stream names its fault");
    for (const ServerItem& item : items) {
        if (item.kind == ServerItem::Event &&
            (item.name == u"GROUPS" || item.name == u"PEOPLE" || item.name == u"HISTORY")) {
            check(item.table.recordCount() == item.text.toInt(), "table holds its count");
            check(item.table.recordCount() <= MaxHistoryRecords, "table within limits");
        }
    }
}

struct ServerRig
{
    platform::testing::FakeClock clock;
    nolserver::ServerDatabase db{QStringLiteral(":memory:")};
    nolserver::LogOnThrottle throttle{clock, 0, 0};
    nolserver::GroupSessionConfig config;
    QByteArray out;
    ServerRig()
    {
        QString error;
        check(db.open(QStringLiteral("quill"), &error, groupservice::scram::MinIterations),
              "database opens");
        check(db.seedDemo(&error), "demo seeds");
    }
};

// The verbs of side 2 whose values were looked at (see FUZZ_REPORT above).
struct Reached
{
    std::set<std::string> verbs;
    const bool report = std::getenv("FUZZ_REPORT") != nullptr;
    ~Reached()
    {
        if (!report)
            return;
        std::string list;
        for (const std::string& v : verbs)
            list += (list.empty() ? "" : " ") + v;
        std::printf("request verbs past their count of values: %zu (%s)\n", verbs.size(),
                    list.c_str());
    }
};

Reached& reached()
{
    static Reached r;
    return r;
}

std::unique_ptr<nolserver::GroupSession> newSession(ServerRig& rig)
{
    auto session = std::make_unique<nolserver::GroupSession>(
        rig.db, rig.throttle, rig.clock, rig.config, QStringLiteral("10.0.0.9"), 1, nullptr);
    QObject::connect(session.get(), &nolserver::GroupSession::send,
                     [&rig](const QByteArray& b) { rig.out += b; });
    session->start();
    return session;
}

bool logOnSession(ServerRig& rig, nolserver::GroupSession& session)
{
    scram::Client client(QStringLiteral("quill"));
    rig.out.clear();
    session.receive(encodeLine({"1", "LOGON1", "OS-DBT", client.clientFirst()}));
    QStringList fields;
    decodeLine(rig.out.trimmed(), fields);
    QString final;
    QString error;
    if (!client.clientFinal(fields.value(4), &final, &error))
        return false;
    session.receive(encodeLine({"2", "LOGON2", final}));
    return session.isLoggedOn();
}

// Every server answer must be well-formed protocol.
void checkServerOutput(const QByteArray& out)
{
    ServerStreamReader reader;
    std::deque<ServerItem> items;
    check(reader.feed("NOLGROUP\t2\tx\n", items), "greeting");
    check(reader.feed(out, items), "the server's output parses");
}

void serverRaw(const uint8_t* data, size_t size)
{
    ServerRig rig;
    auto session = newSession(rig);
    rig.out.clear();
    session->receive(QByteArrayView(reinterpret_cast<const char*>(data), qsizetype(size)));
    checkServerOutput(rig.out);
    check(!session->isLoggedOn(), "no log-on without the password");
}

void serverRequests(const uint8_t* data, size_t size)
{
    static const char* const verbs[] = {
        "LOAD",  "DELGROUP",  "DELPERSON",     "SETCANBCAST", "SETBCASTALL", "MOVE",   "ADDPERSON",
        "SETIM", "ADMININFO", "RESETPASSWORD", "HISTORY",     "LOGON1",      "LOGON2", "X"};
    ServerRig rig;
    auto session = newSession(rig);
    check(logOnSession(rig, *session), "log-on works");
    rig.out.clear();
    const QByteArray input(reinterpret_cast<const char*>(data), qsizetype(size));
    int n = 10;
    std::map<int, const char*> sent;
    QByteArray requests;
    for (const QByteArray& piece : input.split('\n')) {
        if (piece.isEmpty())
            continue;
        const char* verb = verbs[uchar(piece.at(0)) % (sizeof(verbs) / sizeof(verbs[0]))];
        sent[n] = verb;
        // A line of its verb byte alone is the request without values.
        requests += QByteArray::number(n++) + '\t' + verb;
        if (piece.size() > 1)
            requests += '\t' + piece.mid(1);
        requests += '\n';
    }
    session->receive(requests);
    checkServerOutput(rig.out);
    if (!reached().report)
        return;
    for (const QByteArray& line : rig.out.split('\n')) {
        QStringList fields;
        if (!line.startsWith("R\t") || !decodeLine(line, fields) || fields.size() < 4)
            continue;
        const auto verb = sent.find(fields[1].toInt());
        if (verb == sent.end() || std::strcmp(verb->second, "X") == 0)
            continue;
        const bool countRefused =
            fields[2] == u"INVALID" && fields[3].contains(QStringLiteral(" values, not "));
        if (!countRefused)
            reached().verbs.insert(verb->second);
    }
}

void clientSession(const uint8_t* data, size_t size)
{
    platform::testing::FakeClock clock;
    SessionServer server(clock);
    QString error;
    check(server.db.seedDemo(&error), "demo seeds");
    server.vouched = true;
    NolGroupCOM com(clock, [&server] { return std::make_unique<SessionSocket>(server); });
    com.setTimeouts(1000, 1000);
    com.setWorker([](std::function<void()> work) { work(); });
    int events = 0;
    QObject::connect(&com, &NolGroupCOM::PersonReceived,
                     [&](const QString&, const QString& count, const NolGroupTable& t) {
                         check(count.toInt() == t.recordCount(), "count matches the table");
                         ++events;
                     });
    com.SetServer(QStringLiteral("fuzz"), QStringLiteral("1959"));
    check(com.LogOnAndLoad(QStringLiteral("OS-DBT"), QStringLiteral("quill")), "log-on");
    clock.advance(50);
    SessionSocket* socket = SessionSocket::last();
    if (socket)
        socket->injectFromServer(QByteArray(reinterpret_cast<const char*>(data), qsizetype(size)));
    clock.advance(10);
    const qint64 start = clock.elapsedMs();
    com.SetIMEnabled(QStringLiteral("DEMO"), true);
    check(clock.elapsedMs() - start <= 1100, "an operation ends within its time-out");
    clock.advance(10);
}

void impostor(const uint8_t* data, size_t size)
{
    platform::testing::FakeClock clock;
    const QByteArray input(reinterpret_cast<const char*>(data), qsizetype(size));
    SessionServer server(clock);
    QString error;
    check(server.db.seedDemo(&error), "demo seeds");
    server.vouched = true;
    server.rewrite = [&input](const QByteArray& bytes) {
        return bytes.startsWith("R\t2\tOK") ? input : bytes;
    };
    NolGroupCOM com(clock, [&server] { return std::make_unique<SessionSocket>(server); });
    com.setTimeouts(1000, 1000);
    com.setWorker([](std::function<void()> work) { work(); });
    int raised = 0;
    auto count = [&raised] { ++raised; };
    QObject::connect(&com, &NolGroupCOM::TotalsReceived, count);
    QObject::connect(&com, &NolGroupCOM::GroupReceived, count);
    QObject::connect(&com, &NolGroupCOM::PersonReceived, count);
    QObject::connect(&com, &NolGroupCOM::ServerMessage, count);
    QObject::connect(&com, &NolGroupCOM::HistoryReceived, count);
    QObject::connect(&com, &NolGroupCOM::AdminInfoReceived, count);
    QObject::connect(&com, &NolGroupCOM::loadFinished, count);
    com.SetServer(QStringLiteral("fuzz"), QStringLiteral("1959"));
    const qint64 start = clock.elapsedMs();
    com.LogOnAndLoad(QStringLiteral("OS-DBT"), QStringLiteral("quill"));
    check(clock.elapsedMs() - start <= 3100, "the log-on ends within its time-outs");
    clock.advance(100);
    check(raised == 0, "nothing is raised from a server that did not prove itself");
    check(!com.isLoggedOn(), "no log-on without the server's proof");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    app();
    if (size == 0)
        return 0;
    if (data[0] % 8 == 7) {
        impostor(data + 1, size - 1);
        return 0;
    }
    switch (data[0] % 4) {
    case 0:
        clientReader(data + 1, size - 1);
        break;
    case 1:
        serverRaw(data + 1, size - 1);
        break;
    case 2:
        serverRequests(data + 1, size - 1);
        break;
    default:
        clientSession(data + 1, size - 1);
        break;
    }
    return 0;
}
