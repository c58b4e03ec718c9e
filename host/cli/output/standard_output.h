// Standard output checked as coreutils' close_stdout checks it: a report that could not be written
// (a full disk, /dev/full, a closed descriptor) fails the run instead of ending it with 0.
#pragma once

#include "failure.h"

namespace aptx_host {

// Before anything opens a file: a closed standard descriptor (0, 1, 2) is held by /dev/null
// opened for reading, so that no file this run opens takes its number, and a write to it still
// fails as it would on the closed one.
void hold_closed_standard_descriptors();

// Where the audio went to standard output and its failure was said already, the check at the end
// says nothing more.
void standard_output_failure_said();

// Flushes and closes standard output. False with `failure` filled ("write error: No space left on
// device") when anything written to it was lost, unless that was said already.
bool close_standard_output(Failure &failure);

} // namespace aptx_host
