/*
 * Lets a command-line run of the server drive a running server through a local socket.
 * runAdminCommand finds the socket that belongs to the chosen database, writes the arguments as
 * one compact JSON array line and prints the one-line {ok, text} reply. AdminServer listens on the
 * same path, buffers each connection until its first newline, runs execute and answers once before
 * it disconnects. execute parses the options of send, msgbox, buddy, redirect and who, then hands
 * the work to ReceiverServer, its store or an online ReceiverSession.
 */
#include "server/admin/adminsocket.h"

#include "server/receivers/receiverserver.h"
#include "server/security/privatefiles.h"
#include "server/store/serverdatabase.h"

#include "platform/clock.h"

#include <QCommandLineParser>
#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocalServer>
#include <QLocalSocket>
#include <QRegularExpression>

#include <cstdio>

#include <sys/stat.h>
#include <unistd.h>

namespace nolserver {

namespace {

// These are the accepted first words; both isAdminCommand and the unknown-command reply read this
// list.
const QStringList kCommands = {QStringLiteral("send"), QStringLiteral("msgbox"),
                               QStringLiteral("buddy"), QStringLiteral("redirect"),
                               QStringLiteral("who")};

// A connection may send this many bytes without a newline before it gets a failure; a request
// whose newline has arrived is parsed whatever its length.
constexpr int kMaxRequestBytes = 256 * 1024;

AdminResult fail(const QString& text)
{
    return {false, text};
}

// "30m", "12h", "7d" or a date and time "yyyy-MM-dd HH:mm".
std::optional<QDateTime> readExpiry(const QString& text, const QDateTime& now)
{
    // The duration is up to five digits and a unit: "12h" gives n = 12 and 12 * 3600 = 43200
    // seconds after now, while "0m" is refused by the n <= 0 check.
    static const QRegularExpression duration(QStringLiteral("^(\\d{1,5})([mhd])$"));
    const QRegularExpressionMatch m = duration.match(text.trimmed());
    if (m.hasMatch()) {
        const qint64 n = m.captured(1).toLongLong();
        if (n <= 0)
            return std::nullopt;
        const QChar unit = m.captured(2).at(0);
        return now.addSecs(n * (unit == u'm' ? 60 : unit == u'h' ? 3600 : 86400));
    }
    // The formats are tried in order and the first that parses decides; a time not after now is
    // refused rather than tried against the next format.
    for (const QString& format :
         {QStringLiteral("yyyy-MM-dd HH:mm"), QStringLiteral("yyyy-MM-dd HH:mm:ss"),
          QStringLiteral("yyyy-MM-ddTHH:mm"), QStringLiteral("yyyy-MM-ddTHH:mm:ss")}) {
        const QDateTime t = QDateTime::fromString(text.trimmed(), format);
        if (t.isValid())
            return t > now ? std::optional<QDateTime>(t) : std::nullopt;
    }
    return std::nullopt;
}

QString printable(const QString& s)
{
    // Caps user-supplied values echoed back in replies at 200 characters.
    return s.left(200);
}

} // namespace

QStringList adminSocketPaths(const QString& databasePath)
{
    // The path is made absolute so that the same database reached by different relative paths
    // gives the same socket names.
    const QString absolute = QFileInfo(databasePath).absoluteFilePath();
    QStringList paths;
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    // The runtime folder is used only when it is absolute and passes isPrivateFolder; the name
    // there is the first 16 hex characters of the SHA-256 of the database path, so each database
    // gets its own socket.
    if (!runtime.isEmpty() && QDir::isAbsolutePath(runtime) && isPrivateFolder(runtime, nullptr)) {
        const QByteArray hash =
            QCryptographicHash::hash(absolute.toUtf8(), QCryptographicHash::Sha256)
                .toHex()
                .left(16);
        paths.append(runtime + QStringLiteral("/nolvar-server/") + QString::fromLatin1(hash));
    }
    // The last candidate is always present: for a database at /srv/x.db it is
    // /srv/x.db.run/command.
    paths.append(absolute + QStringLiteral(".run/command"));
    return paths;
}

QString adminSocketPath(const QString& databasePath)
{
    // The server listens on the first candidate, so the runtime folder wins whenever it qualifies;
    // the client tries all the candidates in the same order.
    return adminSocketPaths(databasePath).first();
}

bool checkAdminSocketPath(const QString& path, QString* error)
{
    // The containing folder must pass isPrivateFolder before the entry itself is looked at.
    if (!isPrivateFolder(QFileInfo(path).absolutePath(), error))
        return false;
    struct stat st
    {
    };
    // lstat does not follow links, so a symbolic link at the path counts as a non-socket and is
    // refused below.
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0)
        return true; // nothing there yet
    // Only a socket owned by the effective user is accepted.
    if (!S_ISSOCK(st.st_mode) || st.st_uid != ::geteuid()) {
        if (error)
            *error = QStringLiteral("%1 is not a socket of this user; the server did not make "
                                    "it. Remove it.")
                         .arg(path);
        return false;
    }
    return true;
}

bool isAdminCommand(const QStringList& arguments)
{
    // Only the first argument is matched, exactly and case-sensitively.
    return !arguments.isEmpty() && kCommands.contains(arguments.first());
}

int runAdminCommand(const QStringList& arguments)
{
    // --db PATH (or --db=PATH) picks the server; the rest goes to it.
    QString db = defaultDatabasePath();
    QStringList rest;
    // Every --db occurrence is consumed and the last one wins; all other arguments keep their
    // order for the server.
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        const QString& a = arguments.at(i);
        if (a == u"--db") {
            if (i + 1 >= arguments.size()) {
                std::fputs("nolvar-server: --db needs a file name.\n", stderr);
                // The exit status is 2 for a malformed command line, 1 for no server, no answer or
                // a refused command, and 0 on success.
                return 2;
            }
            db = arguments.at(++i);
        } else if (a.startsWith(QStringLiteral("--db="))) {
            db = a.mid(5);
        } else {
            rest.append(a);
        }
    }
    // The server's socket, where it would make it; only one this user made
    // in a private folder is trusted (no other user can pose as the server).
    QLocalSocket socket;
    QString problem;
    bool connected = false;
    for (const QString& path : adminSocketPaths(db)) {
        // A candidate whose folder does not exist is skipped silently, as is one with no socket
        // yet; a failed check or a failed connection keeps its reason for the message below.
        if (!QFileInfo::exists(QFileInfo(path).absolutePath()))
            continue;
        QString why;
        if (!checkAdminSocketPath(path, &why)) {
            problem = why;
            continue;
        }
        if (!QFileInfo::exists(path))
            continue;
        socket.connectToServer(path);
        // Each candidate gets five seconds, and the first one that connects is used.
        if (socket.waitForConnected(5000)) {
            connected = true;
            break;
        }
        problem = socket.errorString();
    }
    if (!connected) {
        std::fprintf(stderr,
                     "nolvar-server: no server is running on the database %s%s. Start one "
                     "with: nolvar-server --db %s\n",
                     QFileInfo(db).absoluteFilePath().toUtf8().constData(),
                     problem.isEmpty() ? ""
                                       : QStringLiteral(" (%1)").arg(problem).toUtf8().constData(),
                     db.toUtf8().constData());
        return 1;
    }
    // The request is one line: the remaining arguments as a compact JSON array of strings, ended
    // by the newline the server waits for.
    socket.write(QJsonDocument(QJsonArray::fromStringList(rest)).toJson(QJsonDocument::Compact) +
                 '\n');
    QByteArray reply;
    // Reading goes on until the reply's newline arrives and stops early only when a 30-second wait
    // ends with nothing buffered.
    while (!reply.contains('\n')) {
        if (!socket.waitForReadyRead(30000)) {
            if (socket.bytesAvailable() == 0) {
                std::fputs("nolvar-server: the server did not answer.\n", stderr);
                return 1;
            }
        }
        reply += socket.readAll();
    }
    // Only the first line is decoded; text that is not a JSON object gives an empty object, so ok
    // reads as false and the text is empty.
    const QJsonObject answer = QJsonDocument::fromJson(reply.left(reply.indexOf('\n'))).object();
    const QByteArray text = answer.value(QStringLiteral("text")).toString().toUtf8();
    if (!answer.value(QStringLiteral("ok")).toBool()) {
        std::fprintf(stderr, "nolvar-server: %s\n", text.constData());
        return 1;
    }
    std::fprintf(stdout, "%s\n", text.constData());
    return 0;
}

AdminServer::AdminServer(ReceiverServer& receivers, QObject* parent)
    : QObject(parent), m_receivers(receivers), m_server(new QLocalServer(this))
{
    // UserAccessOption limits the socket to the user who runs the server.
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    connect(m_server, &QLocalServer::newConnection, this, &AdminServer::onNewConnection);
}

AdminServer::~AdminServer()
{
    close();
}

bool AdminServer::listen(const QString& databasePath, QString* error)
{
    const QString name = adminSocketPath(databasePath);
    // The socket's folder is the server's own (0700); anything in it that
    // this user did not make stops the start.
    QString why;
    // makePrivateFolder prepares the folder first, then checkAdminSocketPath vets whatever already
    // sits at the socket path.
    if (!makePrivateFolder(QFileInfo(name).absolutePath(), &why) ||
        !checkAdminSocketPath(name, &why)) {
        if (error)
            *error = QStringLiteral("The command socket can't be made safely: %1").arg(why);
        return false;
    }
    // A socket left by a server that was killed: remove it, unless one
    // answers there.
    if (QFileInfo::exists(name)) {
        QLocalSocket probe;
        probe.connectToServer(name);
        // A connection within 500 ms means a live server owns the socket; otherwise the leftover
        // entry is removed so that listen can bind.
        if (probe.waitForConnected(500)) {
            if (error)
                *error = QStringLiteral("Another server is already running on the database %1.")
                             .arg(databasePath);
            return false;
        }
        QFile::remove(name);
    }
    if (!m_server->listen(name)) {
        if (error)
            *error = QStringLiteral("Can't open the command socket %1: %2")
                         .arg(name, m_server->errorString());
        return false;
    }
    m_receivers.log(
        QStringLiteral("commands on the local socket %1").arg(m_server->fullServerName()));
    return true;
}

void AdminServer::close()
{
    if (m_server->isListening())
        m_server->close();
}

void AdminServer::onNewConnection()
{
    // All pending connections are drained, and each socket deletes itself once the peer
    // disconnects.
    while (QLocalSocket* socket = m_server->nextPendingConnection()) {
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
            // Only the first request on a connection is answered; any later data is ignored.
            if (socket->property("answered").toBool())
                return;
            // Partial input is kept in the socket's "buffer" property between readyRead calls
            // until a newline arrives.
            QByteArray buffer = socket->property("buffer").toByteArray() + socket->readAll();
            const qsizetype end = buffer.indexOf('\n');
            AdminResult result;
            if (end < 0) {
                // Without a newline the buffer keeps waiting up to kMaxRequestBytes; past that the
                // connection gets the too-long failure.
                if (buffer.size() <= kMaxRequestBytes) {
                    socket->setProperty("buffer", buffer);
                    return;
                }
                result = fail(QStringLiteral("The command is too long."));
            } else {
                QJsonParseError parseError;
                const QJsonDocument doc = QJsonDocument::fromJson(buffer.left(end), &parseError);
                // Only a JSON array is accepted; non-string elements become empty arguments
                // through toString.
                if (!doc.isArray()) {
                    result = fail(QStringLiteral("The command could not be read."));
                } else {
                    QStringList arguments;
                    for (const QJsonValue& v : doc.array())
                        arguments.append(v.toString());
                    result = execute(arguments);
                }
            }
            // Every outcome, success or failure, sends one compact {ok, text} line, and then this
            // side closes the connection.
            socket->setProperty("answered", true);
            QJsonObject answer;
            answer.insert(QStringLiteral("ok"), result.ok);
            answer.insert(QStringLiteral("text"), result.text);
            socket->write(QJsonDocument(answer).toJson(QJsonDocument::Compact) + '\n');
            socket->flush();
            socket->disconnectFromServer();
        });
    }
}

AdminResult AdminServer::execute(const QStringList& arguments)
{
    if (!isAdminCommand(arguments))
        return fail(QStringLiteral("Unknown command; the commands are %1.")
                        .arg(kCommands.join(QStringLiteral(", "))));
    const QString command = arguments.first();
    QCommandLineParser p;
    // The options are declared once and added per command; who gets none, so any option given to
    // who fails in parse.
    const QCommandLineOption to(QStringLiteral("to"), QString(), QStringLiteral("X"));
    const QCommandLineOption all(QStringLiteral("all"));
    const QCommandLineOption priority(QStringLiteral("priority"), QString(), QStringLiteral("P"),
                                      QStringLiteral("MEDIUM"));
    const QCommandLineOption kind(QStringLiteral("kind"), QString(), QStringLiteral("K"),
                                  QStringLiteral("ALLTEXT"));
    const QCommandLineOption subject(QStringLiteral("subject"), QString(), QStringLiteral("S"));
    const QCommandLineOption text(QStringLiteral("text"), QString(), QStringLiteral("T"));
    const QCommandLineOption url(QStringLiteral("url"), QString(), QStringLiteral("U"));
    const QCommandLineOption expires(QStringLiteral("expires"), QString(), QStringLiteral("E"),
                                     QStringLiteral("7d"));
    const QCommandLineOption fromName(QStringLiteral("from-name"), QString(), QStringLiteral("N"),
                                      QStringLiteral("Administrator"));
    const QCommandLineOption fromEmail(QStringLiteral("from-email"), QString(),
                                       QStringLiteral("E"));
    const QCommandLineOption from(QStringLiteral("from"), QString(), QStringLiteral("E"));
    const QCommandLineOption nick(QStringLiteral("nick"), QString(), QStringLiteral("N"));
    const QCommandLineOption title(QStringLiteral("title"), QString(), QStringLiteral("T"));
    const QCommandLineOption host(QStringLiteral("host"), QString(), QStringLiteral("H"));
    const QCommandLineOption port(QStringLiteral("port"), QString(), QStringLiteral("P"));
    if (command == u"send")
        p.addOptions({to, all, priority, kind, subject, text, url, expires, fromName, fromEmail});
    else if (command == u"msgbox")
        p.addOptions({to, title, text});
    else if (command == u"buddy")
        p.addOptions({to, from, text, nick});
    else if (command == u"redirect")
        p.addOptions({to, host, port});
    // QCommandLineParser treats the first element as the program name, so a placeholder goes
    // before the options.
    if (!p.parse(QStringList{QStringLiteral("nolvar-server")} + arguments.mid(1)))
        return fail(QStringLiteral("%1: %2").arg(command, p.errorText()));
    // No command takes positional arguments.
    if (!p.positionalArguments().isEmpty())
        return fail(QStringLiteral("%1: unexpected argument \"%2\".")
                        .arg(command, printable(p.positionalArguments().first())));

    // The lambda sets *session to the online receiver named by --to and returns nullopt, or it
    // returns the failure to send back.
    auto needOnline = [&](ReceiverSession** session) -> std::optional<AdminResult> {
        if (!p.isSet(to) || p.value(to).isEmpty())
            return fail(QStringLiteral("%1 needs --to EMAIL.").arg(command));
        *session = m_receivers.online(p.value(to));
        if (!*session)
            return fail(QStringLiteral("%1 is not online (see: nolvar-server who).")
                            .arg(printable(p.value(to))));
        return std::nullopt;
    };

    if (command == u"who") {
        const QList<ReceiverSession*> sessions = m_receivers.onlineSessions();
        QStringList lines;
        lines.append(QStringLiteral("%1 receiver(s) online").arg(sessions.size()));
        for (ReceiverSession* s : sessions)
            lines.append(QStringLiteral("%1  from %2  since %3")
                             .arg(s->email(), s->peerAddress(),
                                  s->since().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"))));
        return {true, lines.join(u'\n')};
    }
    if (command == u"send") {
        // Exactly one of --to and --all must be given; both or neither fail.
        if (p.isSet(to) == p.isSet(all))
            return fail(QStringLiteral("send needs either --to GROUP or --all."));
        Broadcast b;
        // --to may be given several times, each a group or a comma list of
        // groups (a value that names a group as a whole is that group).
        for (const QString& value : p.values(to)) {
            // A value that names an existing group is kept whole; otherwise it is split at commas.
            // For "a,b" with no group of that name, the targets are a and b, and blanks and
            // repeats are dropped after trimming.
            const QStringList names = m_receivers.store().groupExists(value.trimmed())
                                          ? QStringList{value.trimmed()}
                                          : value.split(u',');
            for (const QString& name : names)
                if (!name.trimmed().isEmpty() && !b.targetGroups.contains(name.trimmed()))
                    b.targetGroups.append(name.trimmed());
        }
        // Without this check, --to with only commas or blanks would leave the list empty, the same
        // state that --all produces.
        if (p.isSet(to) && b.targetGroups.isEmpty())
            return fail(QStringLiteral("send: --to needs a group name."));
        if (b.targetGroups.size() > 100)
            return fail(QStringLiteral("send: at most 100 groups at once."));
        // Priority is case-insensitive: "high" becomes HIGH, and the default is MEDIUM.
        b.priority = p.value(priority).toUpper();
        if (b.priority != u"HIGH" && b.priority != u"MEDIUM" && b.priority != u"LOW")
            return fail(QStringLiteral("send: --priority is HIGH, MEDIUM or LOW."));
        b.kind = p.value(kind).toUpper();
        // Only the length of --kind is checked here: 1 to 20 characters after upper-casing.
        if (b.kind.isEmpty() || b.kind.size() > 20)
            return fail(QStringLiteral("send: --kind is ALLTEXT, SENDWEB or TEXT."));
        b.subject = p.value(subject);
        b.body = p.value(text);
        // The subject must be non-empty; --text must be given but may be empty.
        if (b.subject.isEmpty() || !p.isSet(text))
            return fail(QStringLiteral("send needs --subject and --text."));
        if (b.subject.size() > 1000 || b.body.size() > 20000)
            return fail(QStringLiteral("send: the subject (1,000) or text (20,000 characters) "
                                       "is too long."));
        b.url = p.value(url);
        if (b.kind == u"SENDWEB" && b.url.isEmpty())
            return fail(QStringLiteral("send: a SENDWEB broadcast needs --url."));
        b.issued = m_receivers.clock().now();
        // The expiry is read relative to the issue time, so the default 7d gives the issue time
        // plus seven days.
        const std::optional<QDateTime> until = readExpiry(p.value(expires), b.issued);
        if (!until)
            return fail(QStringLiteral("send: --expires is a duration such as 30m, 12h or 7d, or "
                                       "a later date and time \"yyyy-MM-dd HH:mm\"."));
        b.expires = *until;
        b.senderName = p.value(fromName);
        // Without --from-email, the store's administrator address is used.
        b.senderEmail = p.isSet(fromEmail) ? p.value(fromEmail) : m_receivers.store().adminEmail();
        int sentTo = 0;
        QString error;
        // sentTo receives the count of online receivers reached; when no result comes back, error
        // holds the reason.
        const std::optional<Broadcast> stored = m_receivers.broadcast(b, &sentTo, &error);
        if (!stored)
            return fail(QStringLiteral("send: %1").arg(error));
        return {true,
                QStringLiteral("broadcast %1 to %2: sent to %3 online receiver(s); the "
                               "others get it at log-on until %4")
                    .arg(stored->number)
                    .arg(b.targetGroups.isEmpty() ? QStringLiteral("everyone")
                         : b.targetGroups.size() == 1
                             ? QStringLiteral("group %1").arg(printable(b.targetGroups.first()))
                             : QStringLiteral("groups %1")
                                   .arg(printable(ReceiverStore::targetText(b.targetGroups))))
                    .arg(sentTo)
                    .arg(ReceiverStore::timeText(stored->expires))};
    }
    // The remaining commands all need one online receiver named by --to.
    ReceiverSession* session = nullptr;
    if (auto problem = needOnline(&session))
        return *problem;
    if (command == u"msgbox") {
        if (!p.isSet(title) || !p.isSet(text))
            return fail(QStringLiteral("msgbox needs --title and --text."));
        // Sends the fields MSGBOX, the title and the text to that receiver's session.
        session->sendLine({QStringLiteral("MSGBOX"), p.value(title), p.value(text)});
        return {true, QStringLiteral("message box sent to %1").arg(session->email())};
    }
    if (command == u"buddy") {
        if (!p.isSet(from) || !p.isSet(text))
            return fail(QStringLiteral("buddy needs --from EMAIL and --text."));
        const QDateTime now = m_receivers.clock().now();
        // Without --nick, the nickname is the part of --from before the first @.
        const QString nickName = p.isSet(nick) ? p.value(nick) : p.value(from).section(u'@', 0, 0);
        // The fields keep fixed positions: the text and the sender, then four empty fields, the
        // date as MM/dd/yyyy and the time as HH:mm:ss, two more empty fields, and the nickname
        // last.
        session->sendLine(
            {QStringLiteral("BUDDYMSG"), p.value(text), p.value(from), QString(), QString(),
             QString(), QString(), now.toString(QStringLiteral("MM/dd/yyyy")),
             now.toString(QStringLiteral("HH:mm:ss")), QString(), QString(), nickName});
        return {true, QStringLiteral("personal message sent to %1").arg(session->email())};
    }
    // redirect
    bool portOk = false;
    // toInt fails on a missing or non-numeric value, which portOk catches; the range check then
    // keeps only 1 to 65535.
    const int portNumber = p.value(port).toInt(&portOk);
    if (!p.isSet(host) || p.value(host).isEmpty() || !portOk || portNumber < 1 ||
        portNumber > 65535)
        return fail(QStringLiteral("redirect needs --host HOST and --port 1-65535."));
    session->sendLine({QStringLiteral("REDIRECT"), p.value(host), QString::number(portNumber)});
    return {true, QStringLiteral("%1 told to log on to %2 port %3")
                      .arg(session->email(), printable(p.value(host)))
                      .arg(portNumber)};
}

} // namespace nolserver
