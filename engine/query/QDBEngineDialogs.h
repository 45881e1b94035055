// The engine's two small windows — the password prompt and the wait window —
// reached through a provider that the application installs. The engine links
// no user-interface library: without a provider it answers as a silent
// caller would (the prompt is cancelled, the wait window never shows and is
// never aborted). Query layer; calls nothing else.
#pragma once

#include <chrono>
#include <memory>
#include <string>

namespace qdb {

// A wait window as the application draws it.
class IQDBWaitWindow {
public:
    virtual ~IQDBWaitWindow() = default;
    virtual void Show(const std::string& message, int percent) = 0;
    virtual void SetMessage(const std::string& message) = 0;
    virtual void SetProgress(int percent) = 0;
    virtual void Hide() = 0;
    // "Abort" was pressed since the window was shown.
    virtual bool AbortRequested() = 0;
};

class IQDBDialogProvider {
public:
    virtual ~IQDBDialogProvider() = default;
    // The "Database authentication" prompt for a database: true with the
    // typed password when closed with OK, false when cancelled.
    virtual bool AskPassword(const std::string& databaseName, std::string& password) = 0;
    // A new, hidden wait window; nullptr when the application has none.
    virtual std::unique_ptr<IQDBWaitWindow> CreateWaitWindow() = 0;
};

// Installs the application's provider (nullptr restores the silent one). The
// provider must outlive its installation.
void SetDialogProvider(IQDBDialogProvider* provider);
IQDBDialogProvider& DialogProvider();

// The wait window's rules around the application's window: started with a
// message, it is shown only when the operation has not finished and is at
// 50 % or less once half a second has passed, so that quick operations never
// flash a window. The caller reports progress and polls Aborted().
class TQDBWaitController {
public:
    static constexpr std::chrono::milliseconds kShowDelay{500};

    explicit TQDBWaitController(IQDBDialogProvider& provider = DialogProvider());
    ~TQDBWaitController();
    TQDBWaitController(const TQDBWaitController&) = delete;
    TQDBWaitController& operator=(const TQDBWaitController&) = delete;

    void Start(const std::string& message);
    // Progress 0..100; shows the window when the delay has passed and the
    // operation is at 50 % or less.
    void Progress(int percent);
    // The delay's timer as the caller's clock sees it (for callers that poll
    // with their own time source).
    void TimerElapsed();
    bool Aborted();
    void Finish();
    bool Shown() const { return m_shown; }

private:
    IQDBDialogProvider& m_provider;
    std::unique_ptr<IQDBWaitWindow> m_window;
    std::string m_message;
    int m_percent = 0;
    bool m_started = false;
    bool m_shown = false;
    bool m_finished = false;
    bool m_timerDone = false;
    std::chrono::steady_clock::time_point m_start;
};

}  // namespace qdb
