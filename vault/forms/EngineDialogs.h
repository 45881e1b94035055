// The engine's dialog provider as the vault draws it: the password prompt
// and the wait window as Qt windows. Installed into the engine at start and
// removed at exit. Vault layer; calls the query layer's dialog interface.
#pragma once

#include "query/QDBEngineDialogs.h"

class TEngineDialogs : public qdb::IQDBDialogProvider {
public:
    TEngineDialogs();
    ~TEngineDialogs() override;
    TEngineDialogs(const TEngineDialogs&) = delete;
    TEngineDialogs& operator=(const TEngineDialogs&) = delete;

    bool AskPassword(const std::string& databaseName, std::string& password) override;
    std::unique_ptr<qdb::IQDBWaitWindow> CreateWaitWindow() override;
};
