/*
 * Encodes and decodes the group service's line protocol: each line is UTF-8 text of tab-separated
 * fields ending in LF, with backslash escapes for backslash, tab, LF, CR and lone surrogates. On
 * the receiving side, ServerStreamReader passes bytes through LineReader, which cuts them into
 * length-limited lines. decodeLine then splits and unescapes the fields, and ServerStreamParser
 * turns each field list into ServerItem values. The parser requires a greeting with the matching
 * protocol version before replies and events, except a BYE event, and gathers the D records after
 * a table event into one item. Failures stick until reset, and parseRequest reads the fields of a
 * client request.
 */
#include "components/groupservice/groupprotocol.h"

#include <QCoreApplication>
#include <QStringDecoder>

#include <climits>

namespace groupservice {

namespace {

QString tr(const char* text)
{
    return QCoreApplication::translate("groupservice", text);
}

// A decimal number of digits only, 0 … max; nullopt otherwise.
std::optional<int> parseCount(const QString& text, int max)
{
    // At most ten characters keeps the qint64 total from overflowing before the range check; e.g.
    // "007" gives 7, while "", "-1" or "+5" give nullopt.
    if (text.isEmpty() || text.size() > 10)
        return std::nullopt;
    qint64 value = 0;
    for (QChar c : text) {
        if (c < u'0' || c > u'9')
            return std::nullopt;
        value = value * 10 + (c.unicode() - u'0');
    }
    if (value > max)
        return std::nullopt;
    return int(value);
}

int hexValue(QChar c)
{
    const char16_t u = c.unicode();
    if (u >= u'0' && u <= u'9')
        return u - u'0';
    if (u >= u'a' && u <= u'f')
        return u - u'a' + 10;
    if (u >= u'A' && u <= u'F')
        return u - u'A' + 10;
    // Any other character gives -1, which the caller reports as a bad escape.
    return -1;
}

bool setError(QString* error, const QString& text)
{
    // Always returns false so callers can return its result directly; with a null pointer the
    // message is dropped.
    if (error)
        *error = text;
    return false;
}

// Undoes the escapes of one field (already decoded from UTF-8).
bool unescape(QString& field, QString* error)
{
    // A field with no backslash and no CR is left as it is, without a copy.
    if (!field.contains(u'\\') && !field.contains(u'\r'))
        return true;
    QString out;
    out.reserve(field.size());
    const qsizetype n = field.size();
    for (qsizetype i = 0; i < n; ++i) {
        const QChar c = field.at(i);
        // A CR is accepted only in its escaped form.
        if (c == u'\r')
            return setError(error, tr("A line holds a carriage return that is not escaped."));
        if (c != u'\\') {
            out.append(c);
            continue;
        }
        if (i + 1 >= n)
            return setError(error, tr("A field ends in a lone backslash."));
        const QChar e = field.at(++i);
        switch (e.unicode()) {
        case u'\\':
            out.append(u'\\');
            break;
        case u't':
            out.append(u'\t');
            break;
        case u'n':
            out.append(u'\n');
            break;
        case u'r':
            out.append(u'\r');
            break;
        case u'u': {
            // i is at the u, so the four digits must sit at i+1 to i+4 inside the field. E.g. the
            // escape for 00e9 yields é as one UTF-16 unit, and surrogate values come back as
            // single units, as appendEscaped writes them.
            if (i + 4 >= n)
                return setError(error, tr("A \\u escape needs four hexadecimal digits."));
            int value = 0;
            for (int k = 1; k <= 4; ++k) {
                const int h = hexValue(field.at(i + k));
                if (h < 0)
                    return setError(error, tr("A \\u escape needs four hexadecimal digits."));
                value = value * 16 + h;
            }
            out.append(QChar(char16_t(value)));
            i += 4;
            break;
        }
        default:
            return setError(error, tr("Unknown escape \\%1 in a field.").arg(e));
        }
    }
    field = out;
    return true;
}

} // namespace

void appendEscaped(QByteArray& out, const QString& field)
{
    const char16_t* s = reinterpret_cast<const char16_t*>(field.utf16());
    const qsizetype n = field.size();
    qsizetype runStart = 0;
    // Unescaped characters are converted to UTF-8 a run at a time rather than one by one.
    auto flush = [&](qsizetype end) {
        if (end > runStart)
            out += QStringView(s + runStart, end - runStart).toUtf8();
    };
    for (qsizetype i = 0; i < n; ++i) {
        const char16_t c = s[i];
        const char* escape = nullptr;
        // Tab separates fields and LF ends lines, so both are escaped, as are backslash and CR,
        // which unescape treats specially.
        switch (c) {
        case u'\\':
            escape = "\\\\";
            break;
        case u'\t':
            escape = "\\t";
            break;
        case u'\n':
            escape = "\\n";
            break;
        case u'\r':
            escape = "\\r";
            break;
        default:
            break;
        }
        if (escape) {
            flush(i);
            out += escape;
            runStart = i + 1;
            continue;
        }
        // A valid pair stays in the run, and UTF-8 encodes it as one code point.
        if (QChar::isHighSurrogate(c) && i + 1 < n && QChar::isLowSurrogate(s[i + 1])) {
            ++i; // a valid pair: UTF-8 takes it as it is
            continue;
        }
        // A lone surrogate has no UTF-8 form, so it is written as a u escape with four lower-case
        // hex digits, e.g. d800, which unescape turns back into the same unit.
        if (QChar::isSurrogate(c)) {
            flush(i);
            out += QStringLiteral("\\u%1").arg(int(c), 4, 16, QLatin1Char('0')).toLatin1();
            runStart = i + 1;
        }
    }
    flush(n);
}

bool encodeLine(const QStringList& fields, QByteArray& out, QString* error)
{
    if (fields.size() > MaxFields)
        return setError(error, tr("A line may hold at most %1 fields.").arg(MaxFields));
    const qsizetype start = out.size();
    for (qsizetype i = 0; i < fields.size(); ++i) {
        if (i > 0)
            out += '\t';
        appendEscaped(out, fields.at(i));
        // The length is checked after each field. On overflow, out is cut back to where this line
        // began so no partial line remains; the limit does not count the final LF.
        if (out.size() - start > MaxLineBytes) {
            out.truncate(start);
            return setError(
                error,
                tr("The text is too long: a line may hold at most %1 bytes.").arg(MaxLineBytes));
        }
    }
    out += '\n';
    return true;
}

QByteArray encodeLine(const QStringList& fields)
{
    QByteArray out;
    // Failure gives an empty array, which a success never does because its line always ends in LF.
    if (!encodeLine(fields, out, nullptr))
        return QByteArray();
    return out;
}

bool decodeLine(QByteArrayView line, QStringList& fields, QString* error)
{
    fields.clear();
    // LineReader has already removed the LF; a CR before it is dropped here.
    if (line.endsWith('\r'))
        line.chop(1);
    if (line.size() > MaxLineBytes)
        return setError(error, tr("A line is longer than %1 bytes.").arg(MaxLineBytes));
    // Stateless keeps each line independent, and ConvertInitialBom keeps a leading byte-order mark
    // in the text as U+FEFF rather than stripping it.
    QStringDecoder decoder(QStringConverter::Utf8, QStringConverter::Flag::Stateless |
                                                       QStringConverter::Flag::ConvertInitialBom);
    const QString text = decoder(line);
    if (decoder.hasError())
        return setError(error, tr("A line is not valid UTF-8 text."));
    qsizetype start = 0;
    for (;;) {
        // appendEscaped writes a tab inside a field as an escape, so splitting on raw tabs before
        // unescaping keeps it in its field. An empty line gives one empty field, and a trailing
        // tab adds an empty last field.
        const qsizetype tab = text.indexOf(u'\t', start);
        const qsizetype end = tab < 0 ? text.size() : tab;
        // Checked before each field is added, so a line fails at its (MaxFields+1)th field.
        if (fields.size() >= MaxFields) {
            fields.clear();
            return setError(error, tr("A line holds more than %1 fields.").arg(MaxFields));
        }
        QString field = text.mid(start, end - start);
        if (!unescape(field, error)) {
            fields.clear();
            return false;
        }
        fields.append(std::move(field));
        if (tab < 0)
            break;
        start = tab + 1;
    }
    return true;
}

// --- LineReader ---

void LineReader::feed(QByteArrayView bytes)
{
    if (m_broken)
        return;
    // Consumed bytes are removed only once they make up at least half the buffer, so compaction
    // costs stay in proportion to the data read.
    if (m_pos > 0 && m_pos >= m_buffer.size() / 2) {
        m_buffer.remove(0, m_pos);
        m_pos = 0;
    }
    m_buffer.append(bytes);
}

LineReader::Status LineReader::next(QByteArray& line)
{
    if (m_broken)
        return TooLong;
    // m_scanned records how far past m_pos the last search got, so bytes are not searched again
    // after each feed. E.g. with "ab" pending, m_scanned becomes 2 and the next search starts
    // after the b.
    const qsizetype lf = m_buffer.indexOf('\n', m_pos + m_scanned);
    if (lf < 0) {
        m_scanned = m_buffer.size() - m_pos;
        // A line may end in CR before its LF, which decodeLine drops.
        if (m_scanned > MaxLineBytes + 1) {
            // Once broken, the reader drops its buffer, feed ignores new bytes, and every call
            // answers TooLong until clear().
            m_broken = true;
            m_buffer.clear();
            m_pos = m_scanned = 0;
            return TooLong;
        }
        return NoLine;
    }
    // When an LF is found the line's length is checked here, since the check above runs only while
    // no LF has been seen.
    if (lf - m_pos > MaxLineBytes + 1) {
        m_broken = true;
        m_buffer.clear();
        m_pos = m_scanned = 0;
        return TooLong;
    }
    line = m_buffer.mid(m_pos, lf - m_pos);
    m_pos = lf + 1;
    m_scanned = 0;
    // A fully consumed buffer is emptied at once, so feed needs to compact only partial
    // remainders.
    if (m_pos == m_buffer.size()) {
        m_buffer.clear();
        m_pos = 0;
    }
    return Line;
}

void LineReader::clear()
{
    m_buffer.clear();
    m_pos = m_scanned = 0;
    m_broken = false;
}

// --- ServerStreamParser ---

bool ServerStreamParser::fail(const QString& error)
{
    m_failed = true;
    m_error = error;
    // Dropping the half-gathered table means no partial table is ever pushed to out.
    m_table.reset();
    return false;
}

void ServerStreamParser::reset()
{
    m_greeted = false;
    m_failed = false;
    m_error.clear();
    m_table.reset();
    m_recordsLeft = 0;
}

bool ServerStreamParser::addLine(const QStringList& fields, std::deque<ServerItem>& out)
{
    if (m_failed)
        return false;
    if (fields.isEmpty() || fields.first().isEmpty())
        return fail(tr("The server sent an empty line."));
    const QString& kind = fields.first();

    // While a table is open, every line must be a D record with exactly the table's field count,
    // and the item goes out only after its last record.
    if (m_table) {
        if (kind != u"D")
            return fail(tr("The server broke off a table after %1 of its records.")
                            .arg(m_table->table.recordCount()));
        if (fields.size() - 1 != m_table->table.fieldCount())
            return fail(tr("The server sent a record of %1 fields where %2 belong.")
                            .arg(fields.size() - 1)
                            .arg(m_table->table.fieldCount()));
        m_table->table.appendRecord(fields.mid(1));
        if (--m_recordsLeft == 0) {
            out.push_back(std::move(*m_table));
            m_table.reset();
        }
        return true;
    }

    // This is checked before the greeting test, so a BYE is accepted from a server that has not
    // greeted; inside a table it still fails above.
    if (kind == u"E" && fields.size() >= 2 && fields.at(1) == u"BYE") {
        ServerItem item;
        item.kind = ServerItem::Bye;
        item.name = fields.at(1);
        item.text = fields.size() > 2 ? fields.at(2) : QString();
        out.push_back(std::move(item));
        return true;
    }

    if (!m_greeted) {
        if (kind != QLatin1String(GreetingWord) || fields.size() < 2)
            return fail(tr("The other side is not a group service (it did not greet as one)."));
        // The version must equal ProtocolVersion exactly, and any further greeting fields are
        // passed on in args.
        const auto version = parseCount(fields.at(1), INT_MAX);
        if (!version)
            return fail(tr("The server's greeting names no protocol version."));
        if (*version != ProtocolVersion)
            return fail(tr("The server speaks version %1 of the group service protocol; this "
                           "program speaks version %2.")
                            .arg(*version)
                            .arg(ProtocolVersion));
        m_greeted = true;
        ServerItem item;
        item.kind = ServerItem::Greeting;
        item.id = *version;
        item.args = fields.mid(2);
        out.push_back(std::move(item));
        return true;
    }

    if (kind == u"R") {
        if (fields.size() < 4)
            return fail(tr("The server sent a reply without its status and text."));
        const auto id = parseCount(fields.at(1), INT_MAX);
        // Request number 0 is refused here and in parseRequest, so ids run from 1.
        if (!id || *id == 0)
            return fail(tr("The server sent a reply with a bad request number."));
        if (fields.at(2).isEmpty())
            return fail(tr("The server sent a reply without a status."));
        ServerItem item;
        item.kind = ServerItem::Reply;
        item.id = *id;
        item.status = fields.at(2);
        item.text = fields.at(3);
        item.args = fields.mid(4);
        out.push_back(std::move(item));
        return true;
    }

    if (kind == u"D")
        return fail(tr("The server sent a record outside a table."));
    // left(20) keeps an oversized field out of the error text.
    if (kind != u"E")
        return fail(tr("The server sent a line of an unknown kind \"%1\".").arg(kind.left(20)));
    if (fields.size() < 2 || fields.at(1).isEmpty())
        return fail(tr("The server sent an event without a name."));

    ServerItem item;
    item.kind = ServerItem::Event;
    item.name = fields.at(1);
    item.args = fields.mid(2);
    auto needArgs = [&](int n) {
        if (item.args.size() < n)
            return fail(tr("The server sent the event %1 with %2 values where %3 belong.")
                            .arg(item.name)
                            .arg(item.args.size())
                            .arg(n));
        return true;
    };
    // The count is parsed and bounded first. A count of 0 emits the event at once with an empty
    // table; any other count parks the item in m_table to gather that many D lines. item.text
    // carries the count as text.
    auto startTable = [&](int fieldCount, const QString& countText, int max) {
        const auto count = parseCount(countText, max);
        if (!count)
            return fail(tr("The server sent the event %1 with a bad count \"%2\" (at most %3).")
                            .arg(item.name, countText.left(20))
                            .arg(max));
        item.table = NolGroupTable(fieldCount);
        item.table.reserveRecords(*count);
        item.text = QString::number(*count);
        if (*count == 0) {
            out.push_back(std::move(item));
        } else {
            m_recordsLeft = *count;
            m_table = std::move(item);
        }
        return true;
    };

    if (item.name == u"GROUPS")
        return needArgs(1) && startTable(GroupFields, item.args.at(0), MaxBatchRecords);
    // PEOPLE carries its record count in its second value; GROUPS and HISTORY carry it in their
    // first.
    if (item.name == u"PEOPLE")
        return needArgs(2) && startTable(PersonFields, item.args.at(1), MaxBatchRecords);
    if (item.name == u"HISTORY")
        return needArgs(1) && startTable(HistoryFields, item.args.at(0), MaxHistoryRecords);
    // These events only need a minimum number of values, and any other event name passes through
    // unchecked.
    if (item.name == u"TOTALS" && !needArgs(2))
        return false;
    if (item.name == u"MESSAGE" && !needArgs(1))
        return false;
    if (item.name == u"ADMININFO" && !needArgs(AdminInfoValues))
        return false;
    if (item.name == u"UPLOADED" && !needArgs(UploadedValues))
        return false;
    out.push_back(std::move(item));
    return true;
}

// --- ServerStreamReader ---

bool ServerStreamReader::feed(QByteArrayView bytes, std::deque<ServerItem>& out)
{
    // An error sticks: later feeds return false at once until reset().
    if (!m_error.isEmpty())
        return false;
    m_lines.feed(bytes);
    // Drains every complete line. When false is returned, items from lines before the failing one
    // are already in out.
    for (;;) {
        const auto status = m_lines.next(m_line);
        if (status == LineReader::NoLine)
            return true;
        if (status == LineReader::TooLong) {
            m_error = tr("The server sent a line longer than %1 bytes.").arg(MaxLineBytes);
            return false;
        }
        QString error;
        if (!decodeLine(m_line, m_fields, &error)) {
            m_error = tr("The server sent a faulty line: %1").arg(error);
            return false;
        }
        if (!m_parser.addLine(m_fields, out)) {
            m_error = m_parser.error();
            return false;
        }
    }
}

void ServerStreamReader::reset()
{
    m_lines.clear();
    m_parser.reset();
    m_error.clear();
}

// --- Requests ---

bool parseRequest(const QStringList& fields, Request& request, QString* error)
{
    // The request is reset first so a failure leaves no values from an earlier request.
    request = Request();
    if (fields.isEmpty() || fields.first().isEmpty())
        return setError(error, tr("A request must begin with its number."));
    const auto id = parseCount(fields.first(), INT_MAX);
    if (!id || *id == 0)
        return setError(error, tr("A request number must be a number from 1 to 2147483647."));
    request.id = *id;
    if (fields.size() < 2 || fields.at(1).isEmpty())
        return setError(error, tr("The request names no operation."));
    request.verb = fields.at(1);
    request.args = fields.mid(2);
    return true;
}

} // namespace groupservice
