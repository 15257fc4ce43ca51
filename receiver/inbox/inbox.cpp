/*
 * Builds and runs the inbox on a control's surface. It holds a grid of broadcasts, a draggable
 * header strip that shows the selected broadcast's sender, address, time and subject, a read-only
 * body pane, and a logo that replaces all of these in the no-grid style. Each grid row carries a
 * key into m_entries, which holds the parsed broadcast and its raw record; the cells are written
 * from that entry, in bold while the broadcast is unread. Arrivals are added as unread rows. The
 * stored records load after the delay started by StartLoadingStoredBCasts, as read rows sorted by
 * arrival time. Deleting removes the record through the host before the row goes, and surface
 * resizes and header drags lay the parts out again through m_layout.
 */
#include "inbox.h"

#include "inboxhost.h"
#include "receiver/broadcast.h"

#include "components/grid/nolsgrid.h"
#include "platform/clock.h"
#include "platform/keyboardlink.h"
#include "platform/twips.h"

#include <QFontMetrics>
#include <QGuiApplication>
#include <QLabel>
#include <QLinearGradient>
#include <QMouseEvent>
#include <QPainter>
#include <QPlainTextEdit>
#include <QResizeEvent>
#include <QTableView>

#include <algorithm>

namespace listerra {

namespace {

using platform::twipsToPixels;

constexpr int kSingleLineEllipsis = NolSGrid::AlignSingleLineEllipsis;
constexpr int kCentred = NolSGrid::AlignCentre;

QFont verdana(qreal points, bool bold = false, bool underline = false)
{
    QFont font(QStringLiteral("Verdana"));
    font.setPointSizeF(points);
    font.setBold(bold);
    font.setUnderline(underline);
    return font;
}

// Each of the four values is converted on its own, so the width and height are not derived from
// the converted edges.
QRect twipsRect(int left, int top, int width, int height)
{
    return {twipsToPixels(left), twipsToPixels(top), twipsToPixels(width), twipsToPixels(height)};
}

// A label of the header strip: it takes its own mouse presses (a drag starts
// only on the strip's bare background) and shows server text as plain text.
QLabel* stripLabel(QWidget* strip, const char* name, const QString& text, const QFont& font,
                   int left, int top)
{
    auto* label = new QLabel(text, strip);
    if (name)
        label->setObjectName(QString::fromLatin1(name));
    label->setTextFormat(Qt::PlainText);
    label->setFont(font);
    label->setAttribute(Qt::WA_NoMousePropagation);
    label->setCursor(Qt::ArrowCursor);
    label->move(twipsToPixels(left), twipsToPixels(top));
    return label;
}

// A value label at its design size, at least one line of its font high.
void sizeValueLabel(QLabel* label, int widthTwips, int heightTwips)
{
    // Example: at 15 twips per pixel, 195 twips gives 13 pixels, so a font 16 pixels high makes
    // the label 16 pixels high.
    label->resize(twipsToPixels(widthTwips),
                  std::max(twipsToPixels(heightTwips), label->fontMetrics().height()));
}

} // namespace

Inbox::Inbox(QWidget& surface, platform::Clock& clock, InboxHost& host, QObject* parent)
    : QObject(parent), m_surface(&surface), m_clock(clock), m_host(host),
      m_unreadFont(verdana(9, true)), m_readFont(verdana(9))
{
    // setUpGrid configures the m_grid that setUpWidgets creates, so the two must run in this
    // order.
    setUpWidgets();
    setUpGrid();

    m_tmrLoadOldBCasts = m_clock.createTimer(this);
    m_tmrLoadOldBCasts->setObjectName(QStringLiteral("tmrLoadOldBCasts"));
    // Single-shot: LoadOldBCasts runs once per StartLoadingStoredBCasts, kLoadDelayMs after it.
    m_tmrLoadOldBCasts->setInterval(kLoadDelayMs);
    m_tmrLoadOldBCasts->setSingleShot(true);
    connect(m_tmrLoadOldBCasts.get(), &platform::Timer::timeout, this, &Inbox::LoadOldBCasts);

    // Watching the surface lets every resize lay the parts out again; the layOut call below sizes
    // them to the surface as it is now.
    surface.installEventFilter(this);
    layOut();
}

Inbox::~Inbox()
{
    // The inbox's parts go with it; the surface may already be gone.
    if (m_surface)
        m_surface->removeEventFilter(this);
    // A QPointer reads null once its widget has been deleted along with the surface, so delete
    // then does nothing. The labels inside the strip and the logo go with their parent widgets.
    for (const QPointer<QWidget>& part : m_parts)
        delete part.data();
}

void Inbox::setUpWidgets()
{
    QWidget* surface = m_surface;

    m_grid = new NolSGrid(surface);
    m_grid->setObjectName(QStringLiteral("NolSGrid1"));
    m_grid->setFont(verdana(9));
    // This is the design geometry only; the first layOut replaces it unless the style is NoGrid.
    m_grid->setGeometry(twipsRect(0, 0, InboxLayout::kDesignInnerWidth, 1995));
    m_grid->view()->setAccessibleName(QStringLiteral("Broadcasts"));

    // The header strip: a drag handle with the reading pane's heading.
    m_picHeader = new QWidget(surface);
    m_picHeader->setObjectName(QStringLiteral("picHeader"));
    m_picHeader->setGeometry(twipsRect(0, InboxLayout::kHeaderTop, InboxLayout::kDesignInnerWidth,
                                       InboxLayout::kHeaderHeight));
    m_picHeader->setCursor(Qt::SizeVerCursor);
    // The filter routes the strip's presses, moves, releases and paints to eventFilter, which
    // handles the drag and draws the strip.
    m_picHeader->installEventFilter(this);

    const QFont caption = verdana(9, true);
    stripLabel(m_picHeader, "lblFromCaption", QStringLiteral("From :"), caption, 60, 180)
        ->adjustSize();
    stripLabel(m_picHeader, "lblEmailCaption", QStringLiteral("eMail :"), caption, 2340, 180)
        ->adjustSize();
    stripLabel(m_picHeader, "lblReceivedCaption", QStringLiteral("Received :"), caption, 5040, 180)
        ->adjustSize();
    stripLabel(m_picHeader, "lblSubjectCaption", QStringLiteral("Subject :"), caption, 60, 420)
        ->adjustSize();

    const QFont value = verdana(8.25);
    m_lblFrom = stripLabel(m_picHeader, "lblFrom", {}, value, 780, 180);
    sizeValueLabel(m_lblFrom, 1515, 195);
    m_lblEmail = stripLabel(m_picHeader, "lblEmail", {}, verdana(8.25, false, true), 3060, 180);
    sizeValueLabel(m_lblEmail, 1875, 195);
    // The blue colour and the underlined font mark the address as a link.
    QPalette blue = m_lblEmail->palette();
    blue.setColor(QPalette::WindowText, Qt::blue);
    m_lblEmail->setPalette(blue);
    m_lblEmail->setCursor(Qt::PointingHandCursor);
    m_lblEmail->installEventFilter(this);
    m_lblEmail->setAccessibleName(QStringLiteral("eMail")); // while it shows no address
    // This is the keyboard route to the same action as a left click. It reads the label's text at
    // activation time, so it always uses the address shown now.
    platform::makeKeyboardLink(m_lblEmail, [this] { m_host.openMailAddress(m_lblEmail->text()); });
    m_lblReceived = stripLabel(m_picHeader, "lblReceived", {}, value, 6180, 180);
    sizeValueLabel(m_lblReceived, 1695, 195);
    m_lblSubject = stripLabel(m_picHeader, "lblSubject", {}, value, 1020, 420);
    // The width starts at 0; fillPane sizes the label to each subject with adjustSize.
    sizeValueLabel(m_lblSubject, 0, 195);

    m_txtBody = new QPlainTextEdit(surface);
    m_txtBody->setObjectName(QStringLiteral("txtBody"));
    m_txtBody->setFont(verdana(9));
    m_txtBody->setReadOnly(true);
    m_txtBody->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    m_txtBody->setGeometry(twipsRect(0, 2700, InboxLayout::kDesignInnerWidth, 2475));
    m_txtBody->setAccessibleName(QStringLiteral("Message"));

    // The logo of the style without grid.
    m_picture1 = new QWidget(surface);
    m_picture1->setObjectName(QStringLiteral("Picture1"));
    m_picture1->setGeometry(twipsRect(0, 0, 555, 495));
    m_picture1->installEventFilter(this);
    QFont arial(QStringLiteral("Arial"));
    arial.setPointSizeF(8.25);
    arial.setBold(true);
    int top = 0;
    // The two labels split the logo's height in half, one above the other.
    for (const char* part : {"Lis", "terra"}) {
        auto* label = new QLabel(QString::fromLatin1(part), m_picture1);
        label->setFont(arial);
        label->setAlignment(Qt::AlignCenter);
        label->setGeometry(0, top, m_picture1->width(), m_picture1->height() / 2);
        top += m_picture1->height() / 2;
    }
    m_picture1->hide();

    // Only these top-level parts are tracked for the destructor; every label is a child of one of
    // them.
    m_parts = {m_grid, m_picHeader, m_txtBody, m_picture1};
}

void Inbox::setUpGrid()
{
    NolSGrid& g = *m_grid;
    // Redrawing is paused while the columns are built and resumed once the grid is cleared.
    g.Redraw(false);
    g.DefaultRowHeight(19);
    struct ColumnSpec
    {
        const char* key;
        int width;
        bool shown;
    };
    // Columns are added in this order. D, Text and HasBeenRead are added hidden; the Text cell
    // holds each row's raw record.
    static const ColumnSpec columns[] = {
        {"ID #", 60, true},  {"D", 25, false},           {"P", 25, true},
        {"From", 100, true}, {"Subject", 391, true},     {"Received", 128, true},
        {"Text", 20, false}, {"HasBeenRead", 20, false},
    };
    for (const ColumnSpec& c : columns) {
        const QString key = QString::fromLatin1(c.key);
        g.AddColumn(key, key, NolSGrid::AlignLeft, NolSGrid::NoImage, c.width, c.shown);
    }
    // An unread arrival time is bold; the column is at least as wide as that
    // text in the grid's font, so the time is never cut short.
    QFont bold = g.font();
    bold.setBold(true);
    // Example: if the bold sample measures 118 pixels, the width becomes 130. Because max is used
    // below, the column never narrows below its 128 from the table.
    const int timeWidth =
        QFontMetrics(bold).horizontalAdvance(QStringLiteral("00/00/00 00:00:00")) + 12;
    g.ColumnWidth(ColReceived, std::max(g.ColumnWidth(ColReceived), timeWidth));
    g.Clear();
    g.Redraw(true);

    connect(&g, &NolSGrid::HeaderClick, this, &Inbox::HeaderClick);
    connect(&g, &NolSGrid::SelectionChange, this, &Inbox::SelectionChange);
    connect(&g, &NolSGrid::KeyDown, this, &Inbox::KeyDown);
    connect(&g, &NolSGrid::MouseDown, this, &Inbox::MouseDown);
    connect(&g, &NolSGrid::DblClick, this, &Inbox::DblClick);
}

// ---- Layout -------------------------------------------------------------------

void Inbox::setDisplayStyle(int style)
{
    m_style = style;
    layOut();
}

// m_layingOut stops re-entry: resizing the surface in the NoGrid style raises a Resize event,
// which calls back into layOut through eventFilter.
void Inbox::layOut()
{
    if (!m_surface || m_layingOut)
        return;
    m_layingOut = true;
    if (m_style == NoGrid) {
        // Only the logo; the grid is hidden but still filled.
        m_picture1->show();
        m_picture1->raise();
        m_grid->hide();
        m_picHeader->hide();
        m_txtBody->hide();
        const int side = twipsToPixels(InboxLayout::kNoGridSize);
        m_surface->resize(side, side);
    } else {
        m_picture1->hide();
        m_grid->show();
        m_picHeader->show();
        m_txtBody->show();
        const int perPixel = platform::twipsPerPixel();
        // m_layout works in twips, so the surface's pixel size is converted before it computes the
        // strip and pane positions.
        m_layout.resize(platform::pixelsToTwips(m_surface->width(), perPixel),
                        platform::pixelsToTwips(m_surface->height(), perPixel));
        applyLayout();
    }
    m_layingOut = false;
}

void Inbox::applyLayout()
{
    const int width = m_surface->width();
    m_picHeader->setGeometry(0, twipsToPixels(m_layout.headerTop()), width,
                             twipsToPixels(InboxLayout::kHeaderHeight));
    // The max calls keep heights at zero rather than negative when the surface is shorter than the
    // layout's positions.
    m_grid->setGeometry(0, 0, width, std::max(0, twipsToPixels(m_layout.gridHeight())));
    const int bodyTop = twipsToPixels(m_layout.bodyTop());
    m_txtBody->setGeometry(0, bodyTop, width, std::max(0, m_surface->height() - bodyTop));
}

void Inbox::headerMouse(QEvent* event)
{
    auto* e = static_cast<QMouseEvent*>(event);
    // The pointer's pixel y is converted to twips for m_layout. Example: y = 10 at 15 twips per
    // pixel gives 150.
    const float y = float(e->position().y()) * float(platform::twipsPerPixel());
    switch (event->type()) {
    case QEvent::MouseButtonPress:
        m_layout.mouseDown(y);
        break;
    case QEvent::MouseMove: {
        // The buttons are packed as a 1/2/4 mask. A move changes the layout only when the left
        // button alone is held and a drag is in progress; left plus right gives 3 and is ignored.
        int buttons = 0;
        if (e->buttons() & Qt::LeftButton)
            buttons |= 1;
        if (e->buttons() & Qt::RightButton)
            buttons |= 2;
        if (e->buttons() & Qt::MiddleButton)
            buttons |= 4;
        if (buttons != 1 || !m_layout.dragging())
            return;
        m_layout.mouseMove(buttons, y);
        // applyLayout is used instead of layOut because only the positions within the current
        // surface size change.
        applyLayout();
        break;
    }
    case QEvent::MouseButtonRelease:
        m_layout.mouseUp();
        break;
    default:
        break;
    }
}

bool Inbox::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_surface && event->type() == QEvent::Resize) {
        // The resize is not consumed; it still reaches the surface through the base filter.
        layOut();
    } else if (watched == m_picHeader) {
        switch (event->type()) {
        case QEvent::MouseButtonPress:
        case QEvent::MouseMove:
        case QEvent::MouseButtonRelease:
            headerMouse(event);
            // Consumed, so the strip itself never acts on these mouse events.
            return true;
        case QEvent::Paint: {
            QPainter painter(m_picHeader);
            QLinearGradient shade(0, 0, 0, m_picHeader->height());
            shade.setColorAt(0, QColor(0xf4, 0xf6, 0xfa));
            shade.setColorAt(1, QColor(0xd5, 0xdc, 0xe8));
            painter.fillRect(m_picHeader->rect(), shade);
            painter.setPen(QColor(0x9a, 0xa6, 0xb8));
            painter.drawLine(0, 0, m_picHeader->width(), 0);
            // A grip in the middle says the strip can be dragged.
            const int cx = m_picHeader->width() / 2;
            // Draws five dashes 6 pixels apart on row 3. Example: with a strip 200 wide, cx = 100
            // and the dashes span 86–90, 92–96, 98–102, 104–108 and 110–114.
            for (int i = -2; i <= 2; ++i)
                painter.drawLine(cx + i * 6 - 2, 3, cx + i * 6 + 2, 3);
            return true;
        }
        default:
            break;
        }
    } else if (watched == m_lblEmail && event->type() == QEvent::MouseButtonRelease) {
        auto* e = static_cast<QMouseEvent*>(event);
        // The address opens only on a left-button release inside the label, so dragging off the
        // label before releasing cancels it.
        if (e->button() == Qt::LeftButton && m_lblEmail->rect().contains(e->position().toPoint()))
            m_host.openMailAddress(m_lblEmail->text());
    } else if (watched == m_picture1 && event->type() == QEvent::Paint) {
        QPainter painter(m_picture1);
        QLinearGradient shade(0, 0, m_picture1->width(), m_picture1->height());
        shade.setColorAt(0, QColor(0x1f, 0x4e, 0x9c));
        shade.setColorAt(1, QColor(0x6f, 0xa8, 0xe8));
        painter.fillRect(m_picture1->rect(), shade);
        // Returning true skips the widget's own painting; the two child labels still draw over the
        // gradient.
        return true;
    }
    return QObject::eventFilter(watched, event);
}

// ---- Rows and their broadcasts --------------------------------------------------------

const Inbox::Entry* Inbox::entryAt(int row) const
{
    // Grid rows count from 1. Row 0, a row past Rows(), or a row whose key is not in m_entries all
    // give nullptr.
    if (!m_grid || row < 1 || row > m_grid->Rows())
        return nullptr;
    const auto it = m_entries.constFind(m_grid->RowKey(row));
    return it == m_entries.constEnd() ? nullptr : &it.value();
}

bool Inbox::isUnread(int row) const
{
    const Entry* e = entryAt(row);
    return e && !e->broadcast.read;
}

int Inbox::addRow(const Broadcast& broadcast, const QString& record)
{
    NolSGrid& g = *m_grid;
    // The counter rises before AddRow, so every key is new. It is not reset when the grid is
    // cleared, so keys stay unique across reloads.
    const QString key = QString::number(++m_lastKey);
    const int row = g.AddRow(-1, key, true);
    // Row 0 means the grid added no row, and then no entry is stored.
    if (row == 0)
        return 0;
    m_entries.insert(key, Entry{broadcast, record});
    return row;
}

void Inbox::showStoredRow(int row)
{
    const Entry* e = entryAt(row);
    if (!e)
        return;
    // In the grid's own font: only arrivals and rows read since carry one.
    const Broadcast& b = e->broadcast;
    NolSGrid& g = *m_grid;
    // CellText leaves these cells in the grid's default font, which is how stored read rows differ
    // from rows drawn by showRow.
    g.CellText(row, ColId, b.id);
    g.CellText(row, ColFrom, b.from);
    g.CellText(row, ColSubject, b.subject);
    g.CellText(row, ColReceived, b.arrival);
    g.CellDetails(row, ColD, QStringLiteral("D"), kCentred);
    g.CellDetails(row, ColPriority, b.priorityLetter(), kCentred);
    g.CellDetails(row, ColText, e->record, kSingleLineEllipsis, 0);
}

void Inbox::showRow(int row)
{
    const Entry* e = entryAt(row);
    if (!e)
        return;
    const Broadcast& b = e->broadcast;
    NolSGrid& g = *m_grid;
    const int none = NolSGrid::NoImage;
    const int colour = NolSGrid::DefaultColour;
    // Every cell is rewritten in one font, so a row turns wholly plain when it is first selected.
    const QFont& font = b.read ? m_readFont : m_unreadFont;
    g.CellDetails(row, ColId, b.id, kSingleLineEllipsis, none, colour, colour, font);
    g.CellDetails(row, ColD, QStringLiteral("D"), kCentred, none, colour, colour, font);
    g.CellDetails(row, ColPriority, b.priorityLetter(), kCentred, none, colour, colour, font);
    g.CellDetails(row, ColFrom, b.from, kSingleLineEllipsis, none, colour, colour, font);
    g.CellDetails(row, ColSubject, b.subject, kSingleLineEllipsis, none, colour, colour, font);
    g.CellDetails(row, ColReceived, b.arrival, kSingleLineEllipsis, none, colour, colour, font);
    // The hidden text cell of an unread row keeps picture 0.
    g.CellDetails(row, ColText, e->record, kSingleLineEllipsis, b.read ? none : 0, colour, colour,
                  font);
}

// ---- Reading pane ----------------------------------------------------------------

void Inbox::fillPane(const Broadcast& b)
{
    m_lblFrom->setText(b.from);
    m_lblSubject->setText(b.subject);
    // Resizes the subject label to the new text, since it was created with no width.
    m_lblSubject->adjustSize();
    m_lblReceived->setText(b.arrival);
    m_lblEmail->setText(b.email);
    m_txtBody->setPlainText(b.body);
}

void Inbox::clearPane()
{
    m_txtBody->clear();
    m_lblFrom->clear();
    m_lblSubject->clear();
    m_lblReceived->clear();
    m_lblEmail->clear();
}

// ---- Arrivals and the stored broadcasts -----------------------------------------

void Inbox::AddBCastToGrid(const QString& strBCast)
{
    addUnread(Broadcast::fromRecord(strBCast), strBCast);
}

void Inbox::AddBroadcast(const Broadcast& broadcast)
{
    addUnread(broadcast, broadcast.record());
}

void Inbox::addUnread(Broadcast broadcast, const QString& record)
{
    // The broadcast is taken by value so that read can be forced false without touching the
    // caller's copy.
    if (!m_surface)
        return;
    broadcast.read = false;
    NolSGrid& g = *m_grid;
    const int row = addRow(broadcast, record);
    if (row == 0)
        return;
    showRow(row);
    // Selects the grid's last row, and the pane shows the new broadcast whatever that selection
    // does.
    g.SelectedRow(g.Rows());
    fillPane(broadcast);
}

void Inbox::StartLoadingStoredBCasts()
{
    // The load itself happens in LoadOldBCasts when the timer fires.
    m_tmrLoadOldBCasts->setEnabled(true);
}

void Inbox::LoadOldBCasts()
{
    m_tmrLoadOldBCasts->setEnabled(false);
    if (!m_surface)
        return;
    NolSGrid& g = *m_grid;
    g.Clear();
    // Both are emptied so the load replaces every row, arrivals included. The seam's storedBCasts
    // flushes pending arrivals first, so they come back here as read rows.
    m_entries.clear();

    const QStringList records = m_host.storedBCasts();
    // With no stored records, the grid is left empty and no sort runs.
    if (records.isEmpty())
        return;

    // Oldest first, so that broadcasts of the same second keep the order they
    // arrived in through the (stable) sort below. Stored broadcasts show as
    // read.
    for (auto it = records.crbegin(); it != records.crend(); ++it) {
        Broadcast b = Broadcast::fromRecord(*it);
        b.read = true;
        const int row = addRow(b, *it);
        // If a row cannot be added, loading stops there: the remaining records are skipped, and no
        // sort or selection happens.
        if (row == 0)
            return;
        showStoredRow(row);
    }

    // By arrival date and time, oldest first (a text order of "mm/dd/yy"
    // would put January before the December of the year before).
    NolSGridSortKeys& keys = g.SortKeys();
    keys.ClearKeys();
    keys.KeyColumn(1, ColReceived);
    keys.KeyOrder(1, NolSGridSortKeys::Ascending);
    keys.KeyType(1, NolSGrid::SortDateTime);
    g.SortRows();
    // After the ascending sort, the last row holds the newest broadcast, and it is selected.
    g.SelectedRow(g.Rows());
}

// ---- Sorting ------------------------------------------------------------------------

void Inbox::HeaderClick(int column)
{
    SortGrid(column, false);
}

bool Inbox::nextSortDescending(int column) const
{
    // A column outside m_descendingNext always sorts ascending.
    return column >= 0 && column < int(m_descendingNext.size()) && m_descendingNext[size_t(column)];
}

void Inbox::SortGrid(int lCol, bool withFlipSort)
{
    (void)withFlipSort;
    if (!m_surface)
        return;
    NolSGrid& g = *m_grid;
    NolSGridSortKeys& keys = g.SortKeys();
    keys.ClearKeys();
    // "ID #" sorts by the arrival time.
    if (lCol == ColId)
        lCol = ColReceived;
    // Because ID is mapped to Received first, an ID click also turns Received's direction. Every
    // column other than Received sorts as text.
    keys.KeyColumn(1, lCol);
    keys.KeyType(1, lCol == ColReceived ? NolSGrid::SortDateTime : NolSGrid::SortText);
    // Each sort on a column turns its direction, starting ascending.
    const bool descending = nextSortDescending(lCol);
    keys.KeyOrder(1, descending ? NolSGridSortKeys::Descending : NolSGridSortKeys::Ascending);
    if (lCol >= 0 && lCol < int(m_descendingNext.size()))
        m_descendingNext[size_t(lCol)] = !descending;
    // The column's note shows the same to whoever reads the grid.
    g.ColumnNote(lCol, descending ? QString() : QStringLiteral("DESC"));
    // setOverrideCursor needs a QGuiApplication, so under a plain QCoreApplication the sort runs
    // without the wait cursor.
    const bool cursor = qobject_cast<QGuiApplication*>(QCoreApplication::instance()) != nullptr;
    if (cursor)
        QGuiApplication::setOverrideCursor(Qt::WaitCursor);
    g.SortRows();
    if (cursor)
        QGuiApplication::restoreOverrideCursor();
}

// ---- Selecting, clicking, deleting ---------------------------------------------------

void Inbox::SelectionChange(int row, int column)
{
    (void)column;
    if (!m_surface)
        return;
    const Entry* e = entryAt(row);
    if (!e)
        return;
    if (!e->broadcast.read) {
        // Read now: every cell plain.
        m_entries[m_grid->RowKey(row)].broadcast.read = true;
        showRow(row);
    }
    fillPane(e->broadcast);
}

void Inbox::MouseDown(int button, int shift, int x, int y)
{
    (void)button;
    (void)shift;
    if (!m_surface)
        return;
    const int perPixel = platform::twipsPerPixel();
    int row = 0;
    int column = 0;
    // The event's x and y are in twips, and whole-number division turns them into pixels. Example:
    // x = 1500 at 15 twips per pixel gives 100. A point outside any row gives row 0, and then
    // nothing happens.
    m_grid->CellFromPoint(x / perPixel, y / perPixel, row, column);
    if (const Entry* e = entryAt(row))
        fillPane(e->broadcast);
}

void Inbox::DblClick(int row, int column)
{
    (void)column;
    if (!m_surface)
        return;
    if (const Entry* e = entryAt(row))
        m_host.DisplayBCast(e->record, true);
}

void Inbox::KeyDown(int keyCode, int shift)
{
    (void)shift;
    if (keyCode == kDeleteKey)
        deleteSelected(true);
}

QVariant Inbox::DeleteSelectedBCast()
{
    deleteSelected(false);
    return {};
}

bool Inbox::deleteSelected(bool fromKey)
{
    // Cleared on each call, so m_lastError describes only the latest attempt.
    m_lastError.clear();
    if (!m_surface)
        return false;
    NolSGrid& g = *m_grid;
    const int r = g.SelectedRow();
    // This is read before removal so the selection can follow. Example: with 5 rows, deleting row
    // 5 selects row 4; deleting row 2 selects the row that moves up into place 2.
    const bool lastSelected = r == g.Rows();
    if (r != 0) {
        // The store first: when it cannot be written the row stays, so the
        // inbox never shows less than what comes back after a restart.
        QString error;
        const Entry* e = entryAt(r);
        // A row without an entry falls back to the record in its hidden Text cell.
        const QString record = e ? e->record : g.CellText(r, ColText);
        if (!m_host.DeleteBCastMessage(record, &error)) {
            m_lastError =
                error.isEmpty() ? QStringLiteral("the store could not be written") : error;
            if (fromKey)
                m_host.ReportError(QStringLiteral("Delete Broadcast"),
                                   QStringLiteral("The broadcast could not be deleted: %1.\r"
                                                  "It stays in the inbox. Make sure the settings "
                                                  "folder can be written, then press Delete "
                                                  "again.")
                                       .arg(m_lastError));
            return false;
        }
        // RowKey must be read while the row still exists, so the entry is removed before the row.
        m_entries.remove(g.RowKey(r));
        g.RemoveRow(r);
    }
    // The pane is cleared even when no row was selected; with r = 0 the call below selects row 0.
    clearPane();
    g.SelectedRow(lastSelected ? g.Rows() : r);
    return true;
}

} // namespace listerra
