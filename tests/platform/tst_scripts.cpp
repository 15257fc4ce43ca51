// scripts/bootstrap and scripts/test, run against stand-ins for apt, sudo,
// dpkg-query, cmake and ctest placed first (and alone) on PATH.

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

namespace {

// Root of the project's source tree, taken from a build-time macro; scripts are run from there by
// path.
const QString kSource = QStringLiteral(NOLVAR_SOURCE_DIR);

// A temporary folder holding bin (the only entry on PATH), home and the shared log file. The
// QTemporaryDir member removes all of it when the Sandbox is destroyed.
class Sandbox
{
public:
    Sandbox()
    {
        QDir(m_dir.path()).mkpath(QStringLiteral("bin"));
        QDir(m_dir.path()).mkpath(QStringLiteral("home"));
        // The few real tools the scripts use besides the stand-ins.
        for (const char* tool : {"bash", "grep", "env", "cat", "mktemp", "rm", "mkdir", "chmod",
                                 "nproc", "dirname", "printenv"}) {
            // A tool the host lacks is just not linked, so a script that needs it fails inside the
            // sandbox rather than here.
            const QString real = QStandardPaths::findExecutable(QString::fromLatin1(tool));
            if (!real.isEmpty())
                QFile::link(real, bin() + QLatin1Char('/') + QString::fromLatin1(tool));
        }
    }

    QString path() const { return m_dir.path(); }
    QString bin() const { return m_dir.path() + QStringLiteral("/bin"); }
    QString log() const { return m_dir.path() + QStringLiteral("/log"); }

    // Writes an executable bash script under this name into bin, replacing any earlier stub of the
    // same name. The shebang uses the host's bash path, since the sandbox's PATH holds only bin.
    void stub(const QString& name, const QString& body) const
    {
        const QString file = bin() + QLatin1Char('/') + name;
        QFile::remove(file);
        QFile f(file);
        // On failure QVERIFY records it and returns from stub() only; the calling test carries on
        // already failed.
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("#!" + QStandardPaths::findExecutable(QStringLiteral("bash")).toUtf8() + "\n");
        f.write(body.toUtf8());
        f.close();
        f.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    }

    // dpkg-query: every package installed except those named in `missing`.
    void packages(const QStringList& missing) const
    {
        // ${@: -1} is the last argument, the package asked about. A listed package gives exit 1;
        // any other prints an installed status.
        stub(QStringLiteral("dpkg-query"),
             QStringLiteral("for p in %1; do [ \"$p\" = \"${@: -1}\" ] && exit 1; done\n"
                            "printf 'install ok installed'\n")
                 .arg(missing.join(QLatin1Char(' '))));
    }

    // Every non-empty line the stubs appended to the log, or an empty list if none wrote one.
    QStringList logLines() const
    {
        QFile f(log());
        if (!f.open(QIODevice::ReadOnly))
            return {};
        return QString::fromUtf8(f.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }

    // Runs a script of the project with only the sandbox's bin on PATH.
    int run(const QString& script, const QStringList& extraEnv = {}, QString* output = nullptr)
    {
        QProcess p;
        QProcessEnvironment env;
        // PATH holds only bin, so any command without a stub or link there is not found.
        env.insert(QStringLiteral("PATH"), bin());
        env.insert(QStringLiteral("HOME"), m_dir.path() + QStringLiteral("/home"));
        env.insert(QStringLiteral("LOG"), log());
        for (const QString& kv : extraEnv)
            env.insert(kv.section(QLatin1Char('='), 0, 0), kv.section(QLatin1Char('='), 1));
        p.setProcessEnvironment(env);
        // Merged channels, so the captured output holds both stdout and stderr.
        p.setProcessChannelMode(QProcess::MergedChannels);
        p.start(bin() + QStringLiteral("/bash"), {kSource + QLatin1Char('/') + script});
        // A script still running after 60 s gives -1, as does one that crashed, rather than an
        // exit code.
        if (!p.waitForFinished(60000))
            return -1;
        if (output)
            *output = QString::fromUtf8(p.readAll());
        return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    }

private:
    QTemporaryDir m_dir;
};

} // namespace

class TestScripts : public QObject
{
    Q_OBJECT
private slots:
    void bootstrapWithNothingMissingRunsNoApt()
    {
        Sandbox box;
        box.packages({});
        // id reports uid 1000, a user other than root.
        box.stub(QStringLiteral("id"), QStringLiteral("echo 1000\n"));
        box.stub(QStringLiteral("apt-get"), QStringLiteral("echo \"apt-get $*\" >> \"$LOG\"\n"));
        box.stub(QStringLiteral("sudo"), QStringLiteral("echo \"sudo $*\" >> \"$LOG\"\n"));
        QString out;
        QCOMPARE(box.run(QStringLiteral("scripts/bootstrap"), {}, &out), 0);
        // With nothing to install, neither apt-get nor sudo may be called.
        QVERIFY2(box.logLines().isEmpty(), qPrintable(box.logLines().join(u'\n')));
        QVERIFY(out.contains(QStringLiteral("present")));
    }

    void bootstrap_data()
    {
        QTest::addColumn<QString>("uid");
        QTest::addColumn<bool>("viaSudo");
        QTest::newRow("root") << QStringLiteral("0") << false;
        QTest::newRow("user") << QStringLiteral("1000") << true;
    }

    // Installs only what is missing, non-interactively, through sudo when not
    // root. The sudo stand-in clears the environment as sudo's env_reset does.
    void bootstrap()
    {
        QFETCH(QString, uid);
        QFETCH(bool, viaSudo);
        Sandbox box;
        box.packages({QStringLiteral("xdotool"), QStringLiteral("libbenchmark-dev")});
        box.stub(QStringLiteral("id"), QStringLiteral("echo %1\n").arg(uid));
        // The stub logs DEBIAN_FRONTEND in brackets, left empty when the variable is unset.
        box.stub(QStringLiteral("apt-get"),
                 QStringLiteral("echo \"apt-get[${DEBIAN_FRONTEND:-}] $*\" >> \"$LOG\"\n"));
        // env -i drops every variable but PATH and LOG, so apt-get can only see noninteractive if
        // the script passes it in sudo's arguments.
        box.stub(QStringLiteral("sudo"),
                 QStringLiteral("echo sudo >> \"$LOG\"\nexec env -i PATH=\"$PATH\" LOG=\"$LOG\" "
                                "\"$@\"\n"));
        QString out;
        QCOMPARE(box.run(QStringLiteral("scripts/bootstrap"), {}, &out), 0);
        QStringList expected;
        if (viaSudo)
            expected << QStringLiteral("sudo");
        expected << QStringLiteral("apt-get[noninteractive] update -qq");
        if (viaSudo)
            expected << QStringLiteral("sudo");
        // Only the two packages that dpkg-query reports missing are installed.
        expected << QStringLiteral("apt-get[noninteractive] install -y -qq "
                                   "--no-install-recommends xdotool libbenchmark-dev");
        QCOMPARE(box.logLines(), expected);
    }

    void bootstrapAsUserWithoutSudoSaysSo()
    {
        Sandbox box;
        // No sudo stub is written and PATH holds only bin, so the script finds no sudo for uid
        // 1000.
        box.packages({QStringLiteral("xvfb")});
        box.stub(QStringLiteral("id"), QStringLiteral("echo 1000\n"));
        box.stub(QStringLiteral("apt-get"), QStringLiteral("echo \"apt-get $*\" >> \"$LOG\"\n"));
        QString out;
        QVERIFY(box.run(QStringLiteral("scripts/bootstrap"), {}, &out) != 0);
        QVERIFY2(out.contains(QStringLiteral("sudo")), qPrintable(out));
        // It must stop before calling apt-get at all.
        QVERIFY(box.logLines().isEmpty());
    }

    void testScript_data()
    {
        QTest::addColumn<int>("ctestExit");
        QTest::newRow("tests pass") << 0;
        // A non-zero code from ctest must come back as the script's exit code.
        QTest::newRow("a test fails") << 8;
    }

    // scripts/test runs ctest last, in a private sandbox, and fails with it:
    // first everything but the load tests in the sanitized build, then the
    // load tests alone in a Release build of only their targets.
    void testScript()
    {
        QFETCH(int, ctestExit);
        Sandbox box;
        box.packages({});
        box.stub(QStringLiteral("cmake"), QStringLiteral("echo \"cmake $*\" >> \"$LOG\"\n"));
        // The ctest stub logs each sandbox variable, its working directory and its arguments, then
        // exits with the row's code.
        box.stub(QStringLiteral("ctest"),
                 QStringLiteral("for v in HOME XDG_RUNTIME_DIR XDG_CONFIG_HOME XDG_DATA_HOME "
                                "XDG_CACHE_HOME XDG_STATE_HOME QT_QPA_PLATFORM; do\n"
                                "  echo \"$v=$(printenv $v)\" >> \"$LOG\"\ndone\n"
                                "echo \"in $PWD\" >> \"$LOG\"\n"
                                "echo \"ctest $*\" >> \"$LOG\"\nexit %1\n")
                     .arg(ctestExit));
        const QString build = box.path() + QStringLiteral("/build");
        const QString release = box.path() + QStringLiteral("/release");
        QDir().mkpath(build);
        QDir().mkpath(release);
        QString out;
        const int code = box.run(
            QStringLiteral("scripts/test"),
            {QStringLiteral("BUILD_DIR=") + build, QStringLiteral("RELEASE_BUILD_DIR=") + release},
            &out);
        // The stub returns the same code for both ctest runs, and the script must exit with it.
        QCOMPARE(code, ctestExit);

        const QStringList lines = box.logLines();
        QVERIFY2(!lines.isEmpty() && lines.last().startsWith(QStringLiteral("ctest ")),
                 qPrintable(lines.join(u'\n')));
        // The order of the runs, and where each runs.
        QStringList runs;
        // Each ctest line is paired with the line before it, the 'in <dir>' line the same stub
        // wrote, so i - 1 never goes out of range.
        for (qsizetype i = 0; i < lines.size(); ++i) {
            const QString& l = lines[i];
            if (l.startsWith(QStringLiteral("ctest ")))
                runs << lines[i - 1] + QStringLiteral(": ") + l;
            else if (l.startsWith(QStringLiteral("cmake ")))
                runs << l;
        }
        // Three steps for each of the two builds: configure, build, then test.
        QCOMPARE(runs.size(), 6);
        QVERIFY2(runs[0].contains(QStringLiteral("-B ") + build) &&
                     runs[0].contains(QStringLiteral("-DPROJECT_SANITIZE=ON")),
                 qPrintable(runs[0]));
        QVERIFY2(runs[1].startsWith(QStringLiteral("cmake --build ") + build), qPrintable(runs[1]));
        QVERIFY2(runs[2].startsWith(QStringLiteral("in ") + build + QStringLiteral(": ctest")) &&
                     runs[2].contains(QStringLiteral(" -LE load")),
                 qPrintable(runs[2]));
        // The Release configure must not carry the sanitizer option.
        QVERIFY2(runs[3].contains(QStringLiteral("-B ") + release) &&
                     runs[3].contains(QStringLiteral("-DCMAKE_BUILD_TYPE=Release")) &&
                     !runs[3].contains(QStringLiteral("SANITIZE")),
                 qPrintable(runs[3]));
        // Only the load_tests target is built in the Release tree.
        QVERIFY2(runs[4].startsWith(QStringLiteral("cmake --build ") + release) &&
                     runs[4].contains(QStringLiteral("--target load_tests")),
                 qPrintable(runs[4]));
        QVERIFY2(runs[5].startsWith(QStringLiteral("in ") + release + QStringLiteral(": ctest")) &&
                     runs[5].contains(QStringLiteral(" -L load")),
                 qPrintable(runs[5]));
        // ctest must run with Qt's offscreen platform.
        QVERIFY(lines.contains(QStringLiteral("QT_QPA_PLATFORM=offscreen")));
        // Set from the first variable's parent folder; every later one must match it.
        QString sandbox;
        for (const QString& var :
             {QStringLiteral("HOME"), QStringLiteral("XDG_RUNTIME_DIR"),
              QStringLiteral("XDG_CONFIG_HOME"), QStringLiteral("XDG_DATA_HOME"),
              QStringLiteral("XDG_CACHE_HOME"), QStringLiteral("XDG_STATE_HOME")}) {
            QString value;
            for (const QString& l : lines)
                if (l.startsWith(var + QLatin1Char('=')))
                    value = l.mid(var.size() + 1);
            QVERIFY2(!value.isEmpty(), qPrintable(var));
            // Every one lies in the same fresh folder, not in the caller's home.
            const QString root = value.section(QLatin1Char('/'), 0, -2);
            if (sandbox.isEmpty())
                sandbox = root;
            QCOMPARE(root, sandbox);
            // None may point into the home folder that run() passed in as HOME.
            QVERIFY(!value.startsWith(box.path() + QStringLiteral("/home")));
        }
        // The folder that held them all must be gone once the script returns.
        QVERIFY2(!QFileInfo::exists(sandbox), "the sandbox is removed afterwards");
    }
};

// No GUI application is made: these tests only run processes and read files.
QTEST_GUILESS_MAIN(TestScripts)
#include "tst_scripts.moc"
