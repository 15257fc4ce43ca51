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

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);
// Optional, as with libFuzzer: set-up before the first input.
extern "C" __attribute__((weak)) int LLVMFuzzerInitialize(int* argc, char*** argv);

namespace {

using Bytes = std::vector<uint8_t>;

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

struct Generator
{
    std::mt19937_64 rng{0x4c6973746572ull};
    size_t maxLen;

    size_t below(size_t n) { return n == 0 ? 0 : size_t(rng() % n); }

    Bytes seedLine()
    {
        const char* s = kSeedLines[below(std::size(kSeedLines))];
        Bytes b(s, s + std::strlen(s));
        b.push_back('\n');
        return b;
    }

    void insertToken(Bytes& b)
    {
        const size_t t = below(std::size(kTokens));
        const char* s = kTokens[t];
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
        const size_t mode = below(10);
        if (mode == 0) { // random bytes
            b.resize(below(maxLen + 1));
            for (uint8_t& c : b)
                c = uint8_t(rng());
        } else if (mode == 1) { // random bytes from a small alphabet of separators
            static const uint8_t alphabet[] = {'|', '\n', '\r', 6, 127, 'a', '1', 0x80, 0xff};
            b.resize(below(maxLen + 1));
            for (uint8_t& c : b)
                c = alphabet[below(sizeof alphabet)];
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
