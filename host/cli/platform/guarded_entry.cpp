#include "platform/guarded_entry.h"

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>

#include <exception>
#include <new>
#include <stdexcept>
#include <system_error>

#if defined(_WIN32)
#include <io.h>
#else
#include <unistd.h>
#endif

#include "failure.h"
#include "platform/interrupt_cleanup.h"
#include "platform/native_path.h"

namespace aptx_host {
namespace {

bool short_of_resources(const std::system_error &e) {
    const std::error_code code = e.code();
    return code == std::errc::resource_unavailable_try_again ||
           code == std::errc::not_enough_memory || code == std::errc::too_many_files_open;
}

// Without the heap: the message may be about having none.
void say(const char *text, const char *more = "") {
    fputs("aptx-decode: ", stderr);
    fputs(text, stderr);
    fputs(more, stderr);
    fputc('\n', stderr);
    fflush(stderr);
}

// Uncaught on another thread, or thrown where unwinding cannot pass: clean up and end at once,
// without the exit handlers of a process in an unknown state.
[[noreturn]] void on_terminate() {
    remove_temporaries();
    const int code = report_exception(std::current_exception());
    _exit(code);
}

} // namespace

int report_exception(const std::exception_ptr &thrown) {
    try {
        if (thrown) std::rethrow_exception(thrown);
        // Terminating with nothing thrown: here only when there was no memory left even for
        // the exception that says so.
        say("out of memory");
    } catch (const std::bad_alloc &) {
        say("out of memory");
    } catch (const std::length_error &) {
        say("out of memory");
    } catch (const std::system_error &e) {
        if (short_of_resources(e))
            say("out of memory: the system has no resources for a thread or a lock");
        else
            say("system error: ", e.what());
    } catch (const std::exception &e) {
        say(e.what());
    } catch (...) {
        say("ended by an unexpected failure");
    }
    return kExitRefused;
}

int run_guarded(int argc, char **argv, Entry entry) {
    std::set_terminate(on_terminate);
    try {
        prepare_console();
        install_interrupt_cleanup();
        return entry(command_line_arguments(argc, argv));
    } catch (...) {
        // Unwound: every output's destructor has already removed its temporary file.
        remove_temporaries();
        return report_exception(std::current_exception());
    }
}

} // namespace aptx_host
