#pragma once

#include <QString>

#include <optional>

namespace listerra {

struct Broadcast;

// What the broadcast arrival hands on to the rest of the control: the inbox
// row, the alert window, the pending queue of the tray icon, and the control
// properties and host window state it reads.
class BroadcastSink
{
public:
    virtual ~BroadcastSink() = default;

    // Appends the broadcast to the inbox as an unread row.
    virtual void AddBCastToGrid(const Broadcast& broadcast) = 0;
    // Opens the broadcast's alert window.
    virtual void DisplayBCast(const Broadcast& broadcast, bool withIncrementToTime) = 0;
    // Keeps the broadcast for the tray icon until the user clicks it.
    virtual void QueuePendingMessage(const Broadcast& broadcast) = 0;

    // Whether the host window is visible; nullopt when that cannot be told
    // (no host window).
    virtual std::optional<bool> hostVisible() const = 0;

    // The control's AppPath and SoundFile properties.
    virtual QString appPath() const = 0;
    virtual QString soundFile() const = 0;
    virtual void setSoundFile(const QString& file) = 0;
};

} // namespace listerra
