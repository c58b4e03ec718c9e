// Where a capture came from: a file of its own, or a member of an archive or a compressed file.
// That names it in messages and in the JSON, and names and places its outputs.
#pragma once

#include <stdint.h>

#include <optional>
#include <set>
#include <string>

#include "failure.h"
#include "options.h"
#include "output/file_identity.h"

namespace aptx_host {

class InputSource;

struct CaptureOrigin {
    std::string name;                  // in messages: "call.btsnoop", "report.zip: logs/x.log"
    std::string file;                  // the input as given ("-" for standard input)
    std::optional<std::string> member; // its path inside, as stored
    std::string title;                 // in a picture's title
    std::string dir, stem;             // of each stream's outputs (stream_output_path)
    std::optional<FileId> identity;    // the input's, never written over
    std::string damage; // why its bytes end early, where they do: a note of its report
};

// Where one of the capture's streams has its output: dir + stem + "-2-aptxhd-48000.wav" for
// stream 2, `codec` "aptxhd" (aptx_file_part), at 48 kHz, `extension` ".wav".
std::string stream_output_path(const CaptureOrigin &origin, int stream, const std::string &codec,
                               int32_t rate, const char *extension);

// "aptx" or "aptxhd": how an aptX stream's output names its codec.
inline const char *aptx_file_part(bool hd) { return hd ? "aptxhd" : "aptx"; }

// For a capture, -o names a folder that must be there.
bool check_output_folder(const Options &options, Failure &failure);

// A capture read from `input` itself.
CaptureOrigin origin_of_input(const Options &options, const InputSource &input);

// A capture inside `input`: `member` as the archive stores it; `whole_file` where `input` is
// a compressed file whose one member it is. `used` holds the stems given out so far.
CaptureOrigin origin_of_member(const Options &options, const InputSource &input,
                               const std::string &member, bool whole_file,
                               std::set<std::string> &used);

// The part of an output's name that stands for a member: its last path part without the
// extension, any byte that a file name cannot hold on Linux or Windows as '_', at most
// kMaxMemberStem bytes (at a character's boundary), and "member" where nothing is left. Never
// a path: no folder of the archive is made or climbed out of. Pure.
std::string member_stem(const std::string &member);
inline constexpr size_t kMaxMemberStem = 100;

} // namespace aptx_host
