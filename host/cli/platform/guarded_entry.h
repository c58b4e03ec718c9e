// The tool's entry, run so that nothing ends the process without its one line and its exit
// code: a failure to get memory or a thread, anywhere and on any thread, exits 5 with the
// temporary files removed.
#pragma once

#include <exception>
#include <string>
#include <vector>

namespace aptx_host {

using Entry = int (*)(const std::vector<std::string> &arguments);

// The arguments in UTF-8 (see command_line_arguments), the console prepared, the interrupt
// cleanup installed; then `entry`, with whatever it throws turned into a message and exit 5.
int run_guarded(int argc, char **argv, Entry entry);

// The message and exit code for what was thrown; for the handler of last resort as well.
int report_exception(const std::exception_ptr &thrown);

} // namespace aptx_host
