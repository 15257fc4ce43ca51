#pragma once

// The group service's line protocol, shared by NolGroupCOM and the
// server: framing, field escapes, limits, and the messages a
// client reads from the server. docs/group-service-protocol.md describes it
// for people.
//
// A line is UTF-8 text ending in LF. Fields are separated by TAB. Inside a
// field a backslash starts an escape: \\ backslash, \t TAB, \n LF, \r CR, and
// \uXXXX (four hex digits) for a UTF-16 unit that is not part of a valid pair,
// so that every QString goes through unchanged. Any other character after a
// backslash, a raw CR, bytes that are not UTF-8, a line longer than
// MaxLineBytes or with more than MaxFields fields is a protocol fault.

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringList>

#include <deque>
#include <optional>

#include "components/groupservice/nolgrouptable.h"

namespace groupservice {

inline constexpr int ProtocolVersion = 2;
inline constexpr char GreetingWord[] = "NOLGROUP";
inline constexpr int MaxLineBytes = 65536;  // a line without its LF, after escaping
inline constexpr int MaxFields = 32;        // fields on one line
inline constexpr int MaxBatchRecords = 500; // records of one GROUPS or PEOPLE event
inline constexpr int MaxHistoryRecords = 10000;
inline constexpr int GroupFields = 2;
inline constexpr int PersonFields = 17;
inline constexpr int HistoryFields = 8;
inline constexpr int AdminInfoValues = 12;
// The UPLOADED event: outcome, group, people added, people there already, text.
inline constexpr int UploadedValues = 5;

// One field escaped (without separators).
void appendEscaped(QByteArray& out, const QString& field);

// Encodes the fields as one line with its LF appended to `out`. False (out
// unchanged, *error set) when the line would break a limit.
bool encodeLine(const QStringList& fields, QByteArray& out, QString* error = nullptr);
// The same, for callers that know the fields fit (the server's own events);
// an empty array when they do not.
QByteArray encodeLine(const QStringList& fields);

// Splits one line (without its LF; a single trailing CR is ignored) into
// fields. False with *error on any fault.
bool decodeLine(QByteArrayView line, QStringList& fields, QString* error = nullptr);

// Cuts arriving bytes into lines of at most MaxLineBytes.
class LineReader
{
public:
    enum Status
    {
        NoLine,  // wait for more bytes
        Line,    // `line` holds the next line without its LF
        TooLong, // a line broke the limit: the stream is no longer usable
    };

    void feed(QByteArrayView bytes);
    Status next(QByteArray& line);
    void clear();
    qsizetype buffered() const { return m_buffer.size() - m_pos; }

private:
    QByteArray m_buffer;
    qsizetype m_pos = 0;     // start of the next line
    qsizetype m_scanned = 0; // bytes after m_pos already known to hold no LF
    bool m_broken = false;
};

// What a client reads from the server, one complete message at a time.
struct ServerItem
{
    enum Kind
    {
        Greeting, // args: server name; version in `id`
        Reply,    // id, status ("OK" or an error code), text, args (data fields)
        Event,    // name, args; table for GROUPS, PEOPLE, HISTORY
        Bye,      // text: why the server closes the connection
    };
    Kind kind = Event;
    int id = 0;
    QString status;
    QString text;
    QString name;
    QStringList args;
    NolGroupTable table;
};

// Turns the decoded lines of a server into ServerItems: checks the greeting,
// the shape of replies and events, and gathers the record lines that follow a
// table event. The first fault makes it stop for good.
class ServerStreamParser
{
public:
    // Feeds one decoded line. Complete items are appended to `out`. False on
    // a fault (error() tells which).
    bool addLine(const QStringList& fields, std::deque<ServerItem>& out);
    const QString& error() const { return m_error; }
    bool greeted() const { return m_greeted; }
    void reset();

private:
    bool fail(const QString& error);

    bool m_greeted = false;
    bool m_failed = false;
    QString m_error;
    std::optional<ServerItem> m_table; // a table event waiting for its records
    int m_recordsLeft = 0;
};

// Reads bytes from the server: LineReader + decodeLine + ServerStreamParser.
class ServerStreamReader
{
public:
    // False once a fault has been found (error() tells which); the stream is
    // unusable from then on.
    bool feed(QByteArrayView bytes, std::deque<ServerItem>& out);
    const QString& error() const { return m_error; }
    void reset();

private:
    LineReader m_lines;
    ServerStreamParser m_parser;
    QString m_error;
    QByteArray m_line;
    QStringList m_fields;
};

// A request as the server reads it: "<id> TAB <verb> TAB <args...>".
struct Request
{
    int id = 0;
    QString verb;
    QStringList args;
};

// Parses a decoded request line. False with *error when the id is not a
// number from 1 to 2147483647 or the verb is missing; *id is set whenever
// the id could be read (so the error can be answered).
bool parseRequest(const QStringList& fields, Request& request, QString* error);

// "Y" / "N" for the wire.
inline QString yesNo(bool value)
{
    return value ? QStringLiteral("Y") : QStringLiteral("N");
}

} // namespace groupservice
