#include "broadcastarrival.h"

#include "broadcastsink.h"
#include "broadcaststore.h"
#include "receiver/broadcast.h"

#include "components/receiverprotocol/messages.h"
#include "platform/clock.h"
#include "platform/settingsstore.h"
#include "platform/sound.h"
#include "receiver/session/settingsnames.h"

#include <exception>

namespace listerra {

const QString BroadcastArrival::kFilterLevelKey = settingsnames::kBCastFilterLevel;
const QString BroadcastArrival::kAppPathKey = settingsnames::kAppPath;
const QString BroadcastArrival::kSoundFileName = QStringLiteral("NewsAlert.wav");

namespace {

const QString& kSettingsSection = settingsnames::kSettings;

// Runs one step of the arrival; a failure ends that step only.
template <typename Step>
QString runStep(Step&& step)
{
    try {
        step();
        return {};
    } catch (const std::exception& e) {
        return QString::fromLocal8Bit(e.what());
    } catch (...) {
        return QStringLiteral("unknown failure");
    }
}

} // namespace

BroadcastArrival::BroadcastArrival(platform::SettingsStore& settings, platform::Clock& clock,
                                   platform::SoundPlayer& sound, BroadcastSink& sink,
                                   QObject* parent)
    : QObject(parent), m_settings(settings), m_clock(clock), m_sound(sound), m_sink(sink)
{
}

BroadcastArrival::~BroadcastArrival()
{
    flush();
}

void BroadcastArrival::keep(const QString& id, const QString& record)
{
    if (m_holding && m_clock.elapsedMs() - m_holdingSinceMs >= kMaxBatchMs)
        flush();
    if (!m_holding) {
        m_holding = true;
        m_holdingSinceMs = m_clock.elapsedMs();
        // After the present event and the next turn of the event loop, which
        // shows (exposes) the alert windows this event opened: the user sees
        // the alert without waiting for the disk.
        QMetaObject::invokeMethod(
            this,
            [this] {
                QMetaObject::invokeMethod(
                    this, [this] { flush(); }, Qt::QueuedConnection);
            },
            Qt::QueuedConnection);
    }
    m_unwritten.append(record);
    if (m_unwritten.size() > BroadcastStore::kMaxRecords)
        m_unwritten.removeFirst();
    m_unwrittenLastId = id;
}

bool BroadcastArrival::flush()
{
    if (!m_holding)
        return true;
    m_holding = false;
    QStringList newestFirst;
    newestFirst.reserve(m_unwritten.size());
    for (auto it = m_unwritten.crbegin(); it != m_unwritten.crend(); ++it)
        newestFirst.append(*it);
    m_unwritten.clear();

    BroadcastStore store(m_settings);
    if (store.storeNewest(newestFirst, m_unwrittenLastId))
        return true;
    QString reason = store.lastError();
    if (reason.isEmpty())
        reason = QStringLiteral("The broadcasts could not be stored.");
    fail(QStringLiteral("store"), reason);
    return false;
}

bool BroadcastArrival::PassesFilter(const QString& priority, const QString& level)
{
    if (priority == QLatin1String("MEDIUM"))
        return level == QLatin1String("0") || level == QLatin1String("1");
    if (priority == QLatin1String("LOW"))
        return level == QLatin1String("0");
    return true;
}

void BroadcastArrival::fail(const QString& step, const QString& reason)
{
    m_lastError = step + QLatin1String(": ") + reason;
    emit failed(step, reason);
}

QString BroadcastArrival::readSetting(const QString& key, const QString& defaultValue)
{
    return m_settings.read(BroadcastStore::kApp, kSettingsSection, key, defaultValue);
}

void BroadcastArrival::ReceiveBCast(const receiverprotocol::Broadcast& message)
{
    ReceiveBCast(Broadcast::fromMessage(message, m_clock.now()));
}

void BroadcastArrival::ReceiveBCast(const QString& line)
{
    ReceiveBCast(Broadcast::fromLine(line, m_clock.now()));
}

void BroadcastArrival::ReceiveBCast(const Broadcast& broadcast)
{
    m_lastError.clear();

    if (!PassesFilter(broadcast.priority, readSetting(kFilterLevelKey, QStringLiteral("0"))))
        return;

    // Every arrival gets its inbox row, a repeated one too.
    if (const QString e = runStep([&] { m_sink.AddBCastToGrid(broadcast); }); !e.isEmpty())
        fail(QStringLiteral("inbox"), e);

    // Only a broadcast newer than the newest one stored goes on.
    const QString lastId = m_holding ? m_unwrittenLastId : BroadcastStore(m_settings).lastId();
    if (receiverprotocol::leadingNumber64(lastId) >=
        receiverprotocol::leadingNumber64(broadcast.id))
        return;

    // The new last ID and the record in front of the list, written with the
    // others of this event.
    keep(broadcast.id, broadcast.record());

    // The alert sound, when the host installed one.
    if (!readSetting(kAppPathKey, QString()).isEmpty()) {
        const QString e = runStep([&] {
            m_sink.setSoundFile(m_sink.appPath() + kSoundFileName);
            m_sound.playAsync(m_sink.soundFile());
        });
        if (!e.isEmpty())
            fail(QStringLiteral("sound"), e);
    }

    // Pop up at once, or wait for the user behind the tray icon. A host
    // window whose visibility cannot be read counts as visible.
    bool popUp = broadcast.priority.startsWith(QLatin1Char('H'));
    if (!popUp) {
        std::optional<bool> visible;
        runStep([&] { visible = m_sink.hostVisible(); });
        popUp = !visible.has_value() || *visible;
    }
    const QString e = runStep([&] {
        if (popUp)
            m_sink.DisplayBCast(broadcast, false);
        else
            m_sink.QueuePendingMessage(broadcast);
    });
    if (!e.isEmpty())
        fail(QStringLiteral("alert"), e);
}

} // namespace listerra
