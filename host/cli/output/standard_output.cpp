#include "output/standard_output.h"

#include <errno.h>
#include <stdio.h>
#include <string.h>

#include <string>

#if !defined(_WIN32)
#include <fcntl.h>
#include <unistd.h>
#endif

namespace aptx_host {
namespace {

bool already_said = false;

} // namespace

void hold_closed_standard_descriptors() {
#if !defined(_WIN32)
    for (int fd = 0; fd <= 2; ++fd) {
        if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
        // The lowest free number is this one: every lower one is open by now.
        const int held = open("/dev/null", O_RDONLY);
        if (held != fd && held >= 0) close(held);
    }
#endif
}

void standard_output_failure_said() { already_said = true; }

bool close_standard_output(Failure &failure) {
    errno = 0;
    const bool had_error = ferror(stdout) != 0;
    const bool flushed = fflush(stdout) == 0;
    const int why = errno;
    // Closed, so that an error the descriptor gives only at close (NFS) is not lost either.
    const bool closed = fclose(stdout) == 0;
    const int close_why = errno;
    if (already_said || (!had_error && flushed && closed)) return true;
    const int code = why != 0 ? why : close_why;
    failure = {kExitOutput, "write error" + (code != 0 ? std::string(": ") + strerror(code) : "")};
    return false;
}

} // namespace aptx_host
