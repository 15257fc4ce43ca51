#pragma once

#include <QObject>
#include <QString>

namespace platform {
class Clock;
class SettingsStore;
class SoundPlayer;
} // namespace platform

namespace receiverprotocol {
struct Broadcast;
}

namespace listerra {

class BroadcastSink;
struct Broadcast;

// The handling of one "NOL_BCAST" line from the server (ReceiveBCast):
//
//  - parse: the line becomes one Broadcast (broadcast.h) with the local
//    arrival time; the body's Chr(6) become CR LF; fields the line does not
//    carry are empty;
//  - filter: the priority filter (see below) may end the handling;
//  - inbox: AddBCastToGrid (even for a broadcast that is not stored);
//  - last ID: an ID not greater than "BCastLastID" ends the handling;
//  - remember: "BCastLastID" becomes the ID;
//  - store: its record (Broadcast::record) is stored (the 100 newest are
//    kept);
//  - sound: with the setting "AppPath" not empty, SoundFile = AppPath +
//    "NewsAlert.wav", played asynchronously;
//  - show: for an "H..." priority, or a host window that is visible or cannot
//    be asked, DisplayBCast(broadcast, false); otherwise
//    QueuePendingMessage(broadcast).
//
// Durability: the remember and store steps of the broadcasts handled in one
// event (a socket read of many lines) are written together one turn of the
// event loop after that event (so the alert windows it opened are shown
// first), or on flush(): the last ID, the list with the
// new records in front and the count, as one batch of the settings store,
// that is one atomic file replace. A crash leaves the last ID and the list
// both as before that event or both as after it: never a mix, a shorter list
// or a damaged record. Until then the settings store still shows the list as
// it was. During a long burst in one event the broadcasts are written at
// least once a second (kMaxBatchMs); destroying the handler writes what it
// holds.
//
// Every step runs with failures ignored: a store that cannot be written still
// lets the broadcast show. A failure is kept in lastError() and announced by
// failed(); a failed commit is reported when it happens.
//
// Priority filter: "MEDIUM" goes on only when the filter level is "0" or "1",
// "LOW" only when it is "0"; every other priority always goes on. The level is
// the setting "BCastFilterLevel" of section "Settings" ("0", every broadcast
// passes, when absent). A filtered broadcast ends there: nothing is shown,
// stored or sounded.
class BroadcastArrival : public QObject
{
    Q_OBJECT
public:
    static const QString kFilterLevelKey; // "BCastFilterLevel"
    static const QString kAppPathKey;     // "AppPath"
    static const QString kSoundFileName;  // "NewsAlert.wav"
    // The longest stored broadcasts wait for their write during one event.
    static constexpr qint64 kMaxBatchMs = 1000;

    BroadcastArrival(platform::SettingsStore& settings, platform::Clock& clock,
                     platform::SoundPlayer& sound, BroadcastSink& sink, QObject* parent = nullptr);
    ~BroadcastArrival() override;

    // Handles one broadcast line, without its line end: parses it once and
    // goes on with the Broadcast.
    void ReceiveBCast(const receiverprotocol::Broadcast& message);
    // The same for a line (tests) or a Broadcast already made.
    void ReceiveBCast(const QString& line);
    void ReceiveBCast(const Broadcast& broadcast);

    // Writes the broadcasts stored since the last write (normally done at the
    // end of the event). False, with failed("store", ...), when they could not
    // be written; true when there was nothing to write.
    bool flush();
    // Whether stored broadcasts wait for their write.
    bool hasPendingCommit() const { return m_holding; }

    // Whether a broadcast of this priority passes the filter level.
    static bool PassesFilter(const QString& priority, const QString& level);

    // The last failure of a ReceiveBCast or of its commit, empty when the
    // last ReceiveBCast had none.
    QString lastError() const { return m_lastError; }

signals:
    // A step failed (the handling went on). step names it: "store", "sound",
    // "alert", "inbox", "settings".
    void failed(const QString& step, const QString& reason);

private:
    void fail(const QString& step, const QString& reason);
    QString readSetting(const QString& key, const QString& defaultValue);
    void keep(const QString& id, const QString& record);

    platform::SettingsStore& m_settings;
    platform::Clock& m_clock;
    platform::SoundPlayer& m_sound;
    BroadcastSink& m_sink;
    QString m_lastError;
    // Broadcasts stored but not yet written, oldest first (at most 100: older
    // ones would drop out of the list anyway), and the newest one's ID.
    bool m_holding = false;
    qint64 m_holdingSinceMs = 0;
    QStringList m_unwritten;
    QString m_unwrittenLastId;
};

} // namespace listerra
