#pragma once

// A real FTP server for tests: pyftpdlib (Debian's python3-pyftpdlib) started
// on a loopback port the system picks, serving a fresh temporary folder with
// one user who may write.

#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QStringList>
#include <QTemporaryDir>

#include <memory>

class FtpTestServer
{
public:
    ~FtpTestServer() { stop(); }

    // The Python interpreter that has pyftpdlib, empty when none has
    // (NOLVAR_PYTHON, then the system's, then the first on PATH).
    static QString python()
    {
        // Candidates are tried in this order: NOLVAR_PYTHON when it is set and not empty, then
        // /usr/bin/python3, then what findExecutable finds on PATH. findExecutable gives an empty
        // string when it finds nothing, and the empty entries are skipped below.
        QStringList candidates;
        if (!qEnvironmentVariableIsEmpty("NOLVAR_PYTHON"))
            candidates << qEnvironmentVariable("NOLVAR_PYTHON");
        candidates << QStringLiteral("/usr/bin/python3")
                   << QStandardPaths::findExecutable(QStringLiteral("python3"));
        for (const QString& candidate : candidates) {
            if (candidate.isEmpty())
                continue;
            QProcess probe;
            probe.start(candidate, {QStringLiteral("-c"), QStringLiteral("import pyftpdlib")});
            // A candidate counts only if the import ran to a normal exit with code 0 within 30
            // seconds. A crash, a timeout or a failed import moves on to the next candidate, and
            // the first one that passes is returned.
            if (probe.waitForFinished(30000) && probe.exitStatus() == QProcess::NormalExit &&
                probe.exitCode() == 0)
                return candidate;
        }
        return {};
    }

    // Starts the server; false with the reason in *why.
    bool start(const QString& user, const QString& password, QString* why)
    {
        const QString interpreter = python();
        if (interpreter.isEmpty()) {
            *why = QStringLiteral("no python3 with pyftpdlib (scripts/bootstrap installs "
                                  "python3-pyftpdlib)");
            return false;
        }
        m_dir = std::make_unique<QTemporaryDir>();
        if (!m_dir->isValid()) {
            *why = QStringLiteral("no temporary folder");
            return false;
        }
        m_process = std::make_unique<QProcess>();
        m_process->setProcessChannelMode(QProcess::MergedChannels);
        // Port 0 lets the system pick a free port, -w allows uploads and -d makes the temporary
        // folder the FTP root.
        m_process->start(interpreter,
                         {QStringLiteral("-m"), QStringLiteral("pyftpdlib"), QStringLiteral("-i"),
                          QStringLiteral("127.0.0.1"), QStringLiteral("-p"), QStringLiteral("0"),
                          QStringLiteral("-w"), QStringLiteral("-d"), m_dir->path(),
                          QStringLiteral("-u"), user, QStringLiteral("-P"), password});
        if (!m_process->waitForStarted(30000)) {
            *why = QStringLiteral("pyftpdlib did not start: ") + m_process->errorString();
            return false;
        }
        static const QRegularExpression started(
            QStringLiteral("starting FTP server on 127\\.0\\.0\\.1:(\\d+)"));
        QByteArray output;
        QElapsedTimer waited;
        waited.start();
        // The announcement can arrive in pieces, so the output accumulates and the whole buffer is
        // searched on every turn. Each wait lasts at most 1 second. The loop gives up after 30
        // seconds or once the process has exited, and the collected output then becomes the
        // reason.
        while (waited.elapsed() < 30000) {
            m_process->waitForReadyRead(1000);
            output += m_process->readAll();
            const auto match = started.match(QString::fromUtf8(output));
            if (match.hasMatch()) {
                m_port = match.captured(1).toInt();
                return true;
            }
            if (m_process->state() == QProcess::NotRunning)
                break;
        }
        *why = QStringLiteral("pyftpdlib gave no port: ") + QString::fromUtf8(output);
        return false;
    }

    void stop()
    {
        if (m_process && m_process->state() != QProcess::NotRunning) {
            // The process is killed and then waited for, so it has ended before the QProcess is
            // destroyed. A process that has already exited is only reset.
            m_process->kill();
            m_process->waitForFinished(30000);
        }
        m_process.reset();
    }

    int port() const { return m_port; }
    QString root() const { return m_dir ? m_dir->path() : QString(); }

private:
    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<QProcess> m_process;
    int m_port = 0;
};
