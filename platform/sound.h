#pragma once

#include <QString>

namespace platform {

// Plays short alert sounds. Playing never blocks and never fails towards the
// caller: without an audio output device, or when the file cannot be read,
// nothing plays.
class SoundPlayer
{
public:
    virtual ~SoundPlayer() = default;

    // True when the system has at least one audio output device.
    virtual bool hasOutputDevice() const = 0;

    // Starts playing a sound file and returns at once; a sound still playing
    // from an earlier call is replaced. A missing file plays nothing.
    virtual void playAsync(const QString& file) = 0;
};

} // namespace platform
