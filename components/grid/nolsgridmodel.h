#pragma once

// The row store behind NolSGrid and the table model its view reads.
//
// The store keeps every row, shown or hidden, in grid order. Each row lives in
// its own heap block so that a pointer to it stays valid while rows are
// inserted, removed and sorted around it. Cell formats (alignment, image,
// colours, font) are interned: a cell holds its text and a small index into a
// table of the distinct formats in use, so 100,000 rows of formatted cells
// cost little more than their texts.
//
// The view does not follow every structural change one by one. It shows a
// snapshot of the shown rows (pointers into the store) taken at the last
// syncView(); insertions, removals, hiding and sorting only mark the snapshot
// stale (structureChanged() is emitted once when it becomes stale), and the
// next syncView() replaces it with one model reset. Cell contents are always
// read live through the snapshot's row pointers; removed rows are kept alive
// until the snapshot that still points at them is replaced.
//
// Positions in this class count from 0; NolSGrid adds the 1-based numbering.

#include <QAbstractTableModel>
#include <QFont>
#include <QHash>
#include <QIcon>
#include <QList>
#include <QString>

#include <memory>
#include <optional>
#include <vector>

struct NolSGridCellFormat
{
    static constexpr int ColumnAlignment = -1; // use the column's alignment

    int alignment = ColumnAlignment; // DrawText-style code: 0 left, 1 centred, 0x40020 ...
    int image = -1;                  // index into the image list, -1 none
    int backColour = -1;             // Windows colour value 0x00BBGGRR, -1 default
    int foreColour = -1;
    int font = -1; // index into the model's font table, -1 the grid's font

    friend bool operator==(const NolSGridCellFormat&, const NolSGridCellFormat&) = default;
};

size_t qHash(const NolSGridCellFormat& f, size_t seed = 0) noexcept;

class NolSGridModel : public QAbstractTableModel
{
    Q_OBJECT
public:
    enum Role
    {
        AlignmentCodeRole = Qt::UserRole + 1, // the cell's DrawText-style code (int)
    };

    // Sort kinds: 100 number, 200 date and time; every other code compares text.
    static constexpr int SortNumber = 100;
    static constexpr int SortText = 102;
    static constexpr int SortDateTime = 200;

    struct SortKey
    {
        int column = 0; // 0-based
        bool descending = false;
        int type = SortText;
    };

    struct Cell
    {
        QString text;
        quint32 format = 0; // index into the format table; 0 is the default format
    };

    struct Row
    {
        std::vector<Cell> cells; // may be shorter than the column count (columns added later)
        QString key;
        int index = -1;   // position in the store; valid while the model's index is not stale
        int viewRow = -1; // position in the view's snapshot, -1 when not in it
        bool hidden = false;
    };

    struct Column
    {
        QString key;
        QString header;
        int alignment = 0;
        int image = -1;
        QString note;
        int width = 100; // pixels; kept while the column is not shown
    };

    explicit NolSGridModel(QObject* parent = nullptr);
    ~NolSGridModel() override;

    // QAbstractTableModel: what the view sees (the snapshot of shown rows).
    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation,
                        int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

    // Columns.
    int columnTotal() const { return int(m_columns.size()); }
    const Column& column(int c) const { return m_columns[size_t(c)]; }
    void addColumn(const QString& key, const QString& header, int alignment, int image, int width);
    void setColumnNote(int c, const QString& note) { m_columns[size_t(c)].note = note; }
    void setColumnWidth(int c, int width) { m_columns[size_t(c)].width = width; }
    int columnIndex(const QString& key) const; // -1 when no column has the key

    // Rows of the store.
    int rowTotal() const { return int(m_rows.size()); }
    Row* row(int r) const { return m_rows[size_t(r)].get(); }
    int indexOf(const Row* row) const; // -1 for nullptr
    void insertRow(int position, const QString& key, bool hidden);
    void removeRow(int r);
    void clearRows(); // immediate reset; columns stay
    void setRowHidden(int r, bool hidden);

    // Cells. Reads of cells never written give an empty text and the default format.
    const Cell* cell(int r, int c) const;
    QString text(int r, int c) const;
    const NolSGridCellFormat& cellFormat(int r, int c) const;
    void setText(int r, int c, QString text);
    void setCell(int r, int c, QString text, const NolSGridCellFormat& format);
    void setCellFormat(int r, int c, const NolSGridCellFormat& format);
    int effectiveAlignment(int c, const NolSGridCellFormat& format) const;

    // Format and font tables.
    // `column` (0-based, or -1) is a hint: cells of one column mostly share a format.
    quint32 internFormat(const NolSGridCellFormat& format, int column = -1);
    const NolSGridCellFormat& format(quint32 index) const { return m_formats[index]; }
    int internFont(const QFont& font);
    const QFont& font(int index) const { return m_fonts[size_t(index)]; }
    int formatCount() const { return int(m_formats.size()); }

    // Images for cells and headers.
    void setImages(const QList<QPixmap>& images);
    const QList<QPixmap>& images() const { return m_pixmaps; }

    // Selection follows its row through inserts, removals and sorts.
    Row* selected() const { return m_selected; }
    void setSelected(Row* row) { m_selected = row; }

    // Stable multi-key sort; the caller has checked the key columns.
    void sortRows(const std::vector<SortKey>& keys);
    static double numberKey(QStringView text);   // the leading number, 0 when none
    static double dateTimeKey(QStringView text); // yyyymmddhhmmss, -1 when unreadable

    // The view's snapshot.
    bool structureDirty() const { return m_dirty; }
    // Replaces the snapshot with the shown rows (one model reset) when it is stale.
    // Returns the new view row of `anchor` (-1 when it is no longer shown or was removed).
    int syncView(const Row* anchor = nullptr);
    Row* viewRowAt(int viewRow) const;

    // When false, cell writes send no dataChanged (the grid repaints everything later).
    void setNotify(bool notify) { m_notify = notify; }

    // Colour conversion from a Windows colour value; invalid QColor for a default (-1).
    static QColor colourFromWindows(int value);
    // Qt alignment flags for a DrawText-style code.
    static Qt::Alignment qtAlignment(int code);

signals:
    void structureChanged(); // the snapshot became stale

private:
    void markDirty();
    void renumber() const;
    void cellChanged(const Row* row, int c);
    Cell& writableCell(int r, int c);

    std::vector<Column> m_columns;
    std::vector<std::unique_ptr<Row>> m_rows;
    std::vector<Row*> m_shown;                     // the view's snapshot
    std::vector<std::unique_ptr<Row>> m_graveyard; // removed rows the snapshot may still show
    std::vector<NolSGridCellFormat> m_formats;
    QHash<NolSGridCellFormat, quint32> m_formatIndex;
    quint32 m_lastFormat = 0;
    std::vector<quint32> m_lastFormatOfColumn;
    std::vector<QFont> m_fonts;
    QHash<QString, int> m_fontIndex; // by QFont::key(), used once the table grows
    int m_lastFont = -1;
    QList<QPixmap> m_pixmaps;
    QList<QIcon> m_icons;
    Row* m_selected = nullptr;
    mutable bool m_indexStale = false;
    bool m_dirty = false;
    bool m_notify = true;
};
