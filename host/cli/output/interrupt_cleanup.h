// Temporary files that must not outlive an interrupted run: on SIGINT, SIGTERM or SIGHUP (on
// Windows, Ctrl-C, Ctrl-Break or the console closing) each registered one is removed, and the
// process then ends as the signal would have ended it (status 130 for Ctrl-C in a shell).
#pragma once

namespace aptx_host {

// Once, before the first temporary file. A signal ignored from the start stays ignored, as
// for a job started in the background.
void install_interrupt_cleanup();

// `path` must stay valid until it is unregistered. -1 when every slot is taken (the file is then
// only removed by the normal paths).
int register_temporary(const char *path);
void unregister_temporary(int slot);

} // namespace aptx_host
