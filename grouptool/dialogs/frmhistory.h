#pragma once

#include "history.h"

#include <QWidget>

class QToolButton;

class NolSGrid;

namespace platform {
class Shell;
}

namespace grouptool {

class Prompter;

// The broadcast history window. HistoryOpen holds from its load until it is
// closed (Exit or the window's close button); it deletes itself when closed.
// The main window's HistoryFiller fills it through current().
class frmHistory : public QWidget, public HistoryWindow
{
    Q_OBJECT
public:
    frmHistory(platform::Shell& shell, Prompter& prompter, QWidget* parent = nullptr);
    ~frmHistory() override;

    // The open history window, nullptr when none is open.
    static frmHistory* current();
    static bool HistoryOpen() { return current() != nullptr; }

    void setCaption(const QString& caption) override;
    void clearRows() override;
    void addRow(const HistoryCells& cells) override;
    void sortRows() override;

    // The rows in grid order.
    QList<HistoryCells> rows() const;
    // "Print": saves "Msgs.txt" into the data folder and opens it.
    void save();

    NolSGrid* NolSGrid1() const { return m_grid; }
    QToolButton* btnSave() const { return m_btnSave; }
    QToolButton* btnViewIt() const { return m_btnViewIt; }

    static constexpr int kWidthTwips = 8235;
    static constexpr int kHeightTwips = 6030;
    static constexpr int kMenuHeightTwips = 705;
    // A column other than the subject grows to its longest text plus this
    // padding, to at most kMaxColumnWidth pixels; never narrower than designed.
    static constexpr int kCellPadding = 8;
    static constexpr int kMaxColumnWidth = 320;

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void unload();

    platform::Shell& m_shell;
    Prompter& m_prompter;
    NolSGrid* m_grid = nullptr;
    QToolButton* m_btnSave = nullptr;
    QToolButton* m_btnViewIt = nullptr;
};

} // namespace grouptool
