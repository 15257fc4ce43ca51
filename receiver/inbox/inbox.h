#pragma once

#include "inboxlayout.h"
#include "receiver/broadcast.h"

#include <QFont>
#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariant>

#include <array>
#include <memory>

class NolSGrid;
class QLabel;
class QPlainTextEdit;
class QWidget;

namespace platform {
class Clock;
class Timer;
} // namespace platform

namespace listerra {

class InboxHost;

// The receiver's inbox on the control's own surface: the grid of broadcasts
// (NolSGrid1) on top, the header strip (picHeader) with sender, e-mail
// address, arrival time and subject of the chosen broadcast, and the message
// text (txtBody) below it. In the style without grid the control shrinks to
// a small logo (Picture1) and the grid is only hidden.
//
// Grid columns, in this order: 1 "ID #" (field 2), 2 "D" (hidden, "D"),
// 3 "P" (first character of field 3, upper-cased), 4 "From" (field 7),
// 5 "Subject" (field 6), 6 "Received" (field 15), 7 "Text" (hidden, the whole
// record), 8 "HasBeenRead" (hidden, never written).
//
// Each row's Broadcast (with its read state) and record live in this object,
// found by the row's key; the grid only shows them. An unread row shows in
// bold; only rows added on arrival are unread; selecting a row reads it. The
// sort direction of each column is kept here too.
//
// Every text from the server is shown as plain text.
//
// The widgets are children of the surface widget (found by their object
// names); the inbox follows the surface's resizes itself.
class Inbox : public QObject
{
    Q_OBJECT
public:
    enum Column
    {
        ColId = 1,
        ColD = 2,
        ColPriority = 3,
        ColFrom = 4,
        ColSubject = 5,
        ColReceived = 6,
        ColText = 7,
        ColHasBeenRead = 8,
    };
    // The control's display styles.
    static constexpr int WithGrid = 0;
    static constexpr int NoGrid = 1;
    // The delay of the one-shot loading of the stored broadcasts.
    static constexpr int kLoadDelayMs = 2000;
    // The Delete key's code.
    static constexpr int kDeleteKey = 46;

    Inbox(QWidget& surface, platform::Clock& clock, InboxHost& host, QObject* parent = nullptr);
    ~Inbox() override;

    // ---- The control's methods ---------------------------------------------

    // Appends a broadcast record as an unread (bold) row, selects it and shows
    // it in the reading pane.
    void AddBCastToGrid(const QString& strBCast);
    // The same for a broadcast that has just arrived.
    void AddBroadcast(const Broadcast& broadcast);
    // Sorts on a column: "ID #" sorts by "Received" (as date and time), every
    // other column as text. Each call on the same column turns the order
    // round, starting ascending; "ID #" and "Received" share one turn.
    // withFlipSort is not read.
    void SortGrid(int lCol, bool withFlipSort = false);
    // Deletes the selected broadcast from the store and the grid; always an
    // empty value. When the store cannot be written the row stays (grid and
    // store stay alike) and lastError() says why.
    QVariant DeleteSelectedBCast();

    // Switches tmrLoadOldBCasts on: 2,000 ms later the grid is filled from the
    // store, once.
    void StartLoadingStoredBCasts();
    // The tick of tmrLoadOldBCasts: the grid is cleared and filled with the
    // stored broadcasts, not bold, oldest arrival first; the last row is
    // selected.
    void LoadOldBCasts();

    // WithGrid or NoGrid; lays the surface out again.
    void setDisplayStyle(int style);
    int displayStyle() const { return m_style; }
    // The resize handler (also run on every resize of the surface).
    void layOut();

    // ---- Events of the grid (connected to it; public for hosts and tests) ----

    void HeaderClick(int column);
    void SelectionChange(int row, int column);
    void KeyDown(int keyCode, int shift);
    // x, y in twips from the grid's top-left.
    void MouseDown(int button, int shift, int x, int y);
    void DblClick(int row, int column);

    // ---- Parts ----------------------------------------------------------------

    NolSGrid* grid() const { return m_grid; }
    QWidget* picHeader() const { return m_picHeader; }
    QLabel* lblFrom() const { return m_lblFrom; }
    QLabel* lblEmail() const { return m_lblEmail; }
    QLabel* lblReceived() const { return m_lblReceived; }
    QLabel* lblSubject() const { return m_lblSubject; }
    QPlainTextEdit* txtBody() const { return m_txtBody; }
    QWidget* picture1() const { return m_picture1; }
    platform::Timer* tmrLoadOldBCasts() const { return m_tmrLoadOldBCasts.get(); }
    const InboxLayout& layout() const { return m_layout; }

    // Whether a row's broadcast is still unread (false for no such row).
    bool isUnread(int row) const;
    // The broadcast a row shows (nullptr for no such row).
    const Broadcast* broadcastAt(int row) const
    {
        const Entry* e = entryAt(row);
        return e ? &e->broadcast : nullptr;
    }
    // Whether the next sort on a column goes descending.
    bool nextSortDescending(int column) const;

    // The reason the last deletion could not be done, empty when it was.
    QString lastError() const { return m_lastError; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void setUpWidgets();
    void setUpGrid();
    void applyLayout();
    struct Entry
    {
        Broadcast broadcast;
        QString record; // as given: what the store holds
    };
    const Entry* entryAt(int row) const;
    // Appends a row for the broadcast (0 when the grid takes no more).
    int addRow(const Broadcast& broadcast, const QString& record);
    void addUnread(Broadcast broadcast, const QString& record);
    // Writes a row's cells from its entry (bold while unread).
    void showRow(int row);
    // Writes a stored broadcast's row as loaded (the grid's own font).
    void showStoredRow(int row);
    void fillPane(const Broadcast& b);
    void clearPane();
    bool deleteSelected(bool fromKey);
    void headerMouse(QEvent* event);

    QPointer<QWidget> m_surface;
    platform::Clock& m_clock;
    InboxHost& m_host;
    InboxLayout m_layout;
    int m_style = WithGrid;
    bool m_layingOut = false;
    QString m_lastError;
    QFont m_unreadFont;
    QFont m_readFont;

    NolSGrid* m_grid = nullptr;
    QWidget* m_picHeader = nullptr;
    QLabel* m_lblFrom = nullptr;
    QLabel* m_lblEmail = nullptr;
    QLabel* m_lblReceived = nullptr;
    QLabel* m_lblSubject = nullptr;
    QPlainTextEdit* m_txtBody = nullptr;
    QWidget* m_picture1 = nullptr;
    std::unique_ptr<platform::Timer> m_tmrLoadOldBCasts;
    // The widgets made on the surface (deleted with the inbox).
    QList<QPointer<QWidget>> m_parts;
    // The broadcasts of the rows, by row key.
    QHash<QString, Entry> m_entries;
    quint64 m_lastKey = 0;
    // Per column: the next sort goes descending.
    std::array<bool, ColHasBeenRead + 1> m_descendingNext{};
};

} // namespace listerra
