/*
 * Stores every grid row as a heap-allocated Row in m_rows and serves a Qt table model over
 * m_shown, a snapshot of pointers to the rows that were not hidden at the last syncView. Row
 * inserts, removals, hiding and sorting only change m_rows and call markDirty, which emits
 * structureChanged once. syncView then rebuilds m_shown and each row's viewRow and index inside
 * one model reset, while removed rows still in the snapshot wait in m_graveyard. Cell writes go
 * straight to the row and send dataChanged only for rows the snapshot holds. Cell formats and
 * fonts are interned into tables, and sortRows turns each sort key into one number per row before
 * a stable sort.
 */
#include "nolsgridmodel.h"

#include <QColor>
#include <QPixmap>

#include <algorithm>
#include <numeric>

// Hashes every field that operator== compares, so formats equal by == land on the same key in
// m_formatIndex.
size_t qHash(const NolSGridCellFormat& f, size_t seed) noexcept
{
    return qHashMulti(seed, f.alignment, f.image, f.backColour, f.foreColour, f.font);
}

NolSGridModel::NolSGridModel(QObject* parent) : QAbstractTableModel(parent)
{
    // Index 0 always holds a default-constructed format, so a Cell whose format is 0, including
    // any cell never written, reads as the default; clearRows keeps this entry.
    m_formats.emplace_back(); // format 0: the default
    m_formatIndex.insert(m_formats.front(), 0);
}

NolSGridModel::~NolSGridModel() = default;

// ---- the view's side --------------------------------------------------------

int NolSGridModel::rowCount(const QModelIndex& parent) const
{
    // The table is flat, so a valid parent has no rows. The count comes from the snapshot, not
    // m_rows, so rows added since the last syncView are not yet visible to the view.
    return parent.isValid() ? 0 : int(m_shown.size());
}

int NolSGridModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : int(m_columns.size());
}

QVariant NolSGridModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= int(m_shown.size()) ||
        index.column() >= int(m_columns.size()))
        return {};
    const Row* row = m_shown[size_t(index.row())];
    const int c = index.column();
    // A row created before later addColumn calls has fewer cells; such a cell reads as empty text
    // with format 0.
    const Cell* cell = size_t(c) < row->cells.size() ? &row->cells[size_t(c)] : nullptr;
    const NolSGridCellFormat& f = m_formats[cell ? cell->format : 0];
    switch (role) {
    case Qt::DisplayRole:
        return cell ? cell->text : QString();
    case Qt::TextAlignmentRole:
        // A format whose alignment is ColumnAlignment (-1) takes the column's code; qtAlignment
        // then maps it, e.g. code 2 to AlignRight | AlignVCenter.
        return int(qtAlignment(effectiveAlignment(c, f)));
    case AlignmentCodeRole:
        return effectiveAlignment(c, f);
    case Qt::DecorationRole:
        // An image index outside the icon list, including -1, gives no decoration.
        if (f.image >= 0 && f.image < m_icons.size())
            return m_icons[f.image];
        return {};
    case Qt::BackgroundRole: {
        const QColor colour = colourFromWindows(f.backColour);
        // A colour of -1 gives an invalid QColor, and the empty QVariant leaves the view's own
        // palette in place.
        return colour.isValid() ? QVariant(colour) : QVariant();
    }
    case Qt::ForegroundRole: {
        const QColor colour = colourFromWindows(f.foreColour);
        return colour.isValid() ? QVariant(colour) : QVariant();
    }
    case Qt::FontRole:
        if (f.font >= 0)
            return m_fonts[size_t(f.font)];
        return {};
    default:
        return {};
    }
}

QVariant NolSGridModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    // Vertical headers and sections outside the column list are left to the base class.
    if (orientation != Qt::Horizontal || section < 0 || section >= int(m_columns.size()))
        return QAbstractTableModel::headerData(section, orientation, role);
    const Column& col = m_columns[size_t(section)];
    switch (role) {
    case Qt::DisplayRole:
        return col.header;
    case Qt::TextAlignmentRole:
        return int(qtAlignment(col.alignment));
    case Qt::DecorationRole:
        if (col.image >= 0 && col.image < m_icons.size())
            return m_icons[col.image];
        return {};
    default:
        return {};
    }
}

Qt::ItemFlags NolSGridModel::flags(const QModelIndex& index) const
{
    if (!index.isValid())
        return Qt::NoItemFlags;
    // Cells can be selected but not edited through the view.
    return Qt::ItemIsEnabled | Qt::ItemIsSelectable;
}

// ---- columns ------------------------------------------------------------------

void NolSGridModel::addColumn(const QString& key, const QString& header, int alignment, int image,
                              int width)
{
    const int c = int(m_columns.size());
    // Unlike rows, columns reach the view at once through begin/endInsertColumns. Existing rows
    // keep their shorter cell vectors until writableCell widens one on its first write.
    beginInsertColumns(QModelIndex(), c, c);
    m_columns.push_back(Column{key, header, alignment, image, QString(), width});
    endInsertColumns();
}

int NolSGridModel::columnIndex(const QString& key) const
{
    // Linear search; when keys repeat, the first column with the key wins.
    for (size_t c = 0; c < m_columns.size(); ++c)
        if (m_columns[c].key == key)
            return int(c);
    return -1;
}

// ---- rows -----------------------------------------------------------------------

void NolSGridModel::renumber() const
{
    // Writes each row's store position into Row::index. It is const so indexOf can refresh lazily;
    // it changes only the rows and the mutable stale flag.
    for (size_t i = 0; i < m_rows.size(); ++i)
        m_rows[i]->index = int(i);
    m_indexStale = false;
}

int NolSGridModel::indexOf(const Row* row) const
{
    if (!row)
        return -1;
    // Index fields are refreshed only on demand, so a run of middle inserts, removals or a sort
    // costs one O(n) renumber rather than one per change.
    if (m_indexStale)
        renumber();
    return row->index;
}

void NolSGridModel::markDirty()
{
    // Only the first change after a syncView or clearRows emits structureChanged; later ones are
    // absorbed until the snapshot is rebuilt.
    if (m_dirty)
        return;
    m_dirty = true;
    emit structureChanged();
}

void NolSGridModel::insertRow(int position, const QString& key, bool hidden)
{
    auto row = std::make_unique<Row>();
    row->cells.resize(m_columns.size());
    row->key = key;
    row->hidden = hidden;
    // Appending leaves every existing index correct and sets the new one directly, e.g. a fourth
    // row gets index 3. An insert in the middle shifts the rows after it, so their index fields
    // are marked stale instead.
    if (position >= int(m_rows.size())) {
        row->index = int(m_rows.size());
        m_rows.push_back(std::move(row));
    } else {
        m_rows.insert(m_rows.begin() + position, std::move(row));
        m_indexStale = true;
    }
    if (!hidden)
        markDirty(); // a hidden row changes nothing the view shows
}

void NolSGridModel::removeRow(int r)
{
    auto it = m_rows.begin() + r;
    Row* row = it->get();
    if (row == m_selected)
        m_selected = nullptr;
    const bool inView = row->viewRow >= 0;
    const bool wasShown = !row->hidden;
    // Pointers in m_shown must stay valid until syncView replaces the snapshot, so a row still in
    // it is parked rather than destroyed; a row not in the snapshot is freed by the erase.
    if (inView)
        m_graveyard.push_back(std::move(*it)); // the snapshot may still paint it
    m_rows.erase(it);
    if (r < int(m_rows.size()))
        m_indexStale = true;
    // The change matters to the view if the row was in the snapshot or would appear in the next
    // one.
    if (inView || wasShown)
        markDirty();
}

void NolSGridModel::clearRows()
{
    beginResetModel();
    // The view is reset here directly, so rows, snapshot and graveyard are dropped together
    // without a syncView.
    m_rows.clear();
    m_shown.clear();
    m_graveyard.clear();
    m_selected = nullptr;
    m_indexStale = false;
    m_dirty = false;
    // No cell uses any format now: start the tables afresh.
    m_formats.resize(1);
    m_formatIndex.clear();
    m_formatIndex.insert(m_formats.front(), 0);
    m_lastFormat = 0;
    // Column hints go back to 0 because the old format indexes no longer exist, while entry 0
    // always does.
    std::fill(m_lastFormatOfColumn.begin(), m_lastFormatOfColumn.end(), 0u);
    // Fonts go with the formats that referred to them; an m_lastFont of -1 means there is no last
    // font to try.
    m_fonts.clear();
    m_fontIndex.clear();
    m_lastFont = -1;
    endResetModel();
}

void NolSGridModel::setRowHidden(int r, bool hidden)
{
    Row* row = m_rows[size_t(r)].get();
    // Setting the same state again leaves the snapshot current.
    if (row->hidden == hidden)
        return;
    row->hidden = hidden;
    markDirty();
}

// ---- cells ------------------------------------------------------------------------

const NolSGridModel::Cell* NolSGridModel::cell(int r, int c) const
{
    const Row* row = m_rows[size_t(r)].get();
    // Reads never widen the row: a missing cell gives nullptr, which text and cellFormat turn into
    // empty text and format 0.
    return size_t(c) < row->cells.size() ? &row->cells[size_t(c)] : nullptr;
}

QString NolSGridModel::text(int r, int c) const
{
    const Cell* x = cell(r, c);
    return x ? x->text : QString();
}

const NolSGridCellFormat& NolSGridModel::cellFormat(int r, int c) const
{
    const Cell* x = cell(r, c);
    return m_formats[x ? x->format : 0];
}

NolSGridModel::Cell& NolSGridModel::writableCell(int r, int c)
{
    Row* row = m_rows[size_t(r)].get();
    // Widening to the column count adds default cells (empty text, format 0) for every column
    // added since the row was created.
    if (size_t(c) >= row->cells.size())
        row->cells.resize(m_columns.size());
    return row->cells[size_t(c)];
}

void NolSGridModel::cellChanged(const Row* row, int c)
{
    // Rows outside the snapshot send nothing, since the next syncView's reset shows them. viewRow
    // is the model row because the view indexes the snapshot.
    if (!m_notify || row->viewRow < 0)
        return;
    const QModelIndex i = index(row->viewRow, c);
    emit dataChanged(i, i);
}

void NolSGridModel::setText(int r, int c, QString text)
{
    writableCell(r, c).text = std::move(text);
    cellChanged(m_rows[size_t(r)].get(), c);
}

void NolSGridModel::setCell(int r, int c, QString text, const NolSGridCellFormat& format)
{
    const quint32 f = internFormat(format, c);
    Cell& x = writableCell(r, c);
    x.text = std::move(text);
    x.format = f;
    cellChanged(m_rows[size_t(r)].get(), c);
}

void NolSGridModel::setCellFormat(int r, int c, const NolSGridCellFormat& format)
{
    const quint32 f = internFormat(format, c);
    writableCell(r, c).format = f;
    cellChanged(m_rows[size_t(r)].get(), c);
}

int NolSGridModel::effectiveAlignment(int c, const NolSGridCellFormat& format) const
{
    // ColumnAlignment makes the cell follow its column, so a later change to the column's
    // alignment reaches every such cell.
    if (format.alignment != NolSGridCellFormat::ColumnAlignment)
        return format.alignment;
    return m_columns[size_t(c)].alignment;
}

quint32 NolSGridModel::internFormat(const NolSGridCellFormat& format, int column)
{
    // Fills set the same formats over and over: try the column's last format
    // and the last one of all before the table.
    if (column >= 0 && size_t(column) < m_lastFormatOfColumn.size()) {
        const quint32 hint = m_lastFormatOfColumn[size_t(column)];
        if (m_formats[hint] == format)
            return hint;
    }
    quint32 index;
    if (m_formats[m_lastFormat] == format) {
        index = m_lastFormat;
    } else if (const auto it = m_formatIndex.constFind(format); it != m_formatIndex.cend()) {
        index = it.value();
    } else {
        // A new format gets the next index, and entries are removed only by clearRows, so a cell's
        // stored index stays valid until then.
        index = quint32(m_formats.size());
        m_formats.push_back(format);
        m_formatIndex.insert(format, index);
    }
    m_lastFormat = index;
    if (column >= 0) {
        // The hint table grows to the column count, and a column at or past that count is not
        // recorded. E.g. with 5 columns and an empty table, a write to column 3 resizes it to 5
        // entries and sets entry 3.
        if (size_t(column) >= m_lastFormatOfColumn.size())
            m_lastFormatOfColumn.resize(m_columns.size(), 0);
        if (size_t(column) < m_lastFormatOfColumn.size())
            m_lastFormatOfColumn[size_t(column)] = index;
    }
    return index;
}

int NolSGridModel::internFont(const QFont& font)
{
    // The last font found is tried first, since consecutive writes usually repeat it.
    if (m_lastFont >= 0 && m_fonts[size_t(m_lastFont)] == font)
        return m_lastFont;
    constexpr size_t kLinearLimit = 16;
    // Up to 16 fonts a linear scan with QFont equality is used and no hash exists; past that,
    // lookups go through m_fontIndex keyed by QFont::key().
    if (m_fonts.size() <= kLinearLimit) {
        for (size_t i = 0; i < m_fonts.size(); ++i)
            if (m_fonts[i] == font)
                return m_lastFont = int(i);
    } else {
        const auto it = m_fontIndex.constFind(font.key());
        if (it != m_fontIndex.cend())
            return m_lastFont = it.value();
    }
    const int index = int(m_fonts.size());
    m_fonts.push_back(font);
    if (m_fonts.size() > kLinearLimit) {
        // When the 17th font is added the hash is still empty, so all 17 entries are indexed at
        // once; after that each new font is added alone. clearRows empties the hash, so this
        // rebuild happens again after a clear.
        if (m_fontIndex.isEmpty())
            for (size_t i = 0; i < m_fonts.size(); ++i)
                m_fontIndex.insert(m_fonts[i].key(), int(i));
        else
            m_fontIndex.insert(font.key(), index);
    }
    return m_lastFont = index;
}

void NolSGridModel::setImages(const QList<QPixmap>& images)
{
    // The pixmaps are kept for images(); DecorationRole reads the QIcon copies.
    m_pixmaps = images;
    m_icons.clear();
    m_icons.reserve(images.size());
    for (const QPixmap& p : images)
        m_icons.append(QIcon(p));
    // Any image index may now show a different picture, so every cell in the snapshot and every
    // header is told to repaint. Cell notices obey setNotify; header notices are always sent.
    if (!m_shown.empty() && !m_columns.empty() && m_notify)
        emit dataChanged(index(0, 0), index(int(m_shown.size()) - 1, int(m_columns.size()) - 1),
                         {Qt::DecorationRole});
    if (!m_columns.empty())
        emit headerDataChanged(Qt::Horizontal, 0, int(m_columns.size()) - 1);
}

QColor NolSGridModel::colourFromWindows(int value)
{
    if (value < 0)
        return QColor();
    // Bytes are read as 0x00BBGGRR: e.g. 0x0000FF gives red 255, green 0, blue 0.
    return QColor(value & 0xff, (value >> 8) & 0xff, (value >> 16) & 0xff);
}

Qt::Alignment NolSGridModel::qtAlignment(int code)
{
    if (code < 0)
        code = 0;
    Qt::Alignment horizontal = Qt::AlignLeft;
    // Only the low two bits choose the horizontal position: 0 and 3 give left, 1 centred, 2 right.
    // Other bits are ignored, text is always centred vertically, and a negative code counts as 0.
    switch (code & 3) {
    case 1:
        horizontal = Qt::AlignHCenter;
        break;
    case 2:
        horizontal = Qt::AlignRight;
        break;
    default:
        break;
    }
    return horizontal | Qt::AlignVCenter;
}

// ---- sorting ------------------------------------------------------------------------

namespace {

// Only '0' to '9' count, so any other Unicode digit ends a number.
bool isAsciiDigit(QChar c)
{
    return c.unicode() >= u'0' && c.unicode() <= u'9';
}

} // namespace

double NolSGridModel::numberKey(QStringView t)
{
    // Reads an optional sign, digits and an optional fraction, and stops at the first other
    // character; no exponent is read. E.g. " -12.5kg" skips the space, sets negative, builds
    // mantissa 125 with one fraction digit and returns -12.5. Text without leading digits gives 0.
    qsizetype i = 0;
    const qsizetype n = t.size();
    while (i < n && (t[i] == u' ' || t[i] == u'\t'))
        ++i;
    bool negative = false;
    if (i < n && (t[i] == u'+' || t[i] == u'-')) {
        negative = t[i] == u'-';
        ++i;
    }
    double mantissa = 0;
    int fractionDigits = 0;
    while (i < n && isAsciiDigit(t[i]))
        mantissa = mantissa * 10 + (t[i++].unicode() - u'0');
    if (i < n && t[i] == u'.') {
        ++i;
        // Fraction digits after the 17th are dropped, and the mantissa is then divided by ten once
        // for each digit kept.
        while (i < n && isAsciiDigit(t[i]) && fractionDigits < 17) {
            mantissa = mantissa * 10 + (t[i++].unicode() - u'0');
            ++fractionDigits;
        }
    }
    double value = mantissa;
    for (int k = 0; k < fractionDigits; ++k)
        value /= 10;
    return negative ? -value : value;
}

double NolSGridModel::dateTimeKey(QStringView t)
{
    // Reads month/day/year with an optional time, e.g. "3/7/24 2:05 PM": month 3, day 7, and year
    // 24 becomes 2024. Hour 2 becomes 14 with PM, and seconds default to 0, giving 20240307140500.
    t = t.trimmed();
    const qsizetype n = t.size();
    qsizetype i = 0;
    auto number = [&](int minDigits, int maxDigits, int& out) {
        int digits = 0;
        out = 0;
        while (i < n && digits < maxDigits && isAsciiDigit(t[i])) {
            out = out * 10 + (t[i++].unicode() - u'0');
            ++digits;
        }
        // At most maxDigits are read, so a month of "123" reads 12 and leaves 3. A run shorter
        // than minDigits returns 0, which callers treat as failure.
        return digits >= minDigits ? digits : 0;
    };
    auto expect = [&](char16_t c) {
        if (i < n && t[i] == c) {
            ++i;
            return true;
        }
        return false;
    };
    // -1 sorts before every readable date, because any readable key is positive.
    constexpr double kUnreadable = -1;
    int month = 0, day = 0, year = 0, hour = 0, minute = 0, second = 0;
    if (!number(1, 2, month) || !expect(u'/') || !number(1, 2, day) || !expect(u'/'))
        return kUnreadable;
    // A three-digit year is rejected here; so is a one-digit year, which number reports as 0.
    const int yearDigits = number(2, 4, year);
    if (yearDigits == 2)
        year += year <= 68 ? 2000 : 1900; // the POSIX two-digit year window
    else if (yearDigits != 4)
        return kUnreadable;
    if (i < n) {
        if (t[i] != u' ')
            return kUnreadable;
        while (i < n && t[i] == u' ')
            ++i;
        if (!number(1, 2, hour) || !expect(u':') || !number(2, 2, minute))
            return kUnreadable;
        if (expect(u':') && !number(2, 2, second))
            return kUnreadable;
        while (i < n && t[i] == u' ')
            ++i;
        // AM or PM is recognised only when exactly two characters remain; any other leftover fails
        // the check below. With a marker the hour must be 1 to 12, so 12 AM becomes 0 and 12 PM
        // stays 12.
        if (i + 2 == n) {
            const QStringView half = t.sliced(i);
            const bool pm = half.compare(u"PM", Qt::CaseInsensitive) == 0;
            if (!pm && half.compare(u"AM", Qt::CaseInsensitive) != 0)
                return kUnreadable;
            if (hour < 1 || hour > 12)
                return kUnreadable;
            hour = (hour % 12) + (pm ? 12 : 0);
            i = n;
        }
        if (i != n)
            return kUnreadable;
    }
    // February gets 29 days in Gregorian leap years, so 2/29/1900 is rejected and 2/29/2000
    // accepted.
    static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (month < 1 || month > 12 || day < 1)
        return kUnreadable;
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    const int monthDays = kDays[month - 1] + (month == 2 && leap ? 1 : 0);
    if (day > monthDays || hour > 23 || minute > 59 || second > 59)
        return kUnreadable;
    // Packing the fields as decimal digit pairs makes numeric order match chronological order.
    return ((((double(year) * 100 + month) * 100 + day) * 100 + hour) * 100 + minute) * 100 +
           second;
}

namespace {

// Order-preserving 64-bit prefix of a (case-folded) text: its first eight
// UTF-16 units as bytes, most significant first. A unit above 255 gives 255 and
// ends the prefix, shorter texts are padded with 0. So prefix(a) < prefix(b)
// implies a < b, and a < b implies prefix(a) <= prefix(b).
quint64 textPrefix(QStringView t)
{
    quint64 p = 0;
    int i = 0;
    // Each unit takes one byte, the first character in the most significant; e.g. "ab" gives
    // 0x6162 followed by six zero bytes.
    for (; i < 8 && i < t.size(); ++i) {
        const char16_t u = t[i].unicode();
        p = (p << 8) | (u < 255 ? u : 255);
        if (u >= 255) {
            // The capped unit still counts as read, so the padding below fills only the bytes
            // after it.
            ++i;
            break;
        }
    }
    for (; i < 8; ++i)
        p <<= 8;
    return p;
}

// The rank of every row's text in a text key: equal texts share a rank, and
// ranks follow the case-insensitive order with ties between cases broken by
// the exact text. Each distinct text is folded and compared only once.
std::vector<quint32> textRanks(const std::vector<QStringView>& texts)
{
    const size_t n = texts.size();
    // Rows next to each other often hold the same text (the people of one
    // group); such a run is one entry. Equal texts that are not next to each
    // other are separate entries that end up with the same rank below.
    std::vector<quint32> distinctOf(n);
    std::vector<QStringView> distinct;
    for (size_t i = 0; i < n; ++i) {
        if (i == 0 || texts[i] != texts[i - 1])
            distinct.push_back(texts[i]);
        distinctOf[i] = quint32(distinct.size() - 1);
    }
    const size_t d = distinct.size();
    // Texts that fold to themselves (plain lower-case ASCII, the usual e-mail
    // address) are used as they are; only the others are copied and folded.
    std::vector<QStringView> folded(d);
    std::vector<QString> foldedCopies;
    std::vector<size_t> copied;
    // Views into foldedCopies would dangle when the vector reallocates as it grows, so only the
    // positions are recorded here and the views are set after the loop.
    for (size_t k = 0; k < d; ++k) {
        const QStringView t = distinct[k];
        const bool foldsToItself = std::all_of(t.begin(), t.end(), [](QChar c) {
            return c.unicode() < 128 && !(c.unicode() >= 'A' && c.unicode() <= 'Z');
        });
        if (foldsToItself) {
            folded[k] = t;
        } else {
            foldedCopies.push_back(t.toString().toCaseFolded());
            copied.push_back(k);
        }
    }
    for (size_t i = 0; i < copied.size(); ++i) // the copies no longer move
        folded[copied[i]] = foldedCopies[i];
    // Sorted eight characters at a time: (prefix, text) pairs side by side in
    // memory are sorted on the prefix of the characters at `offset`; a run of
    // equal prefixes whose eight characters were all read exactly (each below
    // 255, none past a text's end) goes on with the next eight; any other run
    // is sorted with the whole comparison.
    struct Keyed
    {
        quint64 prefix;
        quint32 id;
    };
    // Orders by folded text, then by exact UTF-16 text, so "Ab" and "ab" end up adjacent but
    // distinct.
    auto fullLess = [&](const Keyed& a, const Keyed& b) {
        const int c = folded[a.id].compare(folded[b.id]);
        if (c != 0)
            return c < 0;
        return distinct[a.id].compare(distinct[b.id]) < 0;
    };
    auto readExactly = [&](quint32 id, qsizetype offset) {
        const QStringView t = folded[id];
        // A text must extend past these eight units for its run to move on to the next block; one
        // ending at or before offset+8 sends the run to fullLess.
        if (t.size() <= offset + 8)
            return false;
        for (qsizetype i = offset; i < offset + 8; ++i)
            if (t[i].unicode() >= 255)
                return false;
        return true;
    };
    std::vector<Keyed> order(d);
    for (size_t k = 0; k < d; ++k)
        order[k] = {0, quint32(k)};
    struct Pending
    {
        size_t begin, end;
        qsizetype offset;
    };
    std::vector<Pending> pending{{0, d, 0}};
    // An explicit stack of ranges replaces recursion, and each range is sorted only at its own
    // offset.
    while (!pending.empty()) {
        const Pending part = pending.back();
        pending.pop_back();
        const auto first = order.begin() + qsizetype(part.begin);
        const auto last = order.begin() + qsizetype(part.end);
        for (auto it = first; it != last; ++it)
            it->prefix =
                textPrefix(folded[it->id].mid(std::min(part.offset, folded[it->id].size())));
        std::sort(first, last, [](const Keyed& a, const Keyed& b) { return a.prefix < b.prefix; });
        for (auto run = first; run != last;) {
            auto runEnd = run + 1;
            while (runEnd != last && runEnd->prefix == run->prefix)
                ++runEnd;
            if (runEnd - run > 1) {
                const bool exact = std::all_of(
                    run, runEnd, [&](const Keyed& k) { return readExactly(k.id, part.offset); });
                if (exact)
                    pending.push_back({size_t(run - order.begin()), size_t(runEnd - order.begin()),
                                       part.offset + 8});
                else
                    std::sort(run, runEnd, fullLess);
            }
            run = runEnd;
        }
    }
    // Equal texts are next to each other now and share a rank.
    std::vector<quint32> rankOfDistinct(d);
    quint32 rank = 0;
    for (size_t k = 0; k < d; ++k) {
        // The rank changes only when the exact text changes, so case variants get separate
        // consecutive ranks while repeated texts share one.
        if (k > 0 && distinct[order[k].id] != distinct[order[k - 1].id])
            ++rank;
        rankOfDistinct[order[k].id] = rank;
    }
    std::vector<quint32> ranks(n);
    for (size_t i = 0; i < n; ++i)
        ranks[i] = rankOfDistinct[distinctOf[i]];
    return ranks;
}

} // namespace

void NolSGridModel::sortRows(const std::vector<SortKey>& keys)
{
    const size_t n = m_rows.size();
    // With fewer than two rows or no keys, the order and the snapshot stay as they are.
    if (n < 2 || keys.empty())
        return;

    // Turn every key into one number per row (the leading number, the date and
    // time, or the text's rank), then sort positions on those numbers.
    struct Prepared
    {
        bool numeric = false;
        bool descending = false;
        std::vector<double> number;
        std::vector<quint32> rank;
    };
    std::vector<Prepared> prepared(keys.size());
    std::vector<QStringView> texts(n);
    for (size_t k = 0; k < keys.size(); ++k) {
        const SortKey& key = keys[k];
        Prepared& p = prepared[k];
        p.descending = key.descending;
        p.numeric = key.type == SortNumber || key.type == SortDateTime;
        const size_t c = size_t(key.column);
        // A row too short for the key column sorts as empty text. The views point into the rows'
        // strings, which the sort does not modify.
        for (size_t i = 0; i < n; ++i) {
            const Row* row = m_rows[i].get();
            texts[i] = c < row->cells.size() ? QStringView(row->cells[c].text) : QStringView();
        }
        if (p.numeric) {
            p.number.resize(n);
            for (size_t i = 0; i < n; ++i)
                p.number[i] = key.type == SortNumber ? numberKey(texts[i]) : dateTimeKey(texts[i]);
        } else {
            p.rank = textRanks(texts);
        }
    }

    std::vector<quint32> order(n);
    std::iota(order.begin(), order.end(), 0u);
    // Keys are compared in order and the first that differs decides; descending flips only that
    // key. E.g. with keys (column 2 number descending, column 0 text), a row holding 5 comes
    // before one holding 3, and rows with equal numbers fall to the text rank. Rows equal on every
    // key keep their order because the sort is stable.
    std::stable_sort(order.begin(), order.end(), [&prepared](quint32 a, quint32 b) {
        for (const Prepared& p : prepared) {
            int c;
            if (p.numeric) {
                const double x = p.number[a];
                const double y = p.number[b];
                c = x < y ? -1 : (y < x ? 1 : 0);
            } else {
                const quint32 x = p.rank[a];
                const quint32 y = p.rank[b];
                c = x < y ? -1 : (y < x ? 1 : 0);
            }
            if (c != 0)
                return p.descending ? c > 0 : c < 0;
        }
        return false;
    });

    std::vector<std::unique_ptr<Row>> sorted;
    sorted.reserve(n);
    // Only the unique_ptrs move, so Row objects keep their addresses and m_selected and the
    // snapshot's pointers stay valid. Their index fields are now out of date, hence the stale
    // flag.
    for (quint32 i : order)
        sorted.push_back(std::move(m_rows[i]));
    m_rows.swap(sorted);
    m_indexStale = true;
    markDirty();
}

// ---- the view's snapshot --------------------------------------------------------------

int NolSGridModel::syncView(const Row* anchor)
{
    // With a current snapshot nothing is reset, and the anchor's existing view row is returned.
    if (!m_dirty)
        return anchor ? anchor->viewRow : -1;
    beginResetModel();
    // Removed rows still in the old snapshot are marked as out of it first, so an anchor among
    // them reports -1.
    for (auto& gone : m_graveyard)
        gone->viewRow = -1;
    m_shown.clear();
    int index = 0;
    // One pass renumbers every row's index and gives the shown rows view rows, so both are fresh
    // after the reset.
    for (auto& row : m_rows) {
        row->index = index++;
        if (row->hidden) {
            row->viewRow = -1;
        } else {
            row->viewRow = int(m_shown.size());
            m_shown.push_back(row.get());
        }
    }
    m_indexStale = false;
    const int anchorRow = anchor ? anchor->viewRow : -1; // read before the graveyard goes
    m_graveyard.clear();
    m_dirty = false;
    endResetModel();
    return anchorRow;
}

NolSGridModel::Row* NolSGridModel::viewRowAt(int viewRow) const
{
    // Out-of-range view rows, negatives included, give nullptr.
    if (viewRow < 0 || viewRow >= int(m_shown.size()))
        return nullptr;
    return m_shown[size_t(viewRow)];
}
