#pragma once

// The administrator's command line to a running server: a local socket
// (owner-only) whose name follows from the database file, so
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

// The socket name for a database file.
QString adminSocketName(const QString& databasePath);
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
