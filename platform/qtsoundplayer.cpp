#include "qtsoundplayer.h"

#include <QAudioDevice>
#include <QFileInfo>
#include <QMediaDevices>
#include <QSoundEffect>
#include <QUrl>

namespace platform {

QtSoundPlayer::QtSoundPlayer() = default;
QtSoundPlayer::~QtSoundPlayer() = default;

bool QtSoundPlayer::hasOutputDevice() const
{
    return !QMediaDevices::audioOutputs().isEmpty();
}

void QtSoundPlayer::playAsync(const QString& file)
{
    if (file.isEmpty())
        return;
    const QFileInfo info(file);
    if (!info.isFile() || !info.isReadable() || !hasOutputDevice())
        return;

    // One effect at a time: a new sound replaces the one still playing. The
    // effect loads the file in the background and starts once it is loaded.
    m_effect = std::make_unique<QSoundEffect>(QMediaDevices::defaultAudioOutput());
    m_effect->setSource(QUrl::fromLocalFile(info.absoluteFilePath()));
    m_effect->play();
    m_playing = file;
}

} // namespace platform
