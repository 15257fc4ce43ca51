#pragma once

// The broadcast alert windows of one receiver control.
//
// DisplayBCast(record, withIncrement) opens a window for a BroadcastRecord: a
// web-page alert (frmBCastWebPage) when field 4 is exactly "SENDWEB", a text
// alert (frmBCast) otherwise. Each kind has windows 0-100 in this object
// (made on first use, kept and reused after they close) and a slot table
// shared by every control in the process (alertslots.h): a new alert takes the
// lowest free slot 1-100 (NextcBCast / NextcWebBCast); with all taken it goes
// to window 0, which is filled again and brought back for every further
// alert of its kind. Closing a window frees its slot.
//
// The counter of a window starts from field 5 (the broadcast's age when the
// server sent it, "DD:HH:MM:SS", parts read at fixed places) and counts up.
// With withIncrement the time since the broadcast arrived (field 15, read as
// "MM/dd/yy hh:mm:ss" against the clock's now), broken down exactly into
// days, hours, minutes and seconds, is added part by part without carrying
// (seconds may exceed 59): 50 s issued and re-opened 20 s after arrival give
// 70 seconds.
//
// Every server field is shown as plain text. Links (the more-information
// link, the e-mail address of a text alert, the web page of a web alert) go
// to the platform Shell, which opens web and mail addresses only.
//
// Windows and their timers run on the clock given; tests drive them on a
// FakeClock. Windows may be closed (and this object destroyed) at any time.
//
// Typical use by the control:
//   AlertWindows alerts(clock, shell);
//   alerts.DisplayBCast(record, false);   // arrival, tray click
//   alerts.DisplayBCast(record, true);    // double-click in the inbox
//   alerts.CloseAll();                    // StopNol

#include "alertslots.h"
#include "alertwindow.h"

#include <QObject>
#include <QPointer>
#include <QString>

#include <array>
#include <memory>

namespace platform {
class Clock;
class Shell;
} // namespace platform

namespace listerra {

class MessageBoxes;

class frmBCast;
class frmBCastWebPage;
struct Broadcast;

class AlertWindows : public QObject
{
    Q_OBJECT
public:
    // clock and shell must outlive this object.
    AlertWindows(platform::Clock& clock, platform::Shell& shell, QObject* parent = nullptr);
    ~AlertWindows() override; // closes every window of this object (freeing its slots)

    // Where the windows report a refused address (see AlertWindow).
    void setMessageBoxes(MessageBoxes* boxes) { m_messageBoxes = boxes; }

    // Opens the alert window of a record and returns at once. False, with a
    // reason in lastError(), when nothing was opened: with withIncrement, a
    // field 15 that is no date and time (no window is loaded then).
    bool DisplayBCast(const QString& record, bool withIncrementToTime = false);
    bool DisplayBCast(const Broadcast& broadcast, bool withIncrementToTime = false);

    // The lowest free slot 1-100 of each kind in the process, 0 when all are
    // taken.
    qint16 NextcBCast() const;
    qint16 NextcWebBCast() const;

    // Closes every window of this object (their slots become free).
    void CloseAll();

    // A count of seconds as "DD:HH:MM:SS" (two digits each, more for 100 days
    // or more), broken down through a single-precision fraction of a day as
    // the receiver always has: the result is the exact breakdown or one second
    // short of it (5 s gives "00:00:00:04"). Negative counts give
    // "00:00:00:00".
    static QString FormatTimeSinceIssue(int secs);

    // The counter parts a record gives (field 5, plus the time since arrival
    // at `now` when withIncrement). False when field 15 is needed and is no
    // date. Parts are the sums, not carried.
    using CounterParts = AlertWindow::Counter;
    static bool CounterPartsFor(const QString& record, bool withIncrementToTime,
                                const QDateTime& now, CounterParts* parts,
                                QString* error = nullptr);
    static bool CounterPartsFor(const Broadcast& broadcast, bool withIncrementToTime,
                                const QDateTime& now, CounterParts* parts,
                                QString* error = nullptr);

    // Window i (0-100) of each kind, or nullptr when it was never made or has
    // gone.
    frmBCast* textWindow(int i) const;
    frmBCastWebPage* webWindow(int i) const;
    // How many windows of this object are open.
    int openCount() const;

    QString lastError() const { return m_lastError; }

signals:
    // A window of this object was opened (or window 0 filled again).
    void windowShown(QWidget* window);

private:
    frmBCast* textWindowFor(int i);
    frmBCastWebPage* webWindowFor(int i);

    platform::Clock& m_clock;
    platform::Shell& m_shell;
    MessageBoxes* m_messageBoxes = nullptr;
    std::array<QPointer<frmBCast>, kAlertSlots> m_text;
    std::array<QPointer<frmBCastWebPage>, kAlertSlots> m_web;
    QString m_lastError;
};

} // namespace listerra
