#pragma once

// The control's tray icon logic: the pending-message queue, the blinking of
// tmrPendMsg, the tray click and the alert sound.
//
// Pending queue. A broadcast that arrives while the host window is hidden
// waits in the queue (QueuePendingMessage) and the icon blinks (imgB1/imgB2
// every 500 ms while the host window is hidden or minimised; it pauses while
// the window shows). Its text form, Tag(), is the count of waiting records in
// decimal, a Chr(127), then the records in order of arrival, each ended by a
// Chr(127). The queue has no limit: every waiting record is kept, also beyond
// 999.
//
// TrayClick. With records waiting it shows them all, oldest first, through
// the display function, and the queue is empty afterwards; a record that
// arrives while the click shows them stays for the next click, and a record
// the display refused stays in the queue with those after it. With nothing
// waiting it hides a visible host window, or shows a hidden one maximised and
// raises SetMeForeGround. Both buttons act alike. A click that comes while
// one is being handled is dropped. The first blink tick after the queue
// emptied puts back the online or offline picture.
//
// Sound. PlaySound plays the control's sound file through the SoundPlayer:
// without an output device or without the file nothing plays and nothing
// fails.
//
// Clicks on the icon: the controller installs itself as the tray backend's
// click handler; a click runs TrayClick on the next turn of the event loop.
//
// The tray picture and tip calls (SetTrayImage, SetTrayToolTip,
// DeleteTrayImage) go to the TrayBackend; the tip shows at once. The blink
// timer reads the current blink frame from here (blinkFrame()).
//
// Typical wiring by the control:
//   TrayController tray(clock, backend, host, sound,
//                       [&](const Broadcast& b) { return alerts.DisplayBCast(b, false); },
//                       [&] { return control.State() == Listerra::Online; });
//   connect(&tray, &TrayController::SetMeForeGround, &control, &Listerra::SetMeForeGround);
//   tray.QueuePendingMessage(broadcast);  // arrival while hidden
//   tray.PlaySound(control.SoundFile());  // the public method PlaySound

#include "receiver/traybackend.h"

#include "receiver/broadcast.h"

#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

namespace platform {
class Clock;
class SoundPlayer;
class Timer;
} // namespace platform

namespace listerra {

class HostWindow;
struct Broadcast;

class TrayController : public QObject
{
    Q_OBJECT
public:
    // Shows one waiting broadcast (DisplayBCast(broadcast, false)); false when
    // it could not be shown (it then stays queued).
    using DisplayFunction = std::function<bool(const Broadcast& broadcast)>;
    // Whether the control is Online (the picture the blinking ends on).
    using OnlineFunction = std::function<bool()>;

    static constexpr int kPendMsgIntervalMs = 500;
    static constexpr QChar kQueueSeparator = QChar(127);

    // Every reference must outlive this object.
    TrayController(platform::Clock& clock, TrayBackend& tray, HostWindow& host,
                   platform::SoundPlayer& sound, DisplayFunction display, OnlineFunction online,
                   QObject* parent = nullptr);
    ~TrayController() override;

    // ---- The tray form's operations -----------------------------------------
    void SetTrayImage(TrayImage image);
    void SetTrayToolTip(const QString& text);
    void DeleteTrayImage();
    // Whether the icon is in the notification area (added and not deleted).
    bool iconAdded() const { return m_iconAdded; }

    // ---- Pending queue -------------------------------------------------------
    // Appends a broadcast (or a record) and starts the blinking.
    void QueuePendingMessage(const Broadcast& broadcast);
    void QueuePendingMessage(const QString& record);
    // The queue's text form ("" when nothing waits).
    QString Tag() const;
    int pendingCount() const { return int(m_queue.size()); }
    QStringList pendingRecords() const;

    // ---- Click and sound -----------------------------------------------------
    // What a click on the icon does (both buttons alike). Also what the icon's
    // own clicks call.
    void TrayClick(bool isRightButton = false);
    // Plays a sound file; nothing without a device or without the file.
    void PlaySound(const QString& soundFile);

    // Whether a click on the icon goes on to TrayClick (e.g. only while the
    // control is the receiver its forms call back into). Every click goes on
    // without a filter.
    void setIconClickFilter(std::function<bool()> filter) { m_clickFilter = std::move(filter); }

    // tmrPendMsg, for tests.
    platform::Timer& tmrPendMsg() const { return *m_tmrPendMsg; }
    // The blink frame the icon shows (imgB1 or imgB2), or the last non-blink
    // picture set.
    TrayImage blinkFrame() const { return m_blinkFrame; }
    // Whether a click is being handled.
    bool inClick() const { return m_inClick; }

signals:
    // Asks the host to bring its window to the front.
    void SetMeForeGround();

private:
    void onPendMsgTick();
    void iconClicked(bool rightButton);

    platform::Clock& m_clock;
    TrayBackend& m_tray;
    HostWindow& m_host;
    platform::SoundPlayer& m_sound;
    DisplayFunction m_display;
    OnlineFunction m_online;
    std::unique_ptr<platform::Timer> m_tmrPendMsg;
    QList<Broadcast> m_queue;
    bool m_iconAdded = false;
    bool m_inClick = false;
    std::function<bool()> m_clickFilter;
    TrayImage m_blinkFrame = TrayImage::imgOffline;
};

} // namespace listerra
