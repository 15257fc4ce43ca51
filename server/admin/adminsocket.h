#pragma once

// The administrator's command line to a running server: a local socket in a
// private folder (see adminSocketPaths), found from the database file, so
// "nolvar-server send --db PATH ..." reaches the server started with
// "--db PATH". The command sends its arguments as one line (a JSON array);
// the server answers one line (a JSON object: "ok" and "text") and closes.
//
// Commands:
//   send --to GROUP[,GROUP...]|--all --subject S --text T [--priority HIGH|MEDIUM|LOW]
//        [--kind ALLTEXT|SENDWEB|TEXT] [--url U] [--expires 30m|12h|7d]
//        [--from-name N] [--from-email E]
//   msgbox --to EMAIL --title T --text T
//   buddy --to EMAIL --from EMAIL --text T [--nick N]
//   redirect --to EMAIL --host H --port P
//   who
// --to of send may be repeated; the broadcast goes once to each member of
// any of the groups.

#include <QObject>
#include <QString>
#include <QStringList>

class QLocalServer;

namespace nolserver {

class ReceiverServer;

// Where the server's socket for a database file may be, in the order
// tried: "$XDG_RUNTIME_DIR/nolvar-server/<hash of the path>" when that
// runtime folder is private, then "<database>.run/command". The server makes
// its socket at the first; each folder is 0700 and the server's own.
QStringList adminSocketPaths(const QString& databasePath);
QString adminSocketPath(const QString& databasePath);
// True when the socket's folder is private and whatever is at the path is a
// socket of this user (or nothing); else false with *error.
bool checkAdminSocketPath(const QString& path, QString* error);
// True when the arguments are one of the commands above.
bool isAdminCommand(const QStringList& arguments);
// Runs a command against the running server; prints what it did (stdout) or
// the error (stderr); returns the exit code.
int runAdminCommand(const QStringList& arguments);

struct AdminResult
{
    bool ok = false;
    QString text;
};

class AdminServer : public QObject
{
    Q_OBJECT
public:
    AdminServer(ReceiverServer& receivers, QObject* parent = nullptr);
    ~AdminServer() override;

    bool listen(const QString& databasePath, QString* error);
    void close();

    // One command (without --db), as the socket hands it over.
    AdminResult execute(const QStringList& arguments);

private:
    void onNewConnection();

    ReceiverServer& m_receivers;
    QLocalServer* m_server;
};

} // namespace nolserver
