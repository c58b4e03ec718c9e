#include "interrupt_cleanup.h"

#include <atomic>

#if defined(_WIN32)
#include <windows.h>
#else
#include <signal.h>
#include <unistd.h>
#endif

namespace aptx_host {
namespace {

// A capture can have a few streams open at once; more than this is not worth a heap in a
// signal handler.
constexpr int kSlots = 64;
std::atomic<const char *> temporaries[kSlots];
static_assert(std::atomic<const char *>::is_always_lock_free, "used from a signal handler");

void remove_temporaries() {
    for (std::atomic<const char *> &slot : temporaries) {
        const char *path = slot.exchange(nullptr);
#if defined(_WIN32)
        if (path != nullptr) DeleteFileA(path); // opened with FILE_SHARE_DELETE: goes on close
#else
        if (path != nullptr) unlink(path);
#endif
    }
}

#if defined(_WIN32)
BOOL WINAPI on_console_event(DWORD event) {
    if (event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT || event == CTRL_CLOSE_EVENT)
        remove_temporaries();
    return FALSE; // and let the default handler end the process
}
#else
void on_signal(int sig) {
    remove_temporaries();
    signal(sig, SIG_DFL);
    raise(sig);
}
#endif

} // namespace

void install_interrupt_cleanup() {
#if defined(_WIN32)
    SetConsoleCtrlHandler(on_console_event, TRUE);
#else
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
        struct sigaction old {};
        if (sigaction(sig, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) continue;
        struct sigaction action {};
        action.sa_handler = on_signal;
        sigemptyset(&action.sa_mask);
        sigaction(sig, &action, nullptr);
    }
#endif
}

int register_temporary(const char *path) {
    for (int i = 0; i < kSlots; ++i) {
        const char *expected = nullptr;
        if (temporaries[i].compare_exchange_strong(expected, path)) return i;
    }
    return -1;
}

void unregister_temporary(int slot) {
    if (slot >= 0 && slot < kSlots) temporaries[slot].store(nullptr);
}

} // namespace aptx_host
