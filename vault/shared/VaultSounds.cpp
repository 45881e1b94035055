// Sound effects are made on first use, so that a program without audio never
// opens the audio back end.
#include "shared/VaultSounds.h"

#include <QApplication>
#include <QAudioDevice>
#include <QMediaDevices>
#include <QSoundEffect>

TVaultSounds& TVaultSounds::Instance() {
    static TVaultSounds* instance = new TVaultSounds;  // lives for the whole run
    return *instance;
}

bool TVaultSounds::HaveAudio() {
    // m_haveAudio caches the answer: -1 means not yet checked, then 0 or 1, so the platform and
    // output device are examined only once.
    if (m_haveAudio < 0) {
        const bool offscreen = QGuiApplication::platformName() == QLatin1String("offscreen") ||
                               QGuiApplication::platformName() == QLatin1String("minimal");
        // Offscreen and minimal platforms count as silent even when a default output exists.
        m_haveAudio = (!offscreen && !QMediaDevices::defaultAudioOutput().isNull()) ? 1 : 0;
    }
    return m_haveAudio == 1;
}

QSoundEffect* TVaultSounds::Effect(Sound sound) {
    // slot refers to the member pointer itself, so the assignment below fills m_click or
    // m_warning; Beep would select the warning slot.
    QSoundEffect*& slot = sound == Sound::KeyClick ? m_click : m_warning;
    if (!slot) {
        slot = new QSoundEffect(this);
        slot->setSource(QUrl(sound == Sound::KeyClick ? QStringLiteral("qrc:/sounds/keyclick.wav")
                                                      : QStringLiteral("qrc:/sounds/warning.wav")));
        slot->setVolume(0.6f);
    }
    return slot;
}

void TVaultSounds::Play(Sound sound) {
    // Emitted before the audible check, so muted requests are still announced.
    emit Played(sound);
    if (!m_audible) return;
    // The beep bypasses HaveAudio and the sound effects.
    if (sound == Sound::Beep) {
        QApplication::beep();
        return;
    }
    if (HaveAudio()) Effect(sound)->play();
}
