// Test helpers: a recorder that answers the vault's message boxes and keeps
// what they said, and one that counts the sounds a window asked for.
#pragma once

#include <QList>
#include <QPair>
#include <QPushButton>
#include <QString>
#include <QTest>
#include <QWidget>

#include "shared/VaultMessages.h"
#include "shared/VaultSounds.h"

class MessageRecorder {
public:
    explicit MessageRecorder(bool answer = true) {
        TVaultMessages::SetAnswerer([this, answer](TMessageKind kind, const QString& text) {
            messages.append({kind, text});
            return answer;
        });
    }
    ~MessageRecorder() { TVaultMessages::SetAnswerer(nullptr); }
    MessageRecorder(const MessageRecorder&) = delete;
    MessageRecorder& operator=(const MessageRecorder&) = delete;

    QList<QPair<TMessageKind, QString>> messages;
};

class SoundRecorder {
public:
    SoundRecorder() {
        m_connection = QObject::connect(&TVaultSounds::Instance(), &TVaultSounds::Played,
                                        [this](TVaultSounds::Sound s) { sounds.append(s); });
    }
    ~SoundRecorder() { QObject::disconnect(m_connection); }
    SoundRecorder(const SoundRecorder&) = delete;
    SoundRecorder& operator=(const SoundRecorder&) = delete;

    int count(TVaultSounds::Sound s) const { return static_cast<int>(sounds.count(s)); }
    QList<TVaultSounds::Sound> sounds;

private:
    QMetaObject::Connection m_connection;
};

// Clicks the child button with the given object name.
inline void clickButton(QWidget* window, const QString& name) {
    auto* button = window->findChild<QPushButton*>(name);
    QVERIFY2(button, qPrintable(name));
    QTest::mouseClick(button, Qt::LeftButton);
}

// Clicks the pad keys named by the characters, one after the other.
inline void clickKeys(QWidget* window, const QString& keys) {
    for (QChar key : keys) clickButton(window, QStringLiteral("PadKey") + key);
}
