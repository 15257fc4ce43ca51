// Hostile settings files: IniSettingsStore reads any file without crashing,
// and what it writes reads back exactly, beside what the file held.

#include "platform/inisettingsstore.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>
#include <QTemporaryDir>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

namespace {

// Prints what broke and aborts, so the fuzzer records the input as a crash.
[[noreturn]] void fail(const char* what)
{
    std::fprintf(stderr, "fuzz_ini: %s\n", what);
    std::abort();
}

const QString kApp = QStringLiteral("Fuzz");
const QString kWrittenSection = QStringLiteral("Written");
const QString kWrittenKey = QStringLiteral("Value");

struct Probe
{
    QString section, key;
};

// Keys read before the write and again from a fresh store after it; each must keep its value, so
// the list puts case variants, empty names and padded names beside the written section and key.
const std::vector<Probe>& probes()
{
    static const std::vector<Probe> list = {
        {QStringLiteral("Settings"), QStringLiteral("Registered")},
        {QStringLiteral("Settings"), QStringLiteral("Email Address")},
        {QStringLiteral("Settings"), QStringLiteral("GLOBAL_NOLVARTCP")},
        {QStringLiteral("settings"), QStringLiteral("email address")},
        {QStringLiteral("a"), QStringLiteral("a")},
        {QStringLiteral("a"), QStringLiteral("b")},
        {QStringLiteral("A"), QStringLiteral("k")},
        {QString(), QString()},
        {QString(), QStringLiteral("a")},
        {QStringLiteral(" a "), QStringLiteral(" b ")},
    };
    return list;
}

// Any UTF-16 text, lone surrogates included, from the input's last bytes.
QString valueFrom(const uint8_t* data, size_t size)
{
    // n is at most 128 and rounded down to even, taken from the end: size 7 gives n 6, so bytes 1
    // to 6 become three low-byte-first code units; size 1 gives n 0 and an empty value.
    const size_t n = std::min<size_t>(size, 128) & ~size_t(1);
    const uint8_t* p = data + (size - n);
    QString s;
    for (size_t i = 0; i + 1 < n; i += 2)
        s.append(QChar(char16_t(p[i] | (p[i + 1] << 8))));
    return s;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // Static, so one folder serves the whole run and each input overwrites the same file.
    static QTemporaryDir dir;
    if (!dir.isValid())
        fail("no temporary folder");
    const QString path = dir.filePath(kApp + QStringLiteral(".ini"));

    {
        // Scoped so the file is closed, and its bytes are on disk, before the store reads it.
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
            fail("cannot write the input file");
        f.write(reinterpret_cast<const char*>(data), qint64(size));
    }

    std::vector<QString> before;
    {
        platform::IniSettingsStore store(dir.path());
        for (const Probe& p : probes())
            before.push_back(store.read(kApp, p.section, p.key, QStringLiteral("<none>")));

        const QString value = valueFrom(data, size);
        // The escaping round trip is checked on its own first, so a failure here points at
        // escapeValue or unescape rather than at the file.
        if (platform::IniSettingsStore::unescape(platform::IniSettingsStore::escapeValue(value)) !=
            value)
            fail("escapeValue does not read back");
        if (!store.write(kApp, kWrittenSection, kWrittenKey, value))
            fail("write failed");
        if (store.read(kApp, kWrittenSection, kWrittenKey) != value)
            fail("written value does not read back from memory");

        // A second store on the same folder can only see the written value through the file.
        platform::IniSettingsStore again(dir.path());
        if (again.read(kApp, kWrittenSection, kWrittenKey) != value)
            fail("written value does not read back from the file");
        for (size_t i = 0; i < probes().size(); ++i) {
            const Probe& p = probes()[i];
            if (again.read(kApp, p.section, p.key, QStringLiteral("<none>")) != before[i]) {
                std::fprintf(stderr, "fuzz_ini: [%s] %s: before \"%s\", after \"%s\"\n",
                             qPrintable(p.section), qPrintable(p.key), qPrintable(before[i]),
                             qPrintable(again.read(kApp, p.section, p.key)));
                fail("a value of the file changed when another was written");
            }
        }
        // Re-reads the file into the first store, so what was written must survive a reparse as
        // well.
        store.reload();
        if (store.read(kApp, kWrittenSection, kWrittenKey) != value)
            fail("written value does not read back after reload");
    }
    QFile::remove(path);
    return 0;
}
