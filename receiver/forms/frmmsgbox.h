#pragma once

#include <QDialog>
#include <QList>
#include <QPointer>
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

class frmMsgBox;

// The values of a message box. The flags are false while a box loads and
// become true when its button is pressed; they stay so after the box has
// closed, until the next box loads. MsgBoxKind, MsgBoxTitle and MsgBoxText are
// those of the box shown (or shown last).
struct MsgBoxFlags
{
    bool OkPressed = false, YesPressed = false, NoPressed = false;
    QString MsgBoxKind, MsgBoxTitle, MsgBoxText;
};

inline constexpr int kMaxQueuedMessages = 20;

// One control's message box: messages shown without blocking, one box at a
// time. A message that comes while a box is open waits in a queue and is
// shown, in order, when the open box closes; at most kMaxQueuedMessages wait,
// and beyond that the oldest waiting message is dropped (a server cannot make
// the queue grow without end). In a process without a QApplication no window
// is shown: only the flags are set. Each control owns one, so one control's
// box, queue and flags never meet another's; destroying it closes its box.
class MessageBoxes
{
public:
    MessageBoxes();
    ~MessageBoxes();
    MessageBoxes(const MessageBoxes&) = delete;
    MessageBoxes& operator=(const MessageBoxes&) = delete;

    // Kind "OK" (an OK button), "Y/N" (YES and NO) or anything else (all
    // three buttons). Returns at once. The box's timer runs on clock, which
    // must outlive the box.
    void show(platform::Clock& clock, const QString& kind, const QString& title,
              const QString& message);

    // The open box, or nullptr.
    frmMsgBox* current() const;
    // Messages waiting for the open box to close.
    int queuedCount() const { return int(m_queue.size()); }
    // Closes the open box without pressing a button and drops the queue.
    void closeAll();
    const MsgBoxFlags& flags() const { return m_flags; }

    // The boxes of windows that belong to no control (a form made on its
    // own), on the real clock unless one is given.
    static MessageBoxes& unowned();

private:
    friend class frmMsgBox;
    struct Queued
    {
        QString kind, title, text;
        platform::Clock* clock = nullptr;
    };
    void load(const Queued& m);
    void pressed(frmMsgBox* box, bool MsgBoxFlags::*flag);

    MsgBoxFlags m_flags;
    QPointer<frmMsgBox> m_box;
    QList<Queued> m_queue;
};

// The unowned boxes (MessageBoxes::unowned()).
void ShowMessageBox(platform::Clock& clock, const QString& kind, const QString& title,
                    const QString& message);
void ShowMessageBox(const QString& kind, const QString& title, const QString& message);
frmMsgBox* CurrentMessageBox();
int QueuedMessageCount();
void CloseAllMessageBoxes();
const MsgBoxFlags& MsgBoxState();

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
    // owner: the boxes it reports its button to (nullptr: none).
    frmMsgBox(platform::Clock& clock, const QString& kind, const QString& title,
              const QString& message, QWidget* parent = nullptr, MessageBoxes* owner = nullptr);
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
    MessageBoxes* m_owner = nullptr;

    friend class MessageBoxes;
};

} // namespace listerra
