#pragma once

#include "receiver/session/receivermodule.h"

#include <QDialog>
#include <QString>

#include <memory>

class QLabel;
class QPushButton;
class QCloseEvent;
class QResizeEvent;

namespace platform {
class Clock;
class Timer;
} // namespace platform

namespace listerra {

// The module-wide values of the receiver's message box (ReceiverModule::MsgBox),
// shared by every control in the process.
MsgBoxFlags& MsgBoxState();

class frmMsgBox;

// Shows a message without blocking: kind "OK" (an OK button), "Y/N" (YES and
// NO) or anything else (all three buttons). Returns at once. There is one box
// at a time: a message that comes while a box is open waits in a queue and is
// shown, in order, when the open box closes; at most kMaxQueuedMessages wait,
// and beyond that the oldest waiting message is dropped (a server cannot make
// the queue grow without end). In a process without a QApplication no window
// is shown: only the module-wide values are set. The box's timer runs on
// clock, which must outlive the box (close the boxes before a clock goes).
void ShowMessageBox(platform::Clock& clock, const QString& kind, const QString& title,
                    const QString& message);
// The same on the real clock.
void ShowMessageBox(const QString& kind, const QString& title, const QString& message);

inline constexpr int kMaxQueuedMessages = 20;

// The open box, or nullptr.
frmMsgBox* CurrentMessageBox();
// Messages waiting for the open box to close.
int QueuedMessageCount();
// Closes the open box without pressing a button and drops the queue (a
// control shutting down, tests).
void CloseAllMessageBoxes();

// The message box window. Sizes in twips:
//   height = Int(L / 28) * 255 + 1485 (L = characters of the message),
//   buttons' top = height - 1000, label height = Int(L / 28 + 1) * 255.
// heightTwips(), labelHeightTwips() and buttonTopTwips() give these values.
// The window itself grows beyond them when the text needs more room than the
// rule gives it (several short lines), and never grows taller than the
// screen: a longer text is cut, the buttons stay in reach.
class frmMsgBox : public QDialog
{
    Q_OBJECT
public:
    frmMsgBox(platform::Clock& clock, const QString& kind, const QString& title,
              const QString& message, QWidget* parent = nullptr);
    ~frmMsgBox() override;

    static constexpr int kWidthTwips = 5280;
    // Room left on the screen for the window's title bar and border.
    static constexpr int kTitleAllowancePx = 48;
    static int heightTwipsFor(qsizetype messageLength);
    static int labelHeightTwipsFor(qsizetype messageLength);

    int heightTwips() const { return m_heightTwips; }
    int labelHeightTwips() const { return m_labelHeightTwips; }
    int buttonTopTwips() const { return m_heightTwips - 1000; }

    QPushButton* btnOK() const { return m_btnOK; }
    QPushButton* btnYES() const { return m_btnYES; }
    QPushButton* btnNO() const { return m_btnNO; }
    QLabel* lblMsg() const { return m_lblMsg; }

public slots:
    void reject() override; // Escape does not close the box: it has no control menu

protected:
    void resizeEvent(QResizeEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void press(bool MsgBoxFlags::*flag);
    void onTopTick();

    QLabel* m_picLogo = nullptr;
    QLabel* m_Image1 = nullptr;
    QLabel* m_lblMsg = nullptr;
    QPushButton* m_btnOK = nullptr;
    QPushButton* m_btnYES = nullptr;
    QPushButton* m_btnNO = nullptr;
    std::unique_ptr<platform::Timer> m_tmrOnTop;
    int m_heightTwips = 0;
    int m_labelHeightTwips = 0;
    bool m_closing = false;

    friend void CloseAllMessageBoxes();
};

} // namespace listerra
