// Runs a fuzz target without libFuzzer: over the files (or folders of files)
// given on the command line, then over generated inputs from a fixed seed.
//
//   fuzz_<name> [count [maxlen]] [--skip=K ...] [file-or-folder ...]
//
// count  generated inputs (default 1000), maxlen their largest size in bytes
// (default 4096). Generation is deterministic: the same count gives the same
// inputs on every run. --skip=K leaves out generated input K (an input kept in
// fuzz/crashes/ that is still open). With FUZZ_DUMP=<file> in the environment
// every input is written to that file before it runs, so the input of a crash
// can be kept. FUZZ_SEED=<number> changes the seed for a longer search by hand.
//
// Generated inputs are built from the target's own seed lines and tokens
// (profileFor(), chosen by the name the build gives as FUZZ_TARGET): receiver
// lines with "|" and settings files for most targets, the group service's
// TAB-separated protocol-2 lines, each group behind its lead byte, for
// fuzz_groupservice.

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <set>
#include <string>
#include <vector>

#ifndef FUZZ_TARGET
#define FUZZ_TARGET "" // the project's build names each target (see CMakeLists.txt)
#endif

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);
// Optional, as with libFuzzer: set-up before the first input.
extern "C" __attribute__((weak)) int LLVMFuzzerInitialize(int* argc, char*** argv);

namespace {

using Bytes = std::vector<uint8_t>;

// Receiver lines (fields between "|"), and settings files.
const char* const kSeedLines[] = {
    "LOGON|OK|||",
    "LOGON|FAILED|Bad password|||",
    "NOL_BCAST|12|HIGH|ALLTEXT|00:00:01:05|Subject|Ann|ann@example.org|Body\x06line|x|"
    "http://example.org|y|z|http://b.example|||",
    "TCPPORTSAVAIL|2|A|2000|3|B|3000|1|||",
    "GLOBAL_NOLVARTCP|2|1|a|1961|2|b|1962|||",
    "REDIRECT|h|1999|||",
    "MSGBOX|t|m|||",
    "MSGBOX|Y/N|title|a\x06"
    "b|||",
    "REG|FAILED|Not Valid Email|||",
    "REG|OK|Welcome|||",
    "BUDDYMSG|Hi there|bob@x.org|f4|f5|f6|f7|01/02/26|10:11:12|f10|f11|Bob|||",
    "GOOFFLINE|x|||",
    "GOOFFLINE|secret1|||",
    "SYSEMAIL|sysop@example.org|||",
    "CLNTSETS|a|b|||",
    // Settings file lines (the same generator feeds the settings store).
    "[Settings]\nRegistered=True\nEmail Address=ann@example.org",
    "[a]\r\nb=\\x01\\uD800\\s|\\",
    "[A]\nk=1\n=x\n[\n]\nk=2",
    "SYSMSG|x|||",
    "IMHERE|ann@example.org|||",
    "PING|||",
};

const char* const kTokens[] = {
    "\n",          "\r\n",       "\r",   "|",    "|||",  "\x06",        "\x7f",    "\x80",
    "\x81",        "\x9f",       "\xa0", "\xff", "\xe9", "-1",          "0",       "99999999999",
    "-2147483648", "2147483647", "1000", "1001", " ",    "00:00:00:00", "=",       "[",
    "]",           "\\",         "\\u",  "\\x",  ";",    "99:99:99:99", "http://", "LOGON|OK|||\n",
    "\0"};

// The group service's protocol: fields between TABs, escapes inside fields,
// protocol 2. fuzz_groupservice reads its first byte as the side to feed
// (see there), so its lines come in groups, each behind its lead byte.
const char* const kClientStreamLines[] = {
    // What a client reads, from the greeting on.
    "NOLGROUP\t2\tNolvar group service",
    "NOLGROUP\t2\t",
    "R\t1\tOK",
    "R\t1\tOK\t\td",
    "R\t2\tOK\tLogged on.\tv=eHh4eHh4eHh4eHh4eHh4eHh4eHh4eHh4eHh4eHh4eHg=",
    "R\t3\tINVALID\tDELGROUP needs 1 values, not 0.",
    "R\t4\tNOTFOUND\tThere is no group Sales.",
    "E\tTOTALS\t1\t2",
    "E\tGROUPS\t2",
    "D\tSales\t2",
    "D\tDEMO\t1",
    "E\tPEOPLE\tSales\t1",
    "D\t1\tSales\t\t\t\tann@example.org\t1\t\t\t\tAnn\tY\tN\tY\tAnn\tLee\tN",
    "E\tHISTORY\t1",
    "D\t01/02/26 10:11:12\tann@example.org\tSales\tFire drill\tLeave now",
    "E\tADMININFO\tOrg\tStreet\tTown\tRegion\t12345\tCountry\t555\tadmin@example.org\tY",
    "E\tMESSAGE\thi\\nthere\\t\\\\",
    "E\tLOADED",
    "E\tBYE\tbye",
};
const char* const kServerRawLines[] = {
    // A client's requests before log-on, whole.
    "1\tLOGON1\tOS-DBT\tn,,n=admin,r=abcdefghijklmnop",
    "2\tLOGON2\tc=biws,r=abcdefghijklmnop,p=eHh4eHh4eHh4eHh4eHh4eHh4eHh4eHh4eHh4eHh4eHg=",
    "3\tLOAD",
    "4\tDELGROUP\tSales",
    "5\tLOGON1\tOS-DBT",
    "6\tHISTORY",
};
// After log-on each line's first byte picks the verb (byte % 14, in the
// order of fuzz_groupservice's list: 'p' LOAD, 'q' DELGROUP, 'r' DELPERSON,
// 's' SETCANBCAST, 't' SETBCASTALL, 'u' MOVE, 'v' ADDPERSON, 'w' SETIM,
// 'x' ADMININFO, 'y' RESETPASSWORD, 'z' HISTORY, '{' LOGON1, '|' LOGON2,
// '}' an unknown verb); the rest are its values.
const char* const kRequestLines[] = {
    "p",
    "qSales",
    "qNo such group",
    "rdemo@example.org\tDEMO",
    "rann.archer@example.org\tSales",
    "sdemo@example.org\tDEMO\tY",
    "sbert.brandt@example.org\tSupport\tN",
    "tdemo@example.org\tDEMO\tN",
    "tann.archer@example.org\tSales\tY",
    "uann.archer@example.org\tSales\tSupport",
    "udemo@example.org\tDEMO\tEngineering",
    "vnew@example.org\tNew\tPerson\tY\tN\tY\tEngineering\tN",
    "vdemo@example.org\tDemo\tUser\tN\tN\tN\tSales\tY",
    "wDEMO\tN",
    "wSales\tY",
    "xOrg\tStreet\tTown\tRegion\t12345\tCountry\t555\tadmin@example.org\tY\t",
    "xOrg\tStreet\tTown\tRegion\t12345\tCountry\t555\tadmin@example.org\tN\t"
    "SCRAM-SHA-256$4096:c2FsdA==$c3RvcmVk:c2VydmVy",
    "ydemo@example.org",
    "yann.archer@example.org",
    "z",
    "{OS-DBT\tn,,n=admin,r=abc",
    "|c=biws,r=abc,p=x",
    "}FOO\tbar",
};
const char* const kImpostorLines[] = {
    // What an impostor answers to the client's proof.
    "R\t2\tOK\tLogged on.\tv=eHh4eHh4eHh4eHh4eHh4eHh4eHh4eHh4eHh4eHh4eHg=",
    "R\t2\tOK\tLogged on.",
    "R\t3\tOK",
    "E\tMESSAGE\tForged message",
    "E\tGROUPS\t1",
    "D\tFORGED GROUP\t1",
    "E\tLOADED",
};

const char* const kGroupTokens[] = {
    "\t",
    "\n",
    "\r\n",
    "\\t",
    "\\n",
    "\\\\",
    "\\",
    "\\x",
    "\t\t\t\t",
    "R\t1\tOK",
    "R\t1\tOK\t",
    "E\tGROUPS",
    "E\tPEOPLE",
    "E\tHISTORY",
    "D\t",
    "NOLGROUP\t2\t",
    "NOLGROUP\t1\t",
    "Y",
    "N",
    "OK",
    "0",
    "-1",
    "10000",
    "10001",
    "2147483648",
    "demo@example.org",
    "DEMO",
    "Sales",
    "SCRAM-SHA-256$",
    "\x80",
    "\xff",
    "\xc3\xa9",
    "\0",
};

struct SeedGroup
{
    int lead; // the input's first byte, or -1 for none
    const char* const* lines;
    size_t count;
};

template <size_t N>
constexpr SeedGroup group(int lead, const char* const (&lines)[N])
{
    return {lead, lines, N};
}

// What a target's generated inputs are made of.
struct Profile
{
    std::vector<SeedGroup> groups;
    const char* const* tokens;
    size_t tokenCount;
    std::vector<uint8_t> alphabet; // of the inputs made of separators only
};

Profile profileFor(const std::string& target)
{
    if (target == "fuzz_groupservice")
        return {{group(0, kClientStreamLines), group(1, kServerRawLines), group(2, kRequestLines),
                 group(3, kClientStreamLines), group(7, kImpostorLines)},
                kGroupTokens,
                std::size(kGroupTokens),
                {'\t', '\n', '\\', 't', 'n', 'R', 'E', 'D', '1', 0x80, 0xff}};
    return {{group(-1, kSeedLines)},
            kTokens,
            std::size(kTokens),
            {'|', '\n', '\r', 6, 127, 'a', '1', 0x80, 0xff}};
}

struct Generator
{
    std::mt19937_64 rng{0x4c6973746572ull};
    size_t maxLen;
    Profile profile;
    const SeedGroup* current = nullptr; // the group of the input being made

    size_t below(size_t n) { return n == 0 ? 0 : size_t(rng() % n); }

    Bytes seedLine()
    {
        const char* s = current->lines[below(current->count)];
        Bytes b(s, s + std::strlen(s));
        b.push_back('\n');
        return b;
    }

    void insertToken(Bytes& b)
    {
        const size_t t = below(profile.tokenCount);
        const char* s = profile.tokens[t];
        const size_t len = (s[0] == 0) ? 1 : std::strlen(s);
        b.insert(b.begin() + long(below(b.size() + 1)), s, s + len);
    }

    void mutate(Bytes& b)
    {
        switch (below(7)) {
        case 0: // flip a byte
            if (!b.empty())
                b[below(b.size())] = uint8_t(rng());
            break;
        case 1: // insert a token
        case 2:
            insertToken(b);
            break;
        case 3: // delete a run
            if (!b.empty()) {
                const size_t at = below(b.size());
                const size_t n = std::min(b.size() - at, 1 + below(8));
                b.erase(b.begin() + long(at), b.begin() + long(at + n));
            }
            break;
        case 4: // duplicate a run
            if (!b.empty()) {
                const size_t at = below(b.size());
                const size_t n = std::min(b.size() - at, 1 + below(64));
                Bytes run(b.begin() + long(at), b.begin() + long(at + n));
                const size_t times = 1 + below(20);
                for (size_t i = 0; i < times; ++i)
                    b.insert(b.begin() + long(at), run.begin(), run.end());
            }
            break;
        case 5: // a high byte
            b.insert(b.begin() + long(below(b.size() + 1)), uint8_t(0x80 + below(128)));
            break;
        default: { // another seed line spliced in
            const Bytes other = seedLine();
            b.insert(b.begin() + long(below(b.size() + 1)), other.begin(), other.end());
            break;
        }
        }
    }

    Bytes next()
    {
        Bytes b;
        // (One group draws nothing: the other targets' inputs stay as they were.)
        current = &profile.groups[profile.groups.size() > 1 ? below(profile.groups.size()) : 0];
        const size_t mode = below(10);
        if (mode == 0) { // random bytes
            b.resize(below(maxLen + 1));
            for (uint8_t& c : b)
                c = uint8_t(rng());
        } else if (mode == 1) { // random bytes from a small alphabet of separators
            const std::vector<uint8_t>& alphabet = profile.alphabet;
            b.resize(below(maxLen + 1));
            for (uint8_t& c : b)
                c = alphabet[below(alphabet.size())];
        } else { // seed lines and mutations of them
            const size_t lines = 1 + below(4);
            for (size_t i = 0; i < lines; ++i) {
                const Bytes s = seedLine();
                b.insert(b.end(), s.begin(), s.end());
            }
            const size_t mutations = below(12);
            for (size_t i = 0; i < mutations; ++i)
                mutate(b);
        }
        if (current->lead >= 0)
            b.insert(b.begin(), uint8_t(current->lead));
        if (b.size() > maxLen)
            b.resize(maxLen);
        return b;
    }
};

bool isNumber(const char* s)
{
    if (!*s)
        return false;
    for (; *s; ++s)
        if (*s < '0' || *s > '9')
            return false;
    return true;
}

void runOne(const Bytes& input, const char* dump)
{
    if (dump) {
        std::ofstream out(dump, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(input.data()), std::streamsize(input.size()));
    }
    LLVMFuzzerTestOneInput(input.data(), input.size());
}

bool readFile(const std::filesystem::path& path, Bytes& out)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    if (LLVMFuzzerInitialize)
        LLVMFuzzerInitialize(&argc, &argv);
    size_t count = 1000;
    size_t maxLen = 4096;
    int numbers = 0;
    std::set<size_t> skip;
    std::vector<std::filesystem::path> files;
    for (int i = 1; i < argc; ++i) {
        const char* a = argv[i];
        if (std::strncmp(a, "--skip=", 7) == 0) {
            skip.insert(size_t(std::strtoull(a + 7, nullptr, 10)));
        } else if (numbers < 2 && files.empty() && isNumber(a)) {
            (numbers++ == 0 ? count : maxLen) = size_t(std::strtoull(a, nullptr, 10));
        } else {
            const std::filesystem::path p(a);
            if (std::filesystem::is_directory(p)) {
                std::vector<std::filesystem::path> inDir;
                for (const auto& e : std::filesystem::directory_iterator(p))
                    if (e.is_regular_file())
                        inDir.push_back(e.path());
                std::sort(inDir.begin(), inDir.end());
                files.insert(files.end(), inDir.begin(), inDir.end());
            } else {
                files.push_back(p);
            }
        }
    }
    const char* dump = std::getenv("FUZZ_DUMP");
    const auto start = std::chrono::steady_clock::now();

    for (const auto& f : files) {
        Bytes input;
        if (!readFile(f, input)) {
            std::fprintf(stderr, "cannot read %s\n", f.string().c_str());
            return 2;
        }
        std::fprintf(stderr, "file %s (%zu bytes)\n", f.string().c_str(), input.size());
        runOne(input, dump);
    }

    Generator gen;
    gen.profile = profileFor(FUZZ_TARGET);
    if (const char* seed = std::getenv("FUZZ_SEED"))
        gen.rng.seed(std::strtoull(seed, nullptr, 10));
    gen.maxLen = maxLen;
    size_t ran = 0;
    for (size_t i = 0; i < count; ++i) {
        const Bytes input = gen.next();
        if (skip.count(i))
            continue;
        if (std::getenv("FUZZ_VERBOSE"))
            std::fprintf(stderr, "input %zu (%zu bytes)\n", i, input.size());
        runOne(input, dump);
        ++ran;
    }

    const double secs =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("%zu files, %zu generated inputs (max %zu bytes) in %.2f s\n", files.size(), ran,
                maxLen, secs);
    return 0;
}
