#pragma once

#include "sound.h"

#include <memory>

class QSoundEffect;

namespace platform {

// SoundPlayer on Qt Multimedia (QSoundEffect, WAV files).
class QtSoundPlayer : public SoundPlayer
{
public:
    QtSoundPlayer();
    ~QtSoundPlayer() override;

    bool hasOutputDevice() const override;
    void playAsync(const QString& file) override;

    // The file of the sound started last, empty when none was started.
    QString playing() const { return m_playing; }

private:
    std::unique_ptr<QSoundEffect> m_effect;
    QString m_playing;
};

} // namespace platform
