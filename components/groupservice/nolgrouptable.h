#pragma once

// NolGroupTable: the two-dimensional table of texts that NolGroupCOM's events
// carry (groups, people, broadcast history).
//
// The first index is the field, the second the record, and both count from 1:
// table.at(6, 3) (or table[6][3]) is field 6 of the third record. Reading
// outside the table gives an empty text; writing outside it does nothing and
// returns false. A table has a fixed number of fields (set when it is made) and
// grows by whole records. Copies are cheap (the texts are shared until one copy
// changes).

#include <QList>
#include <QMetaType>
#include <QString>
#include <QStringList>

class NolGroupTable
{
public:
    NolGroupTable() = default;
    // A table of fieldCount fields and recordCount records of empty texts.
    explicit NolGroupTable(int fieldCount, int recordCount = 0);

    int fieldCount() const { return m_fields; }
    int recordCount() const { return m_fields > 0 ? int(m_cells.size() / m_fields) : 0; }
    bool isEmpty() const { return recordCount() == 0; }

    // Field `field` (1 … fieldCount) of record `record` (1 … recordCount);
    // an empty text outside the table.
    QString at(int field, int record) const;
    // Sets one cell; false (and nothing changed) outside the table.
    bool set(int field, int record, const QString& text);

    // Appends a record: fields[0] becomes field 1. Missing fields are empty
    // texts; fields beyond fieldCount are dropped.
    void appendRecord(const QStringList& fields);
    // The fields of one record in order (empty outside the table).
    QStringList record(int record) const;
    void reserveRecords(int records);

    // table[field][record], both from 1, read-only.
    class FieldView
    {
    public:
        QString operator[](int record) const { return m_table->at(m_field, record); }

    private:
        friend class NolGroupTable;
        FieldView(const NolGroupTable* table, int field) : m_table(table), m_field(field) {}
        const NolGroupTable* m_table;
        int m_field;
    };
    FieldView operator[](int field) const { return FieldView(this, field); }

    bool operator==(const NolGroupTable& other) const
    {
        return m_fields == other.m_fields && m_cells == other.m_cells;
    }
    bool operator!=(const NolGroupTable& other) const { return !(*this == other); }

private:
    int m_fields = 0;
    QList<QString> m_cells; // record-major: record r, field f at (r-1)*m_fields + (f-1)
};

Q_DECLARE_METATYPE(NolGroupTable)
