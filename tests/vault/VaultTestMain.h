// The vault tests' runner: every QTest class registers itself under its
// name, and the binary runs the class named by its first argument (all of
// them without one). Each run gets private XDG folders so that nothing
// touches the user's own settings, autostart entries or runtime socket.
#pragma once

#include <QObject>
#include <QString>
#include <functional>

using TestFactory = std::function<QObject*()>;

void RegisterVaultTest(const char* name, TestFactory factory);

template <typename T>
struct VaultTestRegistration {
    explicit VaultTestRegistration(const char* name) {
        RegisterVaultTest(name, [] { return new T; });
    }
};

// The private folder made for this run (holds the XDG folders).
QString VaultTestRoot();
