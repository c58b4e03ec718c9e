#include "messages.h"

#include <stdio.h>

#include "text/shown_text.h"

namespace aptx_host {

// A message may carry names from the input (a member's, a device's): their controls are escaped,
// so that a message stays one line of text.
void complain(const std::string &message) {
    fprintf(stderr, "aptx-decode: %s\n", shown_line(message).c_str());
}

int report(const Failure &failure) {
    complain(failure.message);
    return failure.exit_code;
}

std::string count_of(uint64_t n, const char *singular, const char *plural) {
    return std::to_string(n) + " " + (n == 1 ? singular : plural);
}

} // namespace aptx_host
