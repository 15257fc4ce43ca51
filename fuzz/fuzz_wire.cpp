// Hostile bytes through the line framer and the field splitters.
//
// The first byte gives how many of the following bytes are chunk sizes; the
// rest is the stream, fed to a framer in chunks of those sizes (cycled).
// Every line must split the same from its bytes as from its decoded text, and
// read as a message by either end without harm.

#include "components/receiverprotocol/lineframer.h"
#include "components/receiverprotocol/messages.h"
#include "platform/codec.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <variant>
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

namespace proto = receiverprotocol;

void checkLine(QByteArrayView raw, const QString& line)
{
    const QStringList fields = proto::splitFields(line);
    if (!fields.isEmpty()) {
        // Fields joined back are the text up to its last terminator.
        check(fields.join(u'|') == line.left(line.lastIndexOf(u'|')),
              "the fields joined differ from the line");
    }
    // The same text decoded again splits the same.
    check(proto::splitFields(platform::fromWindows1252(raw)) == fields, "second split differs");

    for (qsizetype i = 0; i < fields.size() && i < 8; ++i)
        (void)proto::leadingNumber64(fields.at(i));

    // Read as a message by either end: a line with a field is a message, and
    // a message built again is read back as the same kind.
    const auto fromServer = proto::readServerMessage(line);
    check(fromServer.has_value() == !fields.isEmpty(), "server message without a field");
    if (fromServer) {
        std::visit(
            [](const auto& m) {
                using T = std::decay_t<decltype(m)>;
                if constexpr (!std::is_same_v<T, proto::Other>) {
                    const QString again = proto::line(m);
                    check(again.endsWith(proto::kLineEnd), "a built line without its end");
                    const auto read = proto::readServerMessage(again);
                    check(read && std::holds_alternative<T>(*read), "a built message reads back");
                }
            },
            *fromServer);
    }
    const auto fromReceiver = proto::readReceiverMessage(line);
    check(fromReceiver.has_value() == !fields.isEmpty(), "receiver message without a field");

    const QString expanded = proto::fromWireLineBreaks(line);
    check(!expanded.contains(proto::kLineBreak), "a wire line break left");
    check(expanded.size() == line.size() + line.count(proto::kLineBreak), "expanded length");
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
