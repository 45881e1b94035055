// The vault's sounds: the pad's key click and warning, generated at build
// time into the resources, and the plain beep of a refused key. They play
// through the default audio output when there is one and are silent
// otherwise; every request is announced with Played, whether audible or not,
// so that a window's behaviour can be observed without speakers. Vault
// layer; calls Qt only.
#pragma once

#include <QObject>

class QSoundEffect;

class TVaultSounds : public QObject {
    Q_OBJECT

public:
    enum class Sound { KeyClick, Warning, Beep };
    Q_ENUM(Sound)

    static TVaultSounds& Instance();

    void Play(Sound sound);
    // Without audio every sound is silent; the switch is on by default and
    // may be turned off (for example for unattended runs).
    void SetAudible(bool audible) { m_audible = audible; }

signals:
    void Played(TVaultSounds::Sound sound);

private:
    TVaultSounds() = default;
    QSoundEffect* Effect(Sound sound);
    bool HaveAudio();

    QSoundEffect* m_click = nullptr;
    QSoundEffect* m_warning = nullptr;
    bool m_audible = true;
    int m_haveAudio = -1;  // unknown until the first sound
};
