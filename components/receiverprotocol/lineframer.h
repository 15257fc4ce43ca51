#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringList>

#include <type_traits>

namespace receiverprotocol {

// Cuts the bytes that arrive on the server connection into lines and decodes
// them from Windows-1252 (one byte, one character; see platform/codec.h).
//
// The framing rule, applied to the stream of bytes:
//  - An LF that does not follow a CR ends a line. The line is everything
//    before it (possibly empty); the LF is not part of it.
//  - A CR LF pair stays inside the line as data, except when its LF is the
//    last byte of an arrival: then that LF ends the line, which ends with the
//    CR. (The server's lines end in a bare LF; a message that ends in CR LF is
//    ended by the end of the data that carries it.)
//  - "Follows a CR" looks across arrivals: a CR at the end of one arrival and
//    an LF at the start of the next are one CR LF pair.
//  - Bytes after the last line end of an arrival are kept and joined to the
//    next arrival: TCP may cut a line anywhere. So a line cut between two
//    arrivals at any byte gives the same line as when it arrives whole. The
//    one exception is the rule above: a cut exactly after a CR LF pair inside
//    a line ends the line there.
//  - A line longer than maxLine bytes (its line end not counted) is discarded
//    up to and including its line end; the bytes held for it never exceed
//    maxLine. The lines before and after it are delivered as usual.
//
// Every line is returned, including empty ones and lines that hold no "|";
// a reader skips the lines that hold no field.
//
// forEachLine() hands each line of an arrival to a function, decoded into a
// string that is reused from line to line (no allocation per line; a copy the
// function keeps stays valid, the string is simply not reused then). The
// framer's own state (the held tail) is settled before the first line is
// handed out, so the function may call reset() or feed the framer again. The
// function returns true to go on; false stops at once without touching the
// framer again (return false when the framer's owner may have been
// destroyed): the arrival's remaining lines are dropped, and forEachLine
// returns false. feed() gives the same lines as a list.
class LineFramer
{
public:
    explicit LineFramer(qsizetype maxLine = qsizetype(1) << 20);

    // The lines that this arrival completes, without their line end, in order.
    QStringList feed(QByteArrayView bytes);

    // onLine(const QString& line) -> bool, per line of this arrival.
    template <class F>
    bool forEachLine(QByteArrayView bytes, F&& onLine)
    {
        using Fn = std::remove_reference_t<F>;
        return feedLines(bytes, LineSink{const_cast<void*>(static_cast<const void*>(&onLine)),
                                         [](void* f, const QString& line) {
                                             return bool((*static_cast<Fn*>(f))(line));
                                         }});
    }

    // Bytes held for a line whose end has not arrived yet.
    qsizetype pendingBytes() const { return m_pending.size(); }
    // Forgets the held bytes; call on every new connection.
    void reset();
    // Lines discarded for being longer than maxLine since construction.
    qsizetype discardedLines() const { return m_discarded; }
    qsizetype maxLine() const { return m_maxLine; }

private:
    struct LineSink
    {
        void* context;
        bool (*call)(void* context, const QString& line);
    };
    bool feedLines(QByteArrayView bytes, LineSink sink);
    bool emitLine(QByteArrayView bytes, const LineSink& sink);

    qsizetype m_maxLine;
    QByteArray m_pending;     // start of the current line (held across arrivals)
    QByteArray m_spare;       // memory for the next held tail
    bool m_skipping = false;  // inside a line that is too long: drop bytes up to its end
    bool m_lastWasCR = false; // the last byte seen (of any arrival) was a CR
    qsizetype m_discarded = 0;
    QString m_line; // the decoded line handed out (memory reused)
};

} // namespace receiverprotocol
