#include "messages.h"

#include <stdio.h>

namespace aptx_host {

void complain(const std::string &message) { fprintf(stderr, "aptx-decode: %s\n", message.c_str()); }

int report(const Failure &failure) {
    complain(failure.message);
    return failure.exit_code;
}

std::string count_of(uint64_t n, const char *singular, const char *plural) {
    return std::to_string(n) + " " + (n == 1 ? singular : plural);
}

} // namespace aptx_host
