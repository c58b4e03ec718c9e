// Temporary files that must not outlive the run: on every signal whose default action ends the
// process (on Windows, Ctrl-C, Ctrl-Break or the console closing) each registered one is
// removed, and the process then ends as the signal would have ended it (status 128 + N in a
// shell; on Windows STATUS_CONTROL_C_EXIT, 0xC000013A, as for any program stopped by Ctrl-C).
#pragma once

namespace aptx_host {

// Once, before the first temporary file. A signal ignored from the start stays ignored, as for a
// job started with nohup or in the background. SIGXFSZ is ignored, so that a file size limit
// fails the write and takes the normal path for write errors.
void install_interrupt_cleanup();

// Removes every registered temporary file now; safe in a signal handler and on any thread.
void remove_temporaries();

// `path` must stay valid until it is unregistered. -1 when every slot is taken (the file is then
// only removed by the normal paths).
int register_temporary(const char *path);
void unregister_temporary(int slot);

} // namespace aptx_host
