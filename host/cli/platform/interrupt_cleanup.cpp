#include "platform/interrupt_cleanup.h"

#include "platform/native_path.h"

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

#if defined(_WIN32)
constexpr DWORD kControlCExit = 0xC000013Au; // STATUS_CONTROL_C_EXIT

BOOL WINAPI on_console_event(DWORD event) {
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT && event != CTRL_CLOSE_EVENT)
        return FALSE;
    remove_temporaries();
    restore_console();
    // The default handler's exit status differs between systems (Wine gives 0): end the run
    // with the status that says it was interrupted, without running exit handlers on a process
    // whose main thread may be inside the C library.
    TerminateProcess(GetCurrentProcess(), kControlCExit);
    return TRUE;
}
#else
// Default action "terminate" or "core", less SIGKILL and SIGSTOP, which cannot be caught, and
// SIGXFSZ, which is ignored. The real-time signals follow.
constexpr int kEnding[] = {
    SIGHUP,    SIGINT,  SIGQUIT, SIGILL,  SIGTRAP, SIGABRT, SIGBUS,    SIGFPE,  SIGUSR1,
    SIGSEGV,   SIGUSR2, SIGPIPE, SIGALRM, SIGTERM, SIGXCPU, SIGVTALRM, SIGPROF, SIGSYS,
#if defined(SIGSTKFLT)
    SIGSTKFLT,
#endif
#if defined(SIGPWR)
    SIGPWR,
#endif
#if defined(SIGIO)
    SIGIO,
#endif
};

struct sigaction previous[NSIG];

bool raised_by_fault(int sig, const siginfo_t *info) {
    const bool synchronous =
        sig == SIGSEGV || sig == SIGBUS || sig == SIGILL || sig == SIGFPE || sig == SIGTRAP;
    return synchronous && info != nullptr && info->si_code > 0;
}

void on_signal(int sig, siginfo_t *info, void *) {
    remove_temporaries();
    // What was there before (the default, or a sanitizer's report) now handles it. A fault
    // comes back by itself when the instruction runs again; anything else is sent again.
    sigaction(sig, &previous[sig], nullptr);
    if (!raised_by_fault(sig, info)) raise(sig);
}

void catch_signal(int sig) {
    struct sigaction old {};
    if (sig <= 0 || sig >= NSIG || sigaction(sig, nullptr, &old) != 0) return;
    if (old.sa_handler == SIG_IGN) return;
    previous[sig] = old;
    struct sigaction action {};
    action.sa_sigaction = on_signal;
    action.sa_flags = SA_SIGINFO;
    sigemptyset(&action.sa_mask);
    sigaction(sig, &action, nullptr);
}
#endif

} // namespace

void remove_temporaries() {
    for (std::atomic<const char *> &slot : temporaries) {
        const char *path = slot.exchange(nullptr);
        if (path == nullptr) continue;
#if defined(_WIN32)
        // No heap in a handler: the UTF-8 name is widened on the stack. The file was opened with
        // FILE_SHARE_DELETE, so it goes when its handle closes.
        wchar_t wide[32768];
        if (MultiByteToWideChar(CP_UTF8, 0, path, -1, wide, 32768) > 0) DeleteFileW(wide);
#else
        unlink(path);
#endif
    }
}

void install_interrupt_cleanup() {
    // Twice would take the first call's handler for the one to fall back on.
    static std::atomic<bool> installed{false};
    if (installed.exchange(true)) return;
#if defined(_WIN32)
    SetConsoleCtrlHandler(on_console_event, TRUE);
#else
    signal(SIGXFSZ, SIG_IGN);
    for (int sig : kEnding)
        catch_signal(sig);
    for (int sig = SIGRTMIN; sig <= SIGRTMAX; ++sig)
        catch_signal(sig);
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
