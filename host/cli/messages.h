// How aptx-decode speaks to the user on standard error.
#pragma once

#include <stdint.h>

#include <string>

#include "failure.h"

namespace aptx_host {

// "aptx-decode: " and the message, on standard error, its control characters escaped (see
// shown_line).
void complain(const std::string &message);

// Says the failure and returns its exit code.
int report(const Failure &failure);

// "1 payload", "2 payloads".
std::string count_of(uint64_t n, const char *singular, const char *plural);

} // namespace aptx_host
