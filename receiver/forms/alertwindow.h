#pragma once

// AlertWindow: what the two alert windows (frmBCast, frmBCastWebPage) share.
//
//  - The slot: the window's index in its kind's slot table (alertslots.h),
//    kept here and shown in the hidden slot box; closing (or destroying) a
//    loaded window frees it.
//  - The header fields: sender, e-mail address, arrival date, subject,
//    priority and ID, and the time-since-issue counter.
//  - The icon flashing: every 500 ms for kFlashTicks ticks, then the kind's
//    own final icon.
//  - Opening what the server sent: links and mail addresses go through the
//    shell's guard (serverlinks.h); a refused one is reported.
//
// Places and sizes are twips (converted at the screen's twips per pixel).

#include "alertslots.h"

#include <QString>
#include <QWidget>

#include <memory>

class QFrame;
class QLabel;
class QLineEdit;
class NolTimeCountUp;

namespace platform {
class Clock;
class Shell;
class Timer;
} // namespace platform

namespace listerra {

class MessageBoxes;

struct Broadcast;

class AlertWindow : public QWidget
{
    Q_OBJECT
public:
    static constexpr int kFlashTicks = 7;
    static constexpr int kFlashIntervalMs = 500;

    // The window icon in use.
    enum class FormIcon
    {
        Design,
        I1,
        I2
    };

    // The counter's parts: the broadcast's age when sent, plus the time since
    // it arrived when asked for (sums, not carried).
    struct Counter
    {
        int days = 0, hours = 0, minutes = 0, seconds = 0;
        bool operator==(const Counter&) const = default;
    };

    ~AlertWindow() override; // a loaded window frees its slot

    // The window is (re)loaded for a new broadcast in slot `index`: the
    // flashing starts again, the counter runs, the slot shows in the slot box.
    virtual void Load(int index);
    // Shows a broadcast, its counter starting from `counter`.
    virtual void Fill(const Broadcast& broadcast, const Counter& counter) = 0;

    // Tells assistive technology that this window is an alert with news: a
    // screen reader reads its title and what it says (priority, subject,
    // sender) at once. Called each time the window shows a broadcast.
    void announce();

    // Whether the window is loaded and not closed yet.
    bool isLoaded() const { return m_loaded; }
    // The slot this window occupies; -1 before its first load.
    int index() const { return m_slot; }
    int FlashTicks() const { return m_flashTicks; }
    FormIcon currentIcon() const { return m_icon; }
    // The link's tag (the more-information or web-page address).
    QString linkTag() const { return m_linkTag; }

    QLabel* NameBox() const { return m_NameBox; }
    QLabel* EmailBox() const { return m_EmailBox; }
    QLabel* lblDate() const { return m_lblDate; }
    QLabel* lblSubject() const { return m_lblSubject; }
    QLabel* lblPriority() const { return m_lblPriority; }
    QLabel* lblID() const { return m_lblID; }
    QLabel* lblBCastHLink() const { return m_lblBCastHLink; }
    NolTimeCountUp* NolTimeCountUp1() const { return m_NolTimeCountUp1; }

signals:
    // The window closed (its slot is free).
    void closed(int index);

protected:
    // The slot table of a window's kind.
    using SlotTable = std::array<QString, kAlertSlots> AlertSlotTables::*;

    AlertWindow(platform::Clock& clock, platform::Shell& shell, SlotTable slotTable,
                QWidget* parent, Qt::WindowFlags flags);

    // The header fields and the counter.
    void fillHeader(const Broadcast& broadcast, const Counter& counter);
    void setFormIcon(FormIcon icon);
    // The icon the flashing ends on.
    virtual FormIcon flashEndIcon() const = 0;
    // The window is closing: the kind stops what is its own.
    virtual void unloading() {}
    // The flashing timer (Timer1 of a text alert, Timer2 of a web-page alert).
    platform::Timer& flashTimer() const { return *m_flash; }

public:
    // Where a refused address is reported: the control's message boxes
    // (nullptr: the unowned ones).
    void setMessageBoxes(MessageBoxes* boxes) { m_messageBoxes = boxes; }

protected:
    // Opens a link or a mail address the server sent (guarded, reported).
    bool openServerLink(const QString& address);
    bool openServerMail(const QString& mailAddress);

    void closeEvent(QCloseEvent* event) override;

    platform::Clock& m_clock;
    // Made by the kind's constructor.
    QLabel* m_NameBox = nullptr;
    QLabel* m_EmailBox = nullptr;
    QLabel* m_lblDate = nullptr;
    QLabel* m_lblSubject = nullptr;
    QLabel* m_lblPriority = nullptr;
    QLabel* m_lblID = nullptr;
    QLabel* m_lblBCastHLink = nullptr;
    NolTimeCountUp* m_NolTimeCountUp1 = nullptr;
    QFrame* m_frameHide = nullptr;
    QLineEdit* m_slotBox = nullptr; // shows m_slot
    QString m_linkTag;

private:
    void onFlash();
    void freeSlot();

    platform::Shell& m_shell;
    MessageBoxes* m_messageBoxes = nullptr;
    SlotTable m_slotTable;
    std::unique_ptr<platform::Timer> m_flash;
    bool m_loaded = false;
    int m_slot = -1;
    int m_flashTicks = 0;
    FormIcon m_icon = FormIcon::Design;
};

} // namespace listerra
