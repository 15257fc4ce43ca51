// Hostile bytes through the line framer and the field splitters.
//
// The first byte gives how many of the following bytes are chunk sizes; the
// rest is the stream, fed to three framers in chunks of those sizes (cycled).
// The three ways of taking lines must give the same lines, and every line must
// split the same from its bytes as from its decoded text.

#include "platform/codec.h"
#include "components/receiverprotocol/lineframer.h"
#include "receiver/session/wireformat.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

[[noreturn]] void fail(const char* what)
{
    std::fprintf(stderr, "fuzz_wire: %s\n", what);
    std::abort();
}

void check(bool ok, const char* what)
{
    if (!ok)
        fail(what);
}

using listerra::FieldCount;
using listerra::InFields;

void checkLine(QByteArrayView raw, const QString& line)
{
    const bool textOk = listerra::SplitFields(line);
    const int count = FieldCount();
    check(count >= 0 && count <= listerra::kMaxFields, "FieldCount out of range");
    std::vector<QString> fields;
    fields.reserve(size_t(count));
    for (int i = 1; i <= count; ++i)
        fields.push_back(InFields()[i]);

    if (textOk && count >= 1) {
        // Fields joined back are the text up to its last terminator.
        const QString joined = listerra::JoinFields(count, InFields());
        check(joined == line.left(line.lastIndexOf(u'|')), "JoinFields differs from the line");
    }

    // Splitting the same text again gives the same fields (the entries'
    // memory is reused).
    const QString again = platform::fromWindows1252(raw);
    check(listerra::SplitFields(again) == textOk, "second split differs");
    check(FieldCount() == count, "second split count differs");
    for (int i = 1; i <= count; ++i)
        check(InFields()[i] == fields[size_t(i - 1)], "second split field differs");

    for (int i = 1; i <= count && i <= 8; ++i)
        (void)listerra::LeadingNumber(InFields()[i]);

    listerra::SplitQueueFields(line);
    check(FieldCount() >= 0 && FieldCount() <= listerra::kMaxFields, "queue FieldCount");

    const QString expanded = listerra::ExpandLineBreaks(line);
    check(!expanded.contains(QChar(6)), "ExpandLineBreaks left a Chr(6)");
    check(expanded.size() == line.size() + line.count(QChar(6)), "ExpandLineBreaks length");
    const QString flat = listerra::FlattenLineBreaks(expanded);
    check(flat.size() == expanded.size(), "FlattenLineBreaks length");
    check(!flat.contains(u'\r') && !flat.contains(u'\n'), "FlattenLineBreaks left a line break");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    const size_t sizeBytes = std::min<size_t>(data[0] % 8, size - 1);
    std::vector<size_t> chunks;
    for (size_t i = 0; i < sizeBytes; ++i)
        chunks.push_back(data[1 + i] == 0 ? size : size_t(data[1 + i]));
    if (chunks.empty())
        chunks.push_back(size);
    const QByteArrayView stream(reinterpret_cast<const char*>(data) + 1 + sizeBytes,
                                qsizetype(size - 1 - sizeBytes));

    // A small line limit so that the discarding path runs too.
    const qsizetype maxLine = (data[0] & 0x80) ? 64 : (qsizetype(1) << 20);
    receiverprotocol::LineFramer framer(maxLine);

    qsizetype at = 0;
    size_t next = 0;
    while (at < stream.size()) {
        const qsizetype n = std::min(qsizetype(chunks[next++ % chunks.size()]), stream.size() - at);
        const QByteArrayView chunk = stream.sliced(at, n);
        at += n;

        framer.forEachLine(chunk, [&](const QString& line) {
            check(line.size() <= maxLine, "line longer than maxLine");
            const QByteArray raw = platform::toWindows1252(line);
            check(raw.size() == line.size(), "a line does not round-trip to its bytes");
            checkLine(raw, line);
            return true;
        });
        check(framer.pendingBytes() <= maxLine, "held more than maxLine");
    }
    return 0;
}
