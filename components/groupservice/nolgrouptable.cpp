/*
 * Keeps a table of texts in one flat list, record after record, so field f of record r sits at
 * index (r-1)*fields+(f-1): with 17 fields, field 2 of record 3 is at 35. Reads and writes outside
 * the 1-based range give an empty text or false.
 */
#include "components/groupservice/nolgrouptable.h"

NolGroupTable::NolGroupTable(int fieldCount, int recordCount) : m_fields(qMax(0, fieldCount))
{
    if (m_fields > 0 && recordCount > 0)
        m_cells.resize(qsizetype(m_fields) * recordCount);
}

QString NolGroupTable::at(int field, int record) const
{
    if (field < 1 || field > m_fields || record < 1 || record > recordCount())
        return QString();
    return m_cells.at(qsizetype(record - 1) * m_fields + (field - 1));
}

bool NolGroupTable::set(int field, int record, const QString& text)
{
    if (field < 1 || field > m_fields || record < 1 || record > recordCount())
        return false;
    m_cells[qsizetype(record - 1) * m_fields + (field - 1)] = text;
    return true;
}

void NolGroupTable::appendRecord(const QStringList& fields)
{
    if (m_fields <= 0)
        return;
    // Pads a short record with empty texts and drops extra texts, so every record keeps the same
    // width.
    for (int f = 0; f < m_fields; ++f)
        m_cells.append(f < fields.size() ? fields.at(f) : QString());
}

QStringList NolGroupTable::record(int record) const
{
    if (record < 1 || record > recordCount())
        return {};
    return m_cells.mid(qsizetype(record - 1) * m_fields, m_fields);
}

void NolGroupTable::reserveRecords(int records)
{
    if (m_fields > 0 && records > 0)
        m_cells.reserve(qsizetype(m_fields) * records);
}
