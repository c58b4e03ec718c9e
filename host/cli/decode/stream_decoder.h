// One stream decoded from its capability to its output: the plug-in, the session, the PCM
// output and the optional picture, owned together. The raw file, each capture stream and the
// demo feed it payloads; it alone decides how a stream ends: kept or discarded, with which
// warning, and whether it failed.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "decode/decode_session.h"
#include "decode/loaded_plugin.h"
#include "failure.h"
#include "output/file_identity.h"
#include "output/pcm_writer.h"
#include "plot/stream_picture.h"
#include "stream_format.h"

namespace aptx_host {

struct OutputSpec {
    // The output's path, "-" for standard output, once the plug-in has named the rate.
    std::function<std::string(int32_t rate)> path;
    std::optional<FileId> input; // never written over
    bool raw = false;            // headerless PCM instead of WAV
    // The picture to gather, for the rate; null or returning null for none.
    std::function<std::unique_ptr<StreamPicture>(int32_t rate)> picture;
    // Sees every block of delivered audio after the output has it.
    std::function<void(const int16_t *, size_t, uint64_t tag)> tap;
};

struct StreamSpec {
    std::string plugin; // path; empty for the one beside the program
    // The capability the stream came with, handed to the plug-in as it is. Empty for a stream
    // that has none, found by its content: the plug-in is then given one made from `format`.
    std::vector<uint8_t> capability;
    std::string name;         // the stream in messages: "call.aptx", "call.btsnoop: stream 2"
    std::string variant_hint; // where no audio decodes: what to try instead; may be empty
    StreamFormat format;      // as decided where the stream was found; the capability's own
};

// How one stream ended. `failure.exit_code` is kExitOk when it did not fail.
struct DecodeResult {
    Failure failure;
    bool output_kept = false; // the output holds what decoded (also when it failed for too little)
    SessionStats stats;
    int32_t rate = 0;
    std::string path;
    std::string warning;         // every way samples went missing, or empty
    uint64_t silence_frames = 0; // put in the output for gaps, beside the audio decoded

    double silence_seconds() const { return rate > 0 ? double(silence_frames) / rate : 0; }
};

class StreamDecoder {
  public:
    StreamDecoder() = default;
    StreamDecoder(const StreamDecoder &) = delete;
    StreamDecoder &operator=(const StreamDecoder &) = delete;

    // Loads the plug-in, opens the stream and its output. False with `failure` filled; the
    // plug-in's answer is in status() either way.
    bool open(const StreamSpec &stream, const OutputSpec &output, Failure &failure);
    // One payload with its tag. False once the output has failed: the caller stops feeding.
    bool decode(const uint8_t *payload, size_t size, uint64_t tag);
    // A fresh decoder from here on, into the same output: the sender restarted its encoder (at a
    // Start after a Suspend), and the old decoder's state would spoil the audio after it. False
    // where the plug-in does not open the stream again; the stream then ends there.
    bool restart();
    // `frames` of silence in the output, as if decoded: the picture and the tap see it too, so
    // that a gap shows where audio is missing. Its tags count microseconds from `tag_us`, as a
    // capture's tags do, each block of it tagged with the time it stands for. False once the
    // output has failed.
    bool silence(uint64_t frames, uint64_t tag_us);
    // Ends the stream; `input_failure`, when set, is why the input stopped short. Where it never
    // opened its output, nothing decoded: the result holds only the rate the plug-in named.
    DecodeResult finish(const Failure *input_failure = nullptr);
    // The picture beside the audio, when one was gathered and any audio decoded.
    bool write_picture(const std::string &path, const PlotTitle &title, Failure &failure);

    int32_t status() const { return status_; }
    // Once the plug-in has opened the stream, also when the output could not be.
    int32_t rate() const { return rate_; }
    const std::string &path() const { return path_; }
    // What the plug-in was given: the stream's own capability, or the one made for it.
    const std::vector<uint8_t> &capability() const { return capability_; }
    uint64_t last_lost() const { return session_ != nullptr ? session_->last_lost() : 0; }
    bool hd() const { return session_ != nullptr && session_->hd(); }

  private:
    static void deliver(void *user, const int16_t *samples, size_t count, uint64_t tag);
    bool ended_short(const Failure *input_failure, DecodeResult &r) const;
    void judge_share(DecodeResult &r) const;

    StreamSpec spec_;
    std::vector<uint8_t> capability_; // what the plug-in is given
    LoadedPlugin plugin_;
    // After the plug-in, before nothing that outlives it: the session ends first.
    std::unique_ptr<DecodeSession> session_;
    PcmWriter writer_;
    std::unique_ptr<StreamPicture> picture_;
    std::function<void(const int16_t *, size_t, uint64_t)> tap_;
    std::optional<FileId> input_;
    std::string path_;
    int32_t status_ = 0, rate_ = 0;
    SessionStats stats_;
    SessionStats before_restart_; // of the decoders that came before the one open
    uint64_t silence_frames_ = 0;
    bool finished_ = false;
};

// A run that delivers less than this share of what its input implies fails: the input is then
// mostly not the stream it was taken for, or damaged beyond use.
inline constexpr double kMinDeliveredShare = 0.5;

} // namespace aptx_host
