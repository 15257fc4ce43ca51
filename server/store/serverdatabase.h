#pragma once

// The server's database: one SQLite file (WAL mode) through
// QtSql, shared by the group-service listener and the receiver listener.
//
// The file and its journal files are owner-only (0600); a folder made for
// the database is 0700.
//
// Every statement binds its values; every change is one transaction, so a
// change is either wholly stored or not at all, also when the server is
// killed between two statements. The schema carries its version in
// PRAGMA user_version and is brought up to date by the numbered migrations
// in serverdatabase.cpp (append new ones there; never edit a landed one).
//
// Texts compare exactly (case included): "Sales" and "sales" are two
// groups. Passwords of people are kept as Argon2id hashes (passwordhash.h;
// older PBKDF2 hashes still verify); the administrator's as a SCRAM verifier.

#include "components/groupservice/scram.h"
#include "server/security/passwordhash.h"

#include <QSqlDatabase>
#include <QString>
#include <QStringList>
#include <QVariantList>

#include <functional>
#include <optional>

namespace nolserver {

// The outcome of a change: ok, or an error code and a text for the user.
struct DbResult
{
    bool ok = true;
    QString code; // "NOTFOUND", "EXISTS", "INVALID", "DATABASE"
    QString text;

    static DbResult success(const QString& text = QString()) { return {true, QString(), text}; }
    static DbResult failure(const QString& code, const QString& text)
    {
        return {false, code, text};
    }
};

// One broadcast as the history shows it (the receiver side stores them).
struct BroadcastRow
{
    qint64 number = 0;
    QString issued;  // "yyyy-MM-dd HH:mm:ss"
    QString expires; // same form, or empty
    QString priority;
    QString senderName;
    QString senderEmail;
    QString subject; // character 6 for a line break
    QString body;
    QString kind;
    QString url;
    QString targetGroup;
};

// The database file when none is given: server.db in the user's XDG data
// folder (nolvar-server/).
QString defaultDatabasePath();

class ServerDatabase
{
public:
    // The file is opened by open(); ":memory:" gives a private database.
    explicit ServerDatabase(const QString& path);
    ~ServerDatabase();
    ServerDatabase(const ServerDatabase&) = delete;
    ServerDatabase& operator=(const ServerDatabase&) = delete;

    // Opens the file (creating it and its folder), switches on WAL and
    // foreign keys, and runs the migrations. A new database gets the
    // administrator password `initialAdminPassword`. False with *error when
    // the file can't be opened, is not a database, or was made by a newer
    // server. The password's verifier takes `verifierIterations` rounds
    // (tests choose the lowest accepted cost to run quicker).
    bool open(const QString& initialAdminPassword, QString* error,
              int verifierIterations = groupservice::scram::VerifierIterations);
    bool isOpen() const;
    QString path() const { return m_path; }
    int schemaVersion() const;
    static int latestSchemaVersion();
    // The connection, for the receiver side's own statements (same thread).
    QSqlDatabase connection() const;
    // Begins a transaction that will write: it takes the write lock at once
    // (waiting up to the busy time-out while another connection, such as
    // the FTP pickup's worker, writes), so it never fails halfway because
    // what it read went stale. End it with commit() or rollback().
    static bool beginWrite(QSqlDatabase db);

    // Fills the demo organisation once: a few groups and a few dozen people,
    // among them "demo@example.org" (password "demo") in the group "DEMO".
    // *seeded tells whether it did (false: it was there already).
    bool seedDemo(QString* error, bool* seeded = nullptr);
    // Fills a large organisation once, for load tests and benchmarks:
    // `people` people "person000001@example.org"... (first name "First<n>",
    // last name "Last<n>") spread round-robin over groups "Group 0001"... of
    // kLargeGroupSize people each (1,000 groups for 100,000 people).
    static constexpr int kLargeGroupSize = 100;
    bool seedLarge(int people, QString* error, bool* seeded = nullptr);

    // --- The administrator ---
    std::optional<groupservice::scram::Verifier> adminVerifier() const;
    // Stores the verifier of the password, made with `iterations` rounds
    // (tests choose the lowest accepted cost to run quicker).
    DbResult setAdminPassword(const QString& password,
                              int iterations = groupservice::scram::VerifierIterations);
    // The twelve values of the administrator's details (see NolGroupCOM).
    QStringList adminInfo(const QString& serverName) const;
    // Stores the product, the six details, the e-mail, the flag and (when
    // given) a new verifier, in one transaction.
    DbResult applyAdminInfo(const QStringList& info, const QString& email, bool enabled,
                            const std::optional<groupservice::scram::Verifier>& verifier);

    // --- Groups and people ---
    DbResult createGroup(const QString& name, bool imEnabled = false);
    DbResult deleteGroup(const QString& group);
    DbResult deletePerson(const QString& email, const QString& group);
    DbResult setCanBroadcast(const QString& email, const QString& group, bool value);
    DbResult setBroadcastToAll(const QString& email, const QString& group, bool value);
    DbResult movePerson(const QString& email, const QString& fromGroup, const QString& toGroup);
    // Adds the person to an existing group; a new e-mail address makes a new
    // person (unregistered, no password); a known one keeps its names.
    DbResult addPerson(const QString& email, const QString& firstName, const QString& lastName,
                       bool canBroadcast, bool broadcastToAll, bool wendaro, const QString& group);
    DbResult setImEnabled(const QString& group, bool enabled);
    // Gives the person a new random password (stored hashed) and hands it
    // out once in *temporary. A person who never registered counts as
    // registered from then on, with that password.
    DbResult resetPassword(const QString& email, QString* temporary);

    // --- Settings ---
    // Whether receivers may register themselves ("registration" is "open");
    // closed by default, also for a database that predates the setting.
    bool registrationOpen() const;
    DbResult setRegistrationOpen(bool open);

    // --- Reading ---
    struct Totals
    {
        int groups = 0;
        int people = 0;
    };
    // Everything of one load, read in one transaction: the totals, then every
    // group (name, number of people) by name, then every membership as the
    // 17 fields of a PersonReceived record, by group name and then e-mail.
    // False when a read fails.
    bool readLoad(const std::function<void(const Totals&)>& onTotals,
                  const std::function<void(const QString& name, int people)>& onGroup,
                  const std::function<void(const QStringList& person)>& onPerson) const;
    // The newest `limit` broadcasts, oldest first, as 8-field history records.
    bool readHistory(int limit, const std::function<void(const QStringList&)>& onRecord) const;
    DbResult addBroadcast(const BroadcastRow& row);

    // People's passwords (see passwordhash.h: slow on purpose).
    static QString hashPassword(const QString& password, const PasswordCost& cost = PasswordCost());
    static bool verifyPassword(const QString& password, const QString& hash);
    DbResult setPersonPassword(const QString& email, const QString& password);
    // The stored hash ("" when none or no such person).
    QString personPasswordHash(const QString& email) const;

private:
    bool migrate(QString* error);
    DbResult inTransaction(const std::function<DbResult()>& body);
    // Runs `sql` on one membership: `values`, then the group's and the
    // person's IDs, are bound in that order. One row must change.
    DbResult changeMembership(const QString& email, const QString& group, const QString& sql,
                              QVariantList values);
    std::optional<qint64> groupId(const QString& name) const;
    std::optional<qint64> personId(const QString& email) const;

    QString m_path;
    QString m_connectionName;
};

} // namespace nolserver
