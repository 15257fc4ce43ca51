#include "lineframer.h"

#include "platform/codec.h"

#include <cstring>

namespace receiverprotocol {

LineFramer::LineFramer(qsizetype maxLine) : m_maxLine(maxLine < 0 ? 0 : maxLine) {}

void LineFramer::reset()
{
    m_pending.clear();
    m_skipping = false;
    m_lastWasCR = false;
}

QStringList LineFramer::feed(QByteArrayView bytes)
{
    QStringList out;
    forEachLine(bytes, [&](const QString& line) {
        out.append(line);
        return true;
    });
    return out;
}

bool LineFramer::emitLine(QByteArrayView bytes, const LineSink& sink)
{
    // The string handed out last may still be held by the function (or by
    // a nested feed): decode into a string of our own then.
    QString line;
    line.swap(m_line);
    platform::fromWindows1252Into(line, bytes);
    const bool go = sink.call(sink.context, line);
    if (go)
        m_line.swap(line);
    return go;
}

bool LineFramer::feedLines(QByteArrayView bytes, LineSink sink)
{
    const char* d = bytes.data();
    const qsizetype n = bytes.size();
    if (n == 0)
        return true;

    // An LF at i ends a line unless it follows a CR, or when it is the last
    // byte of the arrival.
    const bool crBefore = m_lastWasCR;
    auto endsLine = [&](qsizetype i) {
        return i == n - 1 || !(i > 0 ? d[i - 1] == '\r' : crBefore);
    };

    // The last line end of the arrival: what follows it is the new tail.
    qsizetype lastEnd = -1;
    for (qsizetype to = n; to > 0;) {
        const void* hit = memrchr(d, '\n', size_t(to));
        if (!hit)
            break;
        const qsizetype i = static_cast<const char*>(hit) - d;
        if (endsLine(i)) {
            lastEnd = i;
            break;
        }
        to = i;
    }

    // Settle the framer's state before any line is handed out: the sink may
    // reset the framer, feed it again or destroy its owner.
    // The held bytes go out with the first line; the spare buffer (memory of
    // an earlier arrival) takes the new tail.
    QByteArray head;
    head.swap(m_pending);
    m_pending.swap(m_spare);
    m_pending.resize(0);
    const bool headSkipping = m_skipping;
    const qsizetype maxLine = m_maxLine;
    m_lastWasCR = d[n - 1] == '\r';
    const qsizetype tailStart = lastEnd + 1;
    if (lastEnd < 0) {
        // No line ends here: the whole arrival continues the held line.
        if (headSkipping) {
            // still inside a discarded line
        } else if (head.size() + n > maxLine) {
            ++m_discarded;
            m_skipping = true;
        } else {
            head.append(d, n);
            m_pending.swap(head);
            m_spare.swap(head);
        }
        return true;
    }
    m_skipping = false;
    if (tailStart < n) {
        // The start of a line whose end has not arrived: keep it for the next
        // arrival, unless the line is already too long.
        const qsizetype rest = n - tailStart;
        if (rest > maxLine) {
            ++m_discarded;
            m_skipping = true;
        } else {
            m_pending.append(d + tailStart, rest);
        }
    }

    // The lines up to the last line end.
    qsizetype start = 0;
    bool first = true;
    for (qsizetype pos = 0; pos <= lastEnd;) {
        const qsizetype i =
            static_cast<const char*>(std::memchr(d + pos, '\n', size_t(lastEnd + 1 - pos))) - d;
        pos = i + 1;
        if (!endsLine(i))
            continue;
        QByteArrayView line(d + start, i - start);
        start = i + 1;
        if (first) {
            first = false;
            if (headSkipping)
                continue; // the end of a line that was too long: dropped with its end
            if (head.size() + line.size() > maxLine) {
                ++m_discarded;
                continue;
            }
            if (!head.isEmpty()) {
                head.append(line.data(), line.size());
                if (!emitLine(head, sink))
                    return false;
                continue;
            }
        } else if (line.size() > maxLine) {
            ++m_discarded;
            continue;
        }
        if (!emitLine(line, sink))
            return false;
    }
    // Still here (every line went on): keep the head's memory for later.
    head.resize(0);
    m_spare.swap(head);
    return true;
}

} // namespace receiverprotocol
