/*
 * Runs an FTP server as a python child process and turns finished uploads into database changes.
 * start() creates an owner-only folder, passes the credentials, address and folder to the child
 * through its environment, waits for its "PORT n" line and then starts a one-second timer. On each
 * tick scan() handles only those files whose size and modification time did not change since the
 * previous scan. A PList.txt goes to pickUp(), which creates or extends the group, adds the people
 * and deletes the file. Any other file is moved to "rejected". stop(), also run by the destructor,
 * ends the timer and the child and sets the port back to 0.
 */
#include "ftppickup.h"

#include "plistfile.h"

#include "platform/clock.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QSqlQuery>
#include <QVariant>

#include <csignal>

namespace nolserver {

namespace {

// The FTP server: one user with write access to the folder; the port it
// listens on is printed as "PORT <n>" once it is ready.
const char* const kServerScript = R"PY(
import os, sys, logging
from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.handlers import FTPHandler
from pyftpdlib.servers import FTPServer
logging.basicConfig(level=logging.WARNING, stream=sys.stderr)
auth = DummyAuthorizer()
auth.add_user(os.environ["NOLVAR_FTP_USER"], os.environ["NOLVAR_FTP_PASSWORD"],
              os.environ["NOLVAR_FTP_FOLDER"], perm="elwd")
handler = FTPHandler
handler.authorizer = auth
handler.permit_foreign_addresses = False
server = FTPServer((os.environ["NOLVAR_FTP_ADDRESS"], int(os.environ["NOLVAR_FTP_PORT"])), handler)
server.max_cons = 64
print("PORT %d" % server.address[1], flush=True)
server.serve_forever()
)PY";

// Returns the fallback both when the query fails and when the key has no row.
QString setting(ServerDatabase& db, const QString& key, const QString& fallback)
{
    QSqlQuery q(db.connection());
    q.prepare(QStringLiteral("SELECT value FROM settings WHERE key = ?"));
    q.addBindValue(key);
    if (q.exec() && q.next())
        return q.value(0).toString();
    return fallback;
}

} // namespace

FtpPickup::FtpPickup(ServerDatabase& db, platform::Clock& clock, const FtpPickupConfig& config,
                     Log log, QObject* parent)
    : QObject(parent), m_db(db), m_clock(clock), m_config(config), m_log(std::move(log)),
      m_timer(clock.createTimer(this))
{
    // The timer is only started at the end of a successful start().
    m_timer->setInterval(1000);
    connect(m_timer.get(), &platform::Timer::timeout, this, &FtpPickup::scan);
}

FtpPickup::~FtpPickup()
{
    stop();
}

bool FtpPickup::start(QString* error)
{
    // Calling stop() here kills a child that has already started, and leaves m_port at 0.
    auto fail = [&](const QString& why) {
        if (error)
            *error = why;
        stop();
        return false;
    };
    if (!QDir().mkpath(m_config.folder))
        return fail(QStringLiteral("Can't create the upload folder %1.").arg(m_config.folder));
    // The result is ignored; a folder whose permissions can't be set is still used.
    QFile::setPermissions(m_config.folder,
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    m_process = std::make_unique<QProcess>();
    // The child gets the whole system environment plus the five variables the script reads. The
    // credentials never appear on its command line.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("NOLVAR_FTP_USER"),
               setting(m_db, QStringLiteral("ftp.user"), QStringLiteral("IM")));
    env.insert(QStringLiteral("NOLVAR_FTP_PASSWORD"),
               setting(m_db, QStringLiteral("ftp.password"), QStringLiteral("80642")));
    env.insert(QStringLiteral("NOLVAR_FTP_FOLDER"), QFileInfo(m_config.folder).absoluteFilePath());
    env.insert(QStringLiteral("NOLVAR_FTP_ADDRESS"), m_config.address.toString());
    env.insert(QStringLiteral("NOLVAR_FTP_PORT"), QString::number(m_config.port));
    m_process->setProcessEnvironment(env);
    // The chosen interpreter is stored in m_config, so a later start() reuses it without checking
    // again.
    if (m_config.python.isEmpty())
        m_config.python = QFileInfo::exists(QStringLiteral("/usr/bin/python3"))
                              ? QStringLiteral("/usr/bin/python3")
                              : QStringLiteral("python3");
    m_process->setProgram(m_config.python);
    m_process->setArguments({QStringLiteral("-c"), QString::fromUtf8(kServerScript)});
    m_process->start();
    if (!m_process->waitForStarted(30000))
        return fail(QStringLiteral("Can't start the FTP server (%1 with pyftpdlib; "
                                   "scripts/bootstrap installs python3-pyftpdlib): %2")
                        .arg(m_config.python, m_process->errorString()));
    QByteArray output;
    const QRegularExpression re(QStringLiteral("PORT (\\d+)"));
    // Up to 300 waits of 100 ms each, about 30 s in all. Output is accumulated because "PORT n"
    // may arrive in pieces. With port 0 in the config, the script prints the port it actually
    // bound, for example "PORT 40123", and that becomes m_port.
    for (int i = 0; i < 300; ++i) {
        m_process->waitForReadyRead(100);
        output += m_process->readAllStandardOutput();
        const auto m = re.match(QString::fromUtf8(output));
        if (m.hasMatch()) {
            m_port = quint16(m.captured(1).toUInt());
            break;
        }
        if (m_process->state() == QProcess::NotRunning)
            break;
    }
    // m_port is still 0 when no line matched, or when the child exited first. The error quotes the
    // last 300 characters of its stderr.
    if (m_port == 0)
        return fail(
            QStringLiteral("The FTP server did not start on %1 port %2: %3")
                .arg(m_config.address.toString())
                .arg(m_config.port)
                .arg(QString::fromUtf8(m_process->readAllStandardError()).trimmed().right(300)));
    // Its later messages go to our log.
    connect(m_process.get(), &QProcess::readyReadStandardError, this, [this] {
        // This handler is connected only after startup, so stderr written during startup stays
        // unread for the failure message. Later lines are trimmed and cut to 500 characters.
        const QString text = QString::fromUtf8(m_process->readAllStandardError()).trimmed();
        if (m_log && !text.isEmpty())
            m_log(QStringLiteral("ftp: %1").arg(text.left(500)));
    });
    if (m_log)
        m_log(QStringLiteral("FTP pickup listening on %1 port %2, folder %3")
                  .arg(m_config.address.toString())
                  .arg(m_port)
                  .arg(m_config.folder));
    m_timer->start();
    return true;
}

void FtpPickup::stop()
{
    m_timer->stop();
    if (m_process) {
        // Disconnecting first keeps the stderr handler from running on a process that is being
        // torn down.
        m_process->disconnect(this);
        if (m_process->state() != QProcess::NotRunning) {
            // The child is asked to terminate, and is killed only if it hasn't finished after 10
            // s.
            m_process->terminate();
            if (!m_process->waitForFinished(10000)) {
                m_process->kill();
                m_process->waitForFinished(10000);
            }
        }
        m_process.reset();
    }
    m_port = 0;
}

void FtpPickup::scan()
{
    const QDir dir(m_config.folder);
    // Hidden files are listed too, so an uploaded dotfile is also set aside rather than left in
    // the folder.
    const QFileInfoList files = dir.entryInfoList(QDir::Files | QDir::Hidden);
    // This map replaces m_seen, so files that vanished, or were handled in this scan, drop out of
    // it.
    QHash<QString, QPair<qint64, qint64>> seen;
    for (const QFileInfo& info : files) {
        const QString path = info.absoluteFilePath();
        const QPair<qint64, qint64> stamp{info.size(), info.lastModified().toMSecsSinceEpoch()};
        const auto before = m_seen.constFind(path);
        // For example, PList.txt is first seen at 500 bytes and stored. If it is still 500 bytes
        // with the same time one tick later, it is handled. If it grew to 800 bytes, it is stored
        // again and waits another tick.
        if (before == m_seen.constEnd() || before.value() != stamp) {
            seen.insert(path, stamp); // look again at the next scan
            continue;
        }
        if (info.fileName().compare(QStringLiteral("PList.txt"), Qt::CaseInsensitive) == 0) {
            pickUp(path);
        } else {
            if (m_log)
                m_log(QStringLiteral("FTP pickup: %1 is not a people list; set aside")
                          .arg(info.fileName()));
            const QString rejected = dir.filePath(QStringLiteral("rejected"));
            QDir().mkpath(rejected);
            // The timestamp prefix keeps repeated rejects of the same name apart. If the rename
            // fails, the file is stored at the next scan and tried again the scan after that.
            QFile::rename(path, rejected + u'/' +
                                    QDateTime::currentDateTime().toString(
                                        QStringLiteral("yyyyMMdd-HHmmss-zzz-")) +
                                    info.fileName());
        }
    }
    m_seen = seen;
}

bool FtpPickup::pickUp(const QString& path)
{
    const QFileInfo info(path);
    auto reject = [&](const QString& why) {
        const QString rejected = info.dir().filePath(QStringLiteral("rejected"));
        QDir().mkpath(rejected);
        const QString target =
            rejected + u'/' +
            QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss-zzz-")) +
            info.fileName();
        QFile::rename(path, target);
        if (m_log)
            m_log(QStringLiteral("FTP pickup: %1 refused (%2); moved to %3")
                      .arg(info.fileName(), why, target));
        return false;
    };
    QFile file(path);
    // The size is checked before reading. The read stops at one byte past the limit, even if the
    // file grew after the check.
    if (info.size() > kMaxPListBytes)
        return reject(QStringLiteral("larger than %1 bytes").arg(kMaxPListBytes));
    if (!file.open(QIODevice::ReadOnly))
        return reject(file.errorString());
    const QByteArray bytes = file.read(kMaxPListBytes + 1);
    file.close();
    QString error;
    const std::optional<PListFile> list = parsePList(bytes, &error);
    if (!list)
        return reject(error);
    // An EXISTS result means the group is extended. Any other failure rejects the file before
    // anyone is added.
    DbResult r = m_db.createGroup(list->group);
    const bool created = r.ok;
    if (!r.ok && r.code != u"EXISTS")
        return reject(r.text);
    int added = 0;
    int already = 0;
    // A failure for one person, other than EXISTS, is logged and skipped; it does not reject the
    // file.
    for (const PListPerson& p : list->people) {
        r = m_db.addPerson(p.email, p.firstName, p.lastName, list->canBroadcast,
                           list->broadcastToAnyone, true, list->group);
        if (r.ok)
            ++added;
        else if (r.code == u"EXISTS")
            ++already;
        else if (m_log)
            m_log(QStringLiteral("FTP pickup: %1 not added to %2: %3")
                      .arg(p.email, list->group, r.text));
    }
    // Removing the file keeps the next scan from applying it again. The method returns true even
    // when everyone was already there.
    QFile::remove(path);
    if (m_log)
        m_log(
            QStringLiteral("FTP pickup: group %1 %2: %3 people added, %4 there already")
                .arg(list->group, created ? QStringLiteral("created") : QStringLiteral("extended"))
                .arg(added)
                .arg(already));
    return true;
}

} // namespace nolserver
