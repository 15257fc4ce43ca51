/*
 * Shows the broadcast history in a grid under a dark blue button band. The main window fills it
 * through setCaption, clearRows, addRow and sortRows. At most one window is registered at a time,
 * in a static QPointer: the constructor registers it, closing or destroying it unregisters it, and
 * current() reads it. "Print" gathers the grid rows with rows() and hands them to saveHistory in
 * the data folder, reporting any failure in a prompt.
 */
#include "frmhistory.h"

#include "datafolder.h"
#include "grouptool/common/prompt.h"

#include "components/grid/nolsgrid.h"
#include "platform/accessibility.h"
#include "platform/screenscale.h"
#include "platform/twips.h"

#include <QCloseEvent>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPointer>
#include <QStyle>
#include <QTableView>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

namespace grouptool {

namespace {

// A function-local static created on first use; being a QPointer, it also reads null once the
// window is deleted.
QPointer<frmHistory>& openWindow()
{
    static QPointer<frmHistory> window;
    return window;
}

// A white cross, to be seen on the dark blue band (the style's close
// picture is dark).
QIcon exitIcon()
{
    // A 32×32 picture: two 4-pixel round-capped white strokes joining opposite corners of the
    // square inset by 8 pixels.
    QPixmap pixmap = platform::screenPixmap(QSize(32, 32));
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(Qt::white, 4, Qt::SolidLine, Qt::RoundCap));
    painter.drawLine(8, 8, 24, 24);
    painter.drawLine(24, 8, 8, 24);
    painter.end();
    return QIcon(pixmap);
}

QToolButton* menuButton(QWidget* parent, const char* name, const QString& tip, const QString& label,
                        const QIcon& icon)
{
    auto* button = new QToolButton(parent);
    button->setObjectName(QLatin1String(name));
    button->setToolTip(tip);
    button->setText(label);
    button->setIcon(icon);
    button->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
    button->setAutoRaise(true);
    QFont font(QStringLiteral("Arial"), 8);
    font.setBold(true);
    button->setFont(font);
    button->setStyleSheet(QStringLiteral("color: white;"));
    return button;
}

} // namespace

frmHistory::frmHistory(platform::Shell& shell, Prompter& prompter, QWidget* parent)
    : QWidget(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowCloseButtonHint),
      m_shell(shell), m_prompter(prompter)
{
    setObjectName(QStringLiteral("frmHistory"));
    // Closing by Exit or by the title bar deletes the window; closeEvent unregisters it first.
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(QString::fromLatin1(kHistoryFirstCaption));
    platform::makeAccessibleWindow(this);
    setFixedSize(platform::twipsToPixels(kWidthTwips), platform::twipsToPixels(kHeightTwips));

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    auto* picMenu = new QWidget(this);
    picMenu->setObjectName(QStringLiteral("picMenu"));
    // autoFillBackground makes the band paint its palette's Window colour, the dark blue set
    // below.
    picMenu->setAutoFillBackground(true);
    QPalette band = picMenu->palette();
    band.setColor(QPalette::Window, QColor(0, 0, 128));
    picMenu->setPalette(band);
    picMenu->setFixedHeight(platform::twipsToPixels(kMenuHeightTwips));
    auto* menu = new QHBoxLayout(picMenu);
    menu->setContentsMargins(4, 2, 4, 2);
    m_btnSave =
        menuButton(picMenu, "btnSave", QStringLiteral("Save broadcast profile"),
                   QStringLiteral("Print"), style()->standardIcon(QStyle::SP_DialogSaveButton));
    m_btnViewIt = menuButton(picMenu, "btnViewIt", QStringLiteral("View broadcast before sending"),
                             QStringLiteral("Exit"), exitIcon());
    menu->addWidget(m_btnSave);
    menu->addWidget(m_btnViewIt);
    menu->addStretch();
    layout->addWidget(picMenu);

    m_grid = new NolSGrid(this);
    m_grid->setObjectName(QStringLiteral("NolSGrid1"));
    m_grid->setFont(QFont(QStringLiteral("MS Sans Serif"), 8));
    m_grid->view()->setAccessibleName(QStringLiteral("Broadcast History"));
    layout->addWidget(m_grid, 1);

    // Load.
    openWindow() = this;
    // Redraw is off while the columns are added and is turned back on after them.
    m_grid->GridLines(true);
    m_grid->Redraw(false);
    m_grid->DefaultRowHeight(19);
    // Each column's key doubles as its caption, and its starting width is the one given in
    // kHistoryColumns.
    for (const HistoryColumn& column : kHistoryColumns) {
        const QString key = QString::fromLatin1(column.key);
        m_grid->AddColumn(key, key, NolSGrid::AlignLeft, NolSGrid::NoImage, column.width);
    }
    m_grid->Redraw(true);
    // One sort key, used by sortRows: grid column 2, ascending, compared as numbers rather than
    // text.
    m_grid->SortKeys().ClearKeys();
    m_grid->SortKeys().KeyColumn(1, 2);
    m_grid->SortKeys().KeyOrder(1, NolSGridSortKeys::Ascending);
    m_grid->SortKeys().KeyType(1, NolSGrid::SortNumber);

    connect(m_btnSave, &QToolButton::clicked, this, &frmHistory::save);
    connect(m_btnViewIt, &QToolButton::clicked, this, &QWidget::close);
}

frmHistory::~frmHistory()
{
    // Also unregisters a window that is deleted without a close event.
    unload();
}

frmHistory* frmHistory::current()
{
    return openWindow().data();
}

void frmHistory::unload()
{
    // Only the registered window clears the slot, so closing an older window does not drop a newer
    // one's registration.
    if (openWindow() == this)
        openWindow() = nullptr;
}

void frmHistory::closeEvent(QCloseEvent* event)
{
    unload();
    QWidget::closeEvent(event);
}

void frmHistory::setCaption(const QString& caption)
{
    setWindowTitle(caption);
}

void frmHistory::clearRows()
{
    m_grid->Clear();
}

void frmHistory::addRow(const HistoryCells& cells)
{
    // Grid rows and columns count from 1, so cell c of the array goes to column c + 1.
    const int row = m_grid->AddRow();
    const QFontMetrics metrics(m_grid->font());
    for (int c = 0; c < int(cells.size()); ++c) {
        const QString& text = cells[static_cast<size_t>(c)];
        m_grid->CellDetails(row, c + 1, text);
        // Dates, numbers and senders are read whole: their column grows to
        // the longest text (up to a limit); the subject, last, may run on.
        if (c + 1 < int(cells.size())) {
            // Example: a text 150 pixels wide wants 158 and widens a 100-pixel column to 158; a
            // text 400 pixels wide is held to 320; a column already wider is left as it is.
            const int wanted =
                std::min(metrics.horizontalAdvance(text) + kCellPadding, kMaxColumnWidth);
            if (wanted > m_grid->ColumnWidth(c + 1))
                m_grid->ColumnWidth(c + 1, wanted);
        }
    }
}

void frmHistory::sortRows()
{
    m_grid->SortRows();
}

QList<HistoryCells> frmHistory::rows() const
{
    QList<HistoryCells> out;
    // Walks rows 1 to Rows() and reads as many columns as HistoryCells holds, so the result
    // follows the grid's current order, sorted or not.
    for (int r = 1; r <= m_grid->Rows(); ++r) {
        HistoryCells cells;
        for (int c = 0; c < int(cells.size()); ++c)
            cells[static_cast<size_t>(c)] = m_grid->CellText(r, c + 1);
        out.append(cells);
    }
    return out;
}

void frmHistory::save()
{
    QString error;
    const QString folder = dataFolder(&error);
    // When no folder can be had, saveHistory is not called; error then holds the reason from
    // whichever step failed, shown in a prompt with one OK button.
    if (folder.isEmpty() || !saveHistory(rows(), folder, m_shell, &error))
        m_prompter.tell(Prompt{{error},
                               QStringLiteral("Save History"),
                               Prompt::Icon::Exclamation,
                               Prompt::Buttons::Ok});
}

} // namespace grouptool
