/*
 * Turns the server's command line into Options: a help request, an error text, or a ServerConfig
 * filled from the options, their defaults and the NOLVAR_ADMIN_PASSWORD environment variable.
 * Options are checked one by one in a fixed order, and the first bad one returns at once with only
 * the error set, so no later option is read after an earlier one failed. The help text is kept in
 * every outcome.
 */
#include "server/options.h"

#include "server/store/serverdatabase.h"

#include <QCommandLineParser>
#include <QDir>
#include <QRegularExpression>
#include <QStandardPaths>

namespace nolserver {

namespace {

// Accepts only a whole decimal number from min to 65535 and leaves port untouched otherwise:
// "8080" sets 8080, while "70000" and "80x" return false. Every caller passes 0 as min.
bool readPort(const QString& text, int min, int& port)
{
    bool ok = false;
    const int value = text.toInt(&ok);
    if (!ok || value < min || value > 65535)
        return false;
    port = value;
    return true;
}

} // namespace

// Unknown options, missing values and stray arguments all end in options.error; nothing here exits
// or prints.
Options parseOptions(const QStringList& arguments)
{
    Options options;
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Server for the Nolvar group tool and receivers: groups and "
        "people in an SQLite database, the group service on port 1959, the receivers on 1961, "
        "the FTP pickup on 2121."));
    const QCommandLineOption help({QStringLiteral("h"), QStringLiteral("help")},
                                  QStringLiteral("Show this help and exit."));
    const QCommandLineOption db(
        QStringLiteral("db"),
        QStringLiteral("The database file (default: %1).").arg(defaultDatabasePath()),
        QStringLiteral("PATH"));
    const QCommandLineOption seed(QStringLiteral("seed"),
                                  QStringLiteral("Fill the database with a data set once: "
                                                 "\"demo\" (a few groups and people), or "
                                                 "\"large\" (1,000 groups, 100,000 people; "
                                                 "\"large:N\" for N people, 100 a group)."),
                                  QStringLiteral("SET"));
    const QCommandLineOption listen(QStringLiteral("listen"),
                                    QStringLiteral("The address to listen on (default "
                                                   "127.0.0.1)."),
                                    QStringLiteral("ADDRESS"), QStringLiteral("127.0.0.1"));
    const QCommandLineOption groupPort(QStringLiteral("group-port"),
                                       QStringLiteral("The group service's port (default "
                                                      "1959; 0 for any free port)."),
                                       QStringLiteral("N"), QStringLiteral("1959"));
    const QCommandLineOption receiverPort(QStringLiteral("receiver-port"),
                                          QStringLiteral("The receivers' port (default 1961)."),
                                          QStringLiteral("N"), QStringLiteral("1961"));
    const QCommandLineOption receiverTlsPort(
        QStringLiteral("receiver-tls-port"),
        QStringLiteral("The receivers' port inside TLS, with the server's certificate (default: "
                       "off; 0 for any free port). Receivers with UseTLS connect there."),
        QStringLiteral("N"));
    const QCommandLineOption ftpPort(QStringLiteral("ftp-port"),
                                     QStringLiteral("The port of the FTP pickup of uploaded "
                                                    "people lists (default 2121; 0 for any free "
                                                    "port; \"off\" for none)."),
                                     QStringLiteral("N"), QStringLiteral("2121"));
    const QCommandLineOption reset(QStringLiteral("reset-admin-password"),
                                   QStringLiteral("Set the administrator's log-on password back "
                                                  "to the default (\"quill\", or "
                                                  "NOLVAR_ADMIN_PASSWORD)."));
    const QCommandLineOption registration(
        QStringLiteral("registration"),
        QStringLiteral("Whether receivers may register themselves: \"closed\" (the default: a "
                       "listed person logs on with a temporary password from the "
                       "administrator) or \"open\". Kept in the database."),
        QStringLiteral("open|closed"));
    const QCommandLineOption tlsCert(
        QStringLiteral("tls-cert"),
        QStringLiteral("The TLS certificate (PEM, the server's first, then its chain) the group "
                       "service presents, with --tls-key. Without them the server makes a "
                       "self-signed certificate at its first start and keeps it beside the "
                       "database."),
        QStringLiteral("FILE"));
    const QCommandLineOption tlsKey(QStringLiteral("tls-key"),
                                    QStringLiteral("The unencrypted PEM private key of "
                                                   "--tls-cert."),
                                    QStringLiteral("FILE"));
    const QCommandLineOption legacyFtp(
        QStringLiteral("legacy-ftp-account"),
        QStringLiteral("UNSAFE: let the FTP pickup also take the fixed account of older group "
                       "tools (\"IM\"/\"80642\", or the settings ftp.user/ftp.password), in "
                       "plain FTP too. Anyone who knows it (it is in every copy of older group "
                       "tools) can then upload people lists. Without it, uploads need the "
                       "one-time credential the group service gives the logged-on "
                       "administrator."));
    parser.addOptions({help, db, seed, listen, groupPort, receiverPort, receiverTlsPort, ftpPort,
                       reset, registration, tlsCert, tlsKey, legacyFtp});
    // Taken before parsing, so it is there whatever parse() finds.
    options.helpText = parser.helpText();

    // The parser takes its first element as the program name, and `arguments` comes without one.
    if (!parser.parse(QStringList{QStringLiteral("nolvar-server")} + arguments)) {
        options.error = parser.errorText();
        return options;
    }
    // --help wins over every other option, even a bad value, because it returns before any value
    // is checked.
    if (parser.isSet(help)) {
        options.help = true;
        return options;
    }
    // Only the first stray argument is named in the error.
    if (!parser.positionalArguments().isEmpty()) {
        options.error = QStringLiteral("Unexpected argument \"%1\"; see --help.")
                            .arg(parser.positionalArguments().first());
        return options;
    }
    ServerConfig& c = options.config;
    c.databasePath = parser.isSet(db) ? parser.value(db) : defaultDatabasePath();
    // An empty path is refused here; loadTlsIdentity would otherwise treat it as an in-memory
    // database.
    if (c.databasePath.isEmpty()) {
        options.error = QStringLiteral("--db needs a file name.");
        return options;
    }
    if (parser.isSet(seed)) {
        const QString set = parser.value(seed);
        // The pattern takes "large" alone or "large:" with one to seven digits, so toInt() can't
        // overflow. "large" gives 100,000 people, "large:500" gives 500, "large:0" is refused
        // below, and "large:12345678" falls to the unknown-set error.
        static const QRegularExpression large(QStringLiteral("^large(?::(\\d{1,7}))?$"));
        const QRegularExpressionMatch match = large.match(set);
        if (set == u"demo") {
            c.seedDemo = true;
        } else if (match.hasMatch()) {
            c.seedLargePeople = match.captured(1).isEmpty() ? 100000 : match.captured(1).toInt();
            if (c.seedLargePeople < 1) {
                options.error = QStringLiteral("--seed large:N needs at least one person.");
                return options;
            }
        } else {
            options.error = QStringLiteral("Unknown data set \"%1\" for --seed; the sets are "
                                           "\"demo\" and \"large\" (or \"large:N\").")
                                .arg(set);
            return options;
        }
    }
    if (!c.listenAddress.setAddress(parser.value(listen))) {
        options.error =
            QStringLiteral("--listen needs an IP address, not \"%1\".").arg(parser.value(listen));
        return options;
    }
    if (!readPort(parser.value(groupPort), 0, c.groupPort)) {
        options.error = QStringLiteral("--group-port needs a port from 0 to 65535.");
        return options;
    }
    if (!readPort(parser.value(receiverPort), 0, c.receiverPort)) {
        options.error = QStringLiteral("--receiver-port needs a port from 0 to 65535.");
        return options;
    }
    // Without the option the TLS port stays at whatever ServerConfig holds; only a given value is
    // parsed.
    if (parser.isSet(receiverTlsPort) &&
        !readPort(parser.value(receiverTlsPort), 0, c.receiverTlsPort)) {
        options.error = QStringLiteral("--receiver-tls-port needs a port from 0 to 65535.");
        return options;
    }
    // "off" is stored as -1, a value readPort can never give, so having no FTP pickup can be told
    // apart from port 0, which means any free port.
    if (parser.value(ftpPort) == u"off")
        c.ftpPort = -1;
    else if (!readPort(parser.value(ftpPort), 0, c.ftpPort)) {
        options.error = QStringLiteral("--ftp-port needs a port from 0 to 65535.");
        return options;
    }
    // Without --registration the field keeps ServerConfig's value; "open" and "closed" are the
    // only words taken, in lower case.
    if (parser.isSet(registration)) {
        const QString value = parser.value(registration);
        if (value != u"open" && value != u"closed") {
            options.error =
                QStringLiteral("--registration is \"open\" or \"closed\", not \"%1\".").arg(value);
            return options;
        }
        c.registrationOpen = value == u"open";
    }
    // The legacy account is off unless the flag itself is given; the flag takes no value.
    c.legacyFtpAccount = parser.isSet(legacyFtp);
    c.tlsCertPath = parser.value(tlsCert);
    c.tlsKeyPath = parser.value(tlsKey);
    // This is the same pairing rule loadTlsIdentity enforces, checked here already at parse time.
    if (c.tlsCertPath.isEmpty() != c.tlsKeyPath.isEmpty()) {
        options.error = QStringLiteral("--tls-cert and --tls-key go together: give both, or "
                                       "neither to use the server's own certificate.");
        return options;
    }
    // An empty or unset NOLVAR_ADMIN_PASSWORD leaves adminPassword as ServerConfig has it; a set
    // one is read as UTF-8.
    const QByteArray envPassword = qgetenv("NOLVAR_ADMIN_PASSWORD");
    if (!envPassword.isEmpty())
        c.adminPassword = QString::fromUtf8(envPassword);
    // Only recorded here; nothing in this function changes the password.
    c.resetAdminPassword = parser.isSet(reset);
    return options;
}

} // namespace nolserver
