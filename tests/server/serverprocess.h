#pragma once

// The nolvar-server program started for a test: its own database in a
// temporary folder, ports chosen by the system, stopped with SIGTERM.

#include <QDir>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <csignal>
#include <functional>

class ServerProcess
{
public:
    explicit ServerProcess(const QString& databasePath) : m_db(databasePath) {}
    ~ServerProcess() { stop(); }

    bool start(const QStringList& extra = {})
    {
        m_process.setProgram(QStringLiteral(SERVER_PROGRAM));
        m_process.setArguments(QStringList{"--db", m_db, "--seed", "demo", "--group-port", "0",
                                           "--receiver-port", "0", "--ftp-port", "off"} +
                               extra);
        m_process.start();
        if (!m_process.waitForStarted(30000))
            return false;
        const QRegularExpression re("receivers listening on 127\\.0\\.0\\.1 port (\\d+)");
        const QRegularExpression group("group service listening on 127\\.0\\.0\\.1 port (\\d+)");
        const int from = int(m_log.size());
        for (int i = 0; i < 600; ++i) {
            m_process.waitForReadyRead(100);
            m_log += m_process.readAllStandardError();
            const QString text = QString::fromUtf8(m_log.mid(from));
            const auto m = re.match(text);
            if (m.hasMatch() && text.contains("commands on the local socket")) {
                m_port = quint16(m.captured(1).toInt());
                m_groupPort = quint16(group.match(text).captured(1).toInt());
                return true;
            }
            if (m_process.state() == QProcess::NotRunning)
                break;
        }
        return false;
    }

    void stop()
    {
        if (m_process.state() == QProcess::NotRunning)
            return;
        ::kill(pid_t(m_process.processId()), SIGTERM);
        if (!m_process.waitForFinished(30000))
            m_process.kill();
        m_process.waitForFinished(30000);
    }

    // Ends the server the hard way: no clean-up of any kind.
    void killHard()
    {
        if (m_process.state() == QProcess::NotRunning)
            return;
        ::kill(pid_t(m_process.processId()), SIGKILL);
        m_process.waitForFinished(30000);
        m_log += m_process.readAllStandardError();
    }
    bool running() const { return m_process.state() != QProcess::NotRunning; }
    // Waits until the log holds `text` (or the server ended, or 60 s).
    bool waitForLog(const QString& text, int timeoutMs = 60000)
    {
        for (int waited = 0; waited < timeoutMs; waited += 50) {
            if (log().contains(text))
                return true;
            if (m_process.state() == QProcess::NotRunning)
                return log().contains(text);
            m_process.waitForReadyRead(50);
        }
        return log().contains(text);
    }

    // Runs an administrator's command against this server; returns its exit
    // code and its output (stdout then stderr) in *output.
    int command(const QStringList& arguments, QString* output = nullptr)
    {
        QProcess p;
        p.setProgram(QStringLiteral(SERVER_PROGRAM));
        p.setArguments(arguments + QStringList{"--db", m_db});
        p.start();
        if (!p.waitForFinished(60000))
            return -1;
        if (output)
            *output = QString::fromUtf8(p.readAllStandardOutput() + p.readAllStandardError());
        return p.exitCode();
    }

    // The SHA-256 fingerprint of the TLS certificate the server logged at
    // its start ("" before that).
    QString fingerprint()
    {
        static const QRegularExpression re("TLS certificate SHA-256 fingerprint: ([0-9A-F:]+)");
        return re.match(log()).captured(1);
    }

    QString log()
    {
        m_log += m_process.readAllStandardError();
        return QString::fromUtf8(m_log);
    }
    quint16 port() const { return m_port; }
    quint16 groupPort() const { return m_groupPort; }
    qint64 processId() const { return m_process.processId(); }
    // Runs in the child before the program starts (e.g. to set limits).
    void setChildSetup(const std::function<void()>& setup)
    {
        m_process.setChildProcessModifier(setup);
    }

private:
    QString m_db;
    QProcess m_process;
    QByteArray m_log;
    quint16 m_port = 0;
    quint16 m_groupPort = 0;
};
