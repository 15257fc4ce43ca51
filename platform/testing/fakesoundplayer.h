#pragma once

#include "../sound.h"

#include <QStringList>

namespace platform::testing {

// Records what the code under test asked to play. Like the real player it
// plays nothing without an output device; a file counts as played when asked
// for while a device exists (the fake does not look at the file).
class FakeSoundPlayer : public SoundPlayer
{
public:
    bool hasOutputDevice() const override { return m_hasDevice; }
    void playAsync(const QString& file) override
    {
        m_requests.append(file);
        if (m_hasDevice)
            m_played.append(file);
    }

    void setHasOutputDevice(bool hasDevice) { m_hasDevice = hasDevice; }
    // Every playAsync call, in order, device or not.
    QStringList requests() const { return m_requests; }
    // The calls that would have made a sound.
    QStringList played() const { return m_played; }
    void clear()
    {
        m_requests.clear();
        m_played.clear();
    }

private:
    bool m_hasDevice = true;
    QStringList m_requests;
    QStringList m_played;
};

} // namespace platform::testing
