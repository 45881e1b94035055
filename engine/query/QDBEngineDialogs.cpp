// The silent dialog provider and the wait window's show rule.
#include "query/QDBEngineDialogs.h"

#include <algorithm>
#include <atomic>

namespace qdb {

namespace {

// Fallback provider used while no application provider is installed: every password prompt counts
// as cancelled and no wait window exists, so a controller built on it never shows a window or
// reports an abort.
class TQDBSilentDialogs : public IQDBDialogProvider {
public:
    bool AskPassword(const std::string&, std::string&) override { return false; }
    std::unique_ptr<IQDBWaitWindow> CreateWaitWindow() override { return nullptr; }
};

TQDBSilentDialogs g_silent;
// Null stands for "no provider installed"; the atomic lets SetDialogProvider and DialogProvider
// run on different threads without a data race.
std::atomic<IQDBDialogProvider*> g_provider{nullptr};

}  // namespace

void SetDialogProvider(IQDBDialogProvider* provider) { g_provider.store(provider); }

IQDBDialogProvider& DialogProvider() {
    IQDBDialogProvider* p = g_provider.load();
    return p ? *p : g_silent;
}

TQDBWaitController::TQDBWaitController(IQDBDialogProvider& provider) : m_provider(provider) {}

TQDBWaitController::~TQDBWaitController() { Finish(); }

// Resets every flag, so one controller can run several operations in turn; the window is created
// only on the first Start and reused afterwards.
void TQDBWaitController::Start(const std::string& message) {
    m_message = message;
    m_percent = 0;
    m_started = true;
    m_shown = false;
    m_finished = false;
    m_timerDone = false;
    m_start = std::chrono::steady_clock::now();
    if (!m_window) m_window = m_provider.CreateWaitWindow();
}

void TQDBWaitController::Progress(int percent) {
    m_percent = std::clamp(percent, 0, 100);
    if (m_shown && m_window) m_window->SetProgress(m_percent);
    // No separate timer runs: the delay is checked only when progress is reported, and once the
    // timer is done this check is skipped.
    if (!m_timerDone && std::chrono::steady_clock::now() - m_start >= kShowDelay) TimerElapsed();
}

void TQDBWaitController::TimerElapsed() {
    // Acts at most once per Start and does nothing before Start. For example, Progress(60) at 600
    // ms ends here with the timer marked done, so the window never appears for that operation.
    if (!m_started || m_timerDone) return;
    m_timerDone = true;
    // An operation already past half-way never shows the window.
    if (m_finished || m_percent > 50 || !m_window) return;
    m_window->Show(m_message, m_percent);
    m_shown = true;
}

// An abort is reported only while the window is shown, so an operation without a window is never
// aborted.
bool TQDBWaitController::Aborted() { return m_shown && m_window && m_window->AbortRequested(); }

void TQDBWaitController::Finish() {
    // Finish runs only once; the destructor calls it too, so a window that is still shown gets
    // hidden.
    if (m_finished) return;
    m_finished = true;
    if (m_shown && m_window) m_window->Hide();
    m_shown = false;
}

}  // namespace qdb
