/*
 * Runs a Python FTP server as a child process on an upload folder and turns the lines it prints
 * into work for a PickupWorker on a thread of its own. start() prepares and cleans the folders,
 * starts the worker thread, then launches the child with its key, TLS files, optional fixed
 * account and address in the environment, and waits for its "PORT" line. readChildOutput() parses
 * the later READY, LOGIN, REFUSED and BROKEN lines; queue() hands each file in ready/ to the
 * worker once, tracked in m_inFlight, and onFinished() passes the outcome back to the grants.
 * revoke() writes REVOKE lines to the child's standard input, and stop() undoes start(), also when
 * start() fails partway.
 */
#include "server/pickup/ftppickup.h"

#include "server/net/logtext.h"
#include "server/pickup/pickupworker.h"
#include "server/security/privatefiles.h"
#include "server/security/uploadgrants.h"

#include "platform/clock.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QSqlQuery>
#include <QThread>
#include <QUuid>
#include <QVariant>

#include <csignal>

#include <sys/prctl.h>
#include <unistd.h>

namespace nolserver {

namespace {

// The FTP server: one user with write access to its home; the port it
// listens on is printed as "PORT <n>" once it is ready, every completed upload
// as "READY <name in ready/>", every broken one as "BROKEN <name>".
const char* const kServerScript = R"PY(
import base64, hashlib, hmac, itertools, logging, os, re, sys, threading, time
from pyftpdlib.authorizers import AuthenticationFailed, DummyAuthorizer
from pyftpdlib.handlers import FTPHandler
from pyftpdlib.servers import FTPServer
logging.basicConfig(level=logging.WARNING, stream=sys.stderr)
if os.getppid() != int(os.environ["NOLVAR_FTP_PARENT"]):
    sys.exit(0)  # the server ended before this child could start
base = os.environ["NOLVAR_FTP_FOLDER"]
home = os.path.join(base, "ftp")
partial = os.path.join(base, "partial")
ready = os.path.join(base, "ready")
key = bytes.fromhex(os.environ.pop("NOLVAR_FTP_KEY"))
legacy_user = os.environ.pop("NOLVAR_FTP_LEGACY_USER", None)
legacy_password = os.environ.pop("NOLVAR_FTP_LEGACY_PASSWORD", "")
certificate = os.environ.get("NOLVAR_FTP_TLS_CERT", "")
tls = bool(certificate)
if tls:
    from pyftpdlib.handlers import TLS_DTPHandler
    from pyftpdlib.handlers import TLS_FTPHandler as BaseHandler

    class DataHandler(TLS_DTPHandler):
        # A client that starts the data channel's handshake before its STOR
        # (libcurl does) must be read; pyftpdlib would take the waiting
        # channel for a closed one.
        def readable(self):
            if self._ssl_accepting or self._ssl_want_read:
                return True
            return TLS_DTPHandler.readable(self)

    BaseHandler.dtp_handler = DataHandler
    BaseHandler.certfile = certificate
    BaseHandler.keyfile = os.environ["NOLVAR_FTP_TLS_KEY"]
    # A bad certificate shows at the start. The data channel's handshake
    # resumes the control channel's session, as clients do (libcurl).
    BaseHandler.get_ssl_context().set_session_id(b"nolvar-ftp")
else:
    BaseHandler = FTPHandler
numbers = itertools.count(1)
lock = threading.Lock()
spent = {}  # upload users used or revoked -> their expiry
credential = re.compile(r"up([0-9]{1,12})\.[0-9a-f]{16}")

def say(line):
    with lock:
        print(line, flush=True)

def printable(text):
    return re.sub(r"[^A-Za-z0-9._@:-]", "?", text)[:80]

def forget_old(now):
    for user in [u for u, expiry in spent.items() if expiry < now]:
        del spent[user]

def commands():
    # The server's orders on standard input; its end means the server is gone.
    for line in sys.stdin:
        words = line.split()
        if len(words) == 2 and words[0] == "REVOKE":
            m = credential.fullmatch(words[1])
            if m:
                with lock:
                    spent[words[1]] = int(m.group(1))
    os._exit(0)

def plain(address):
    return address[7:] if address.startswith("::ffff:") and "." in address else address

def safe(name):
    return re.sub(r"[^A-Za-z0-9._]", "_", os.path.basename(name))[:100] or "upload"

def unique(name):
    return "%s-%d-%06d-%s" % (time.strftime("%Y%m%d-%H%M%S"), os.getpid(), next(numbers),
                              safe(name))

class Authorizer(DummyAuthorizer):
    def validate_authentication(self, username, password, handler):
        address = plain(handler.remote_ip)
        if legacy_user is not None and username == legacy_user:
            if hmac.compare_digest(password.encode(), legacy_password.encode()):
                say("LOGIN legacy %s" % printable(address))
                return
            why = "wrong password for the fixed account"
        elif tls and not handler._ssl_established:
            why = "a credential needs TLS (AUTH TLS) before the log-on"
        else:
            why = self.check(username, password, address)
            if why is None:
                if not self.has_user(username):
                    self.add_user(username, "", home, perm="ew")
                say("LOGIN %s %s" % (username, printable(address)))
                return
        say("REFUSED %s %s %s" % (printable(username), printable(address), why))
        raise AuthenticationFailed("Authentication failed.")

    def check(self, username, password, address):
        m = credential.fullmatch(username)
        if not m:
            return "not an upload credential"
        expected = base64.urlsafe_b64encode(
            hmac.new(key, (username + "\n" + address).encode(), hashlib.sha256).digest())
        if not hmac.compare_digest(expected.rstrip(b"="), password.encode()):
            return "wrong password, or not the address of the session that asked for it"
        now = time.time()
        with lock:
            forget_old(now)
            if username in spent:
                return "used already, or its session has ended"
            if now >= int(m.group(1)):
                return "expired"
            spent[username] = int(m.group(1))
        return None

class Handler(BaseHandler):
    permit_foreign_addresses = False

    def ftp_STOR(self, file, mode="w"):
        if "a" in mode:
            self.respond("550 Appending is not allowed here.")
            return None
        if self.username != legacy_user:
            if tls and not self._prot:
                self.respond("550 The list must travel inside TLS (PROT P).")
                return None
            if getattr(self, "nolvar_stored", False):
                self.respond("550 One upload per credential; ask the group service for another.")
                return None
            self.nolvar_stored = True
        # Each upload writes a file of its own, out of the FTP user's sight.
        target = os.path.join(partial, unique(file))
        self.__dict__.setdefault("nolvar_names", {})[target] = os.path.basename(file)
        self.__dict__.setdefault("nolvar_users", {})[target] = self.username
        return BaseHandler.ftp_STOR(self, target, mode)

    def on_file_received(self, file):
        name = self.__dict__.get("nolvar_names", {}).pop(file, os.path.basename(file))
        user = self.__dict__.get("nolvar_users", {}).pop(file, self.username)
        final = unique(name)
        os.rename(file, os.path.join(ready, final))
        say("READY %s %s" % (final, "legacy" if user == legacy_user else user))

    def on_incomplete_file_received(self, file):
        name = self.__dict__.get("nolvar_names", {}).pop(file, os.path.basename(file))
        self.__dict__.get("nolvar_users", {}).pop(file, None)
        try:
            os.remove(file)
        except OSError:
            pass
        say("BROKEN " + safe(name))

    def close(self):
        user = self.username if self.authenticated else None
        BaseHandler.close(self)
        if user and user != legacy_user and self.authorizer.has_user(user):
            self.authorizer.remove_user(user)

auth = Authorizer()
if legacy_user is not None:
    auth.add_user(legacy_user, legacy_password, home, perm="elwd")
Handler.authorizer = auth
threading.Thread(target=commands, daemon=True).start()
server = FTPServer((os.environ["NOLVAR_FTP_ADDRESS"], int(os.environ["NOLVAR_FTP_PORT"])), Handler)
server.max_cons = 64
say("PORT %d" % server.address[1])
server.serve_forever()
)PY";

// Gives the stored value of a settings row, or `fallback` when the query fails or no row has that
// key; an empty stored value is returned as it is, not replaced by the fallback.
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

// The clock makes the timer, and the refusal limiter writes through log(), so its throttled lines
// reach the same sink and a null Log silences them too.
FtpPickup::FtpPickup(ServerDatabase& db, platform::Clock& clock, const FtpPickupConfig& config,
                     Log log, UploadGrants* grants, QObject* parent)
    : QObject(parent), m_db(db), m_clock(clock), m_config(config), m_log(std::move(log)),
      m_timer(clock.createTimer(this)), m_grants(grants),
      m_refusals(std::make_unique<AddressLogLimiter>(
          clock, [this](const QString& line) { this->log(line); }))
{
    // Revocations from the registry go to the child through revoke(); with no registry there is
    // nothing to forward.
    if (m_grants)
        connect(m_grants, &UploadGrants::revoked, this, &FtpPickup::revoke);
    // A fallback only: completed uploads are announced by the FTP server.
    m_timer->setInterval(3000);
    // The timer only runs between start() and stop(); until start() calls m_timer->start(), scan()
    // is not called by it.
    connect(m_timer.get(), &platform::Timer::timeout, this, &FtpPickup::scan);
}

FtpPickup::~FtpPickup()
{
    // Ends the child and joins the worker thread while the members still exist, so no queued
    // worker result or child signal reaches a half-destroyed object.
    stop();
}

void FtpPickup::log(const QString& text) const
{
    // A null Log drops the text.
    if (m_log)
        m_log(text);
}

bool FtpPickup::start(QString* error)
{
    // Every early exit records its reason, runs stop() to undo what was already set up (thread,
    // process, timer), and returns false, so callers write `return fail(...)`.
    auto fail = [&](const QString& why) {
        if (error)
            *error = why;
        stop();
        return false;
    };
    // The worker opens its own connection by path, so an empty path or SQLite's ":memory:" would
    // not give it this database.
    if (m_config.databasePath.isEmpty() || m_config.databasePath == u":memory:")
        return fail(QStringLiteral("The FTP pickup needs a database file."));
    const QDir base(m_config.folder);
    QString why;
    // The base folder and its four subfolders are each made owner-only; the first that fails ends
    // start() with its reason.
    for (const QString& folder :
         {m_config.folder, base.filePath(QStringLiteral("ftp")),
          base.filePath(QStringLiteral("partial")), base.filePath(QStringLiteral("ready")),
          base.filePath(QStringLiteral("rejected"))})
        if (!makePrivateFolder(folder, &why))
            return fail(QStringLiteral("The upload folder is not usable: %1").arg(why));
    // Uploads a stopped server left half-written are of no use; the files
    // in the upload folder are owner-only, also those of an older server.
    for (const QString& folder : {QStringLiteral("partial"), QStringLiteral("ftp")}) {
        // Hidden and system files are removed too; ready/ is kept, so the scan() at the end of
        // start() picks up what it holds.
        const QDir dir(base.filePath(folder));
        for (const QString& name : dir.entryList(QDir::Files | QDir::Hidden | QDir::System))
            QFile::remove(dir.filePath(name));
    }
    // Files here are kept, only their modes are tightened.
    for (const QString& folder : {QString(), QStringLiteral("ready"), QStringLiteral("rejected")}) {
        const QDir dir(base.filePath(folder));
        for (const QString& name : dir.entryList(QDir::Files | QDir::Hidden))
            tightenFileIfPresent(dir.filePath(name));
    }

    // The thread is this object's child but is deleted by stop(); the worker has no parent so it
    // can move to the thread, and the finished→deleteLater connection deletes it there.
    m_thread = new QThread(this);
    m_thread->setObjectName(QStringLiteral("ftp pickup"));
    m_worker = new PickupWorker(m_config.databasePath, base.filePath(QStringLiteral("rejected")));
    m_worker->moveToThread(m_thread);
    connect(m_thread, &QThread::finished, m_worker, &QObject::deleteLater);
    // The worker emits on its own thread, so onFinished runs queued on this object's thread.
    connect(m_worker, &PickupWorker::finished, this, &FtpPickup::onFinished);
    m_thread->start();

    m_process = std::make_unique<QProcess>();
    // Starts from this process's whole environment; the TLS and fixed-account variables are
    // removed before they may be set again, so values inherited from it never reach the child.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // The key of the one-time credentials; without a registry, a key
    // nobody knows, so that only the legacy account (when on) gets in.
    env.insert(QStringLiteral("NOLVAR_FTP_KEY"),
               QString::fromLatin1(
                   (m_grants ? m_grants->key() : QUuid::createUuid().toRfc4122()).toHex()));
    // The script turns TLS on whenever NOLVAR_FTP_TLS_CERT is non-empty and then requires
    // NOLVAR_FTP_TLS_KEY as well; both are set together below.
    env.remove(QStringLiteral("NOLVAR_FTP_TLS_CERT"));
    env.remove(QStringLiteral("NOLVAR_FTP_TLS_KEY"));
    // Both files are passed as absolute paths, taken from the configured certificate and key.
    if (!m_config.certificatePath.isEmpty()) {
        env.insert(QStringLiteral("NOLVAR_FTP_TLS_CERT"),
                   QFileInfo(m_config.certificatePath).absoluteFilePath());
        env.insert(QStringLiteral("NOLVAR_FTP_TLS_KEY"),
                   QFileInfo(m_config.keyPath).absoluteFilePath());
    }
    env.remove(QStringLiteral("NOLVAR_FTP_LEGACY_USER"));
    env.remove(QStringLiteral("NOLVAR_FTP_LEGACY_PASSWORD"));
    // The fixed account is read from the settings each start, with built-in fallbacks; the script
    // gives it list, write and delete rights ("elwd"), where a credential user gets only "ew".
    if (m_config.legacyAccount) {
        env.insert(QStringLiteral("NOLVAR_FTP_LEGACY_USER"),
                   setting(m_db, QStringLiteral("ftp.user"), QStringLiteral("IM")));
        env.insert(QStringLiteral("NOLVAR_FTP_LEGACY_PASSWORD"),
                   setting(m_db, QStringLiteral("ftp.password"), QStringLiteral("80642")));
    }
    env.insert(QStringLiteral("NOLVAR_FTP_FOLDER"), QFileInfo(m_config.folder).absoluteFilePath());
    env.insert(QStringLiteral("NOLVAR_FTP_ADDRESS"), m_config.address.toString());
    env.insert(QStringLiteral("NOLVAR_FTP_PORT"), QString::number(m_config.port));
    // The script exits at once if its parent's pid differs from this one, that is, if this process
    // ended before the child began.
    env.insert(QStringLiteral("NOLVAR_FTP_PARENT"), QString::number(::getpid()));
    m_process->setProcessEnvironment(env);
    // In the child before exec: it gets SIGKILL when this process dies,
    // however it dies, so its port is never left taken.
    m_process->setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGKILL); });
    // The chosen interpreter is stored in m_config, so a later start() reuses it without looking
    // again.
    if (m_config.python.isEmpty())
        m_config.python = QFileInfo::exists(QStringLiteral("/usr/bin/python3"))
                              ? QStringLiteral("/usr/bin/python3")
                              : QStringLiteral("python3");
    m_process->setProgram(m_config.python);
    // The script travels with -c; the key and passwords go only in the environment, where the
    // script pops them.
    m_process->setArguments({QStringLiteral("-c"), QString::fromUtf8(kServerScript)});
    m_process->start();
    // The 30 s here only covers the launch itself; the wait for the listening port follows.
    if (!m_process->waitForStarted(30000))
        return fail(QStringLiteral("Can't start the FTP server (%1 with pyftpdlib; "
                                   "scripts/bootstrap installs python3-pyftpdlib): %2")
                        .arg(m_config.python, m_process->errorString()));
    // "PORT" must be the first line on standard output. With port 0 the script prints the port it
    // actually bound, so m_port holds the real one.
    const QRegularExpression re(QStringLiteral("^PORT (\\d+)\n"));
    // Up to 300 rounds of 100 ms, about 30 s, ended early by a match or by the child exiting; text
    // after the PORT line stays in m_output for readChildOutput().
    for (int i = 0; i < 300 && m_port == 0; ++i) {
        m_process->waitForReadyRead(100);
        m_output += m_process->readAllStandardOutput();
        const auto m = re.match(QString::fromUtf8(m_output));
        if (m.hasMatch()) {
            m_port = quint16(m.captured(1).toUInt());
            m_output.remove(0, m.capturedLength(0));
            break;
        }
        if (m_process->state() == QProcess::NotRunning)
            break;
    }
    // Either the wait ran out or the child ended; the last 300 characters of its standard error
    // explain why.
    if (m_port == 0)
        return fail(
            QStringLiteral("The FTP server did not start on %1 port %2: %3")
                .arg(m_config.address.toString())
                .arg(m_config.port)
                .arg(QString::fromUtf8(m_process->readAllStandardError()).trimmed().right(300)));
    // Its later messages go to our log.
    connect(m_process.get(), &QProcess::readyReadStandardError, this, [this] {
        // Each read is trimmed and cut to 500 characters before it is logged.
        const QString text = QString::fromUtf8(m_process->readAllStandardError()).trimmed();
        if (!text.isEmpty())
            log(QStringLiteral("ftp: %1").arg(text.left(500)));
    });
    connect(m_process.get(), &QProcess::readyReadStandardOutput, this, &FtpPickup::readChildOutput);
    // An ended child is only logged, not restarted; the timer still scans ready/ and the worker
    // still applies what is there.
    connect(m_process.get(), &QProcess::finished, this, [this](int code) {
        log(QStringLiteral("FTP pickup: the FTP server ended (exit code %1); uploads are not "
                           "taken until the server is restarted")
                .arg(code));
    });
    log(QStringLiteral("FTP pickup listening on %1 port %2, folder %3")
            .arg(m_config.address.toString())
            .arg(m_port)
            .arg(m_config.folder));
    if (m_config.legacyAccount)
        log(QStringLiteral("FTP pickup: the fixed account of older group tools is accepted "
                           "(--legacy-ftp-account). This is unsafe: anyone who knows it can "
                           "upload people lists."));
    // Credentials are offered only once the child listens; stop() withdraws them first.
    if (m_grants)
        m_grants->setAvailable(true);
    // Lines of this start (an upload may have ended already) and lists that
    // a crash interrupted.
    readChildOutput();
    scan();
    m_timer->start();
    return true;
}

void FtpPickup::stop()
{
    // Grants and timer go first so nothing new is handed out or queued while the rest shuts down.
    if (m_grants)
        m_grants->setAvailable(false);
    m_timer->stop();
    if (m_process) {
        // Disconnected before terminating, so the finished handler does not log a deliberate stop
        // as the server ending.
        m_process->disconnect(this);
        if (m_process->state() != QProcess::NotRunning) {
            // SIGTERM, up to 10 s to exit, then SIGKILL and another 10 s.
            m_process->terminate();
            if (!m_process->waitForFinished(10000)) {
                m_process->kill();
                m_process->waitForFinished(10000);
            }
        }
        m_process.reset();
    }
    if (m_thread) {
        // A list being applied is finished first; the rest stay in ready/
        // for the next start.
        m_worker->disconnect(this);
        // The interruption makes queued apply calls that have not run yet skip (see queue());
        // quit() ends the event loop after the current call, and wait() blocks until then.
        m_thread->requestInterruption();
        m_thread->quit();
        m_thread->wait();
        delete m_thread;
        m_thread = nullptr;
        m_worker = nullptr;
    }
    // The worker is gone, so its pending results never come; the files stay in ready/ and are
    // queued again after the next start().
    m_inFlight.clear();
    m_uploader.clear();
    m_port = 0;
}

void FtpPickup::readChildOutput()
{
    if (!m_process)
        return;
    m_output += m_process->readAllStandardOutput();
    // Only complete lines are taken; a line without its end stays in m_output for the next read.
    for (qsizetype end = m_output.indexOf('\n'); end >= 0; end = m_output.indexOf('\n')) {
        const QString line = QString::fromUtf8(m_output.left(end));
        m_output.remove(0, end + 1);
        const QStringList words = line.split(u' ');
        // READY carries the name in ready/ and "legacy" or the credential, so exactly three words.
        if (words.value(0) == u"READY" && words.size() == 3)
            queue(words.at(1), words.at(2));
        else if (words.value(0) == u"LOGIN" && words.size() == 3)
            log(words.at(1) == u"legacy"
                    ? QStringLiteral("FTP pickup: log-on with the fixed account from %1")
                          .arg(words.at(2))
                    : QStringLiteral("FTP pickup: upload credential used from %1")
                          .arg(words.at(2)));
        else if (words.value(0) == u"REFUSED" && words.size() >= 4)
            m_refusals->log(words.at(2), QStringLiteral("FTP pickup: log-on as %1 from %2 "
                                                        "refused: %3")
                                             .arg(escapeForLog(words.at(1)), words.at(2),
                                                  words.mid(3).join(u' ')));
        else if (line.startsWith(QStringLiteral("BROKEN ")))
            log(QStringLiteral("FTP pickup: an upload of %1 broke off before its end; nothing "
                               "of it is applied")
                    .arg(line.mid(7)));
    }
    // What remains is a partial line; beyond 4096 bytes it is dropped, so a line that never ends
    // cannot grow the buffer without limit.
    if (m_output.size() > 4096)
        m_output.clear();
}

void FtpPickup::scan()
{
    // QDir::Name sorts by name, and unique() starts each name with the upload's date and time, so
    // this order is the upload order.
    const QDir ready(QDir(m_config.folder).filePath(QStringLiteral("ready")));
    // Oldest first: the names begin with the time of the upload.
    for (const QString& name : ready.entryList(QDir::Files, QDir::Name))
        queue(name);
}

// scan() passes no user, so a file found only by scanning is applied but its outcome goes back to
// no credential.
void FtpPickup::queue(const QString& fileName, const QString& user)
{
    // Only plain names in ready/: nothing the child says leads elsewhere.
    if (!m_worker || fileName.isEmpty() || fileName.contains(u'/') || fileName.startsWith(u'.'))
        return;
    const QString path =
        QDir(QDir(m_config.folder).filePath(QStringLiteral("ready"))).filePath(fileName);
    // A file already with the worker, held after the database refused it, or gone since it was
    // named is skipped, so the 3 s scans never queue a file twice.
    if (m_inFlight.contains(path) || m_held.contains(path) || !QFileInfo::exists(path))
        return;
    // "<date>-<time>-<pid>-<number>-<name as uploaded>"
    const QString uploaded = fileName.section(u'-', 4);
    m_inFlight.insert(path);
    // Uploads of the fixed account and those found by scan() get no entry, so onFinished() reports
    // nothing for them.
    if (!user.isEmpty() && user != u"legacy")
        m_uploader.insert(path, user);
    log(QStringLiteral("FTP pickup: applying %1 (%2 bytes, uploaded as %3)")
            .arg(fileName)
            .arg(QFileInfo(path).size())
            .arg(uploaded));
    // The lambda runs on the worker's thread; a name with fewer than four dashes (a file put in
    // ready/ by other means) falls back to the whole file name.
    QMetaObject::invokeMethod(
        m_worker,
        [worker = m_worker, path, name = uploaded.isEmpty() ? fileName : uploaded] {
            // After stop() has asked for interruption the file is left untouched in ready/.
            if (!QThread::currentThread()->isInterruptionRequested())
                worker->apply(path, name);
        },
        Qt::QueuedConnection);
}

void FtpPickup::revoke(const QString& user)
{
    // Only while the child runs; the script ignores any name that does not fully match its
    // credential pattern.
    if (m_process && m_process->state() == QProcess::Running)
        m_process->write("REVOKE " + user.toLatin1() + '\n');
}

void FtpPickup::onFinished(const QString& path, const QString& logLine, const UploadReport& report)
{
    // The path leaves m_inFlight whatever the outcome, so a later scan() may queue it again unless
    // it is held below.
    m_inFlight.remove(path);
    const QString user = m_uploader.take(path);
    // The report goes only to an upload that came with a credential, back to that credential in
    // the grants.
    if (m_grants && !user.isEmpty())
        m_grants->report(user, report);
    // The worker normally moves the file out of ready/; one still there is kept out of the scans,
    // so it is not resent every 3 s.
    if (QFileInfo::exists(path))
        m_held.insert(path); // the database refused it: tried again at the next start
    log(logLine);
}

} // namespace nolserver
