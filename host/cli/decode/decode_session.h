// One stream decoded through the plug-in, as the host drives it, with an account of what came
// back against what a clean stream would have given.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

#include "decode/plugin_loader.h"
#include "variant.h"

namespace aptx_host {

// Receives each block of delivered samples (interleaved stereo) with its tag.
using AudioHandler = void (*)(void *user, const int16_t *samples, size_t count, uint64_t tag);

struct SessionStats {
    uint64_t payloads = 0;
    uint64_t input_bytes = 0;
    uint64_t samples = 0;            // delivered
    uint64_t expected_samples = 0;   // what a clean stream of the same payloads gives
    uint64_t payloads_with_loss = 0; // payloads that delivered less than a clean stream would
    uint64_t groups_over_room = 0;   // past the 1,024 the plug-in decodes of one payload
    uint64_t payloads_over_room = 0; // payloads that held more than that
    uint64_t partial_bytes = 0;      // of partial codeword groups at payload ends
};

class DecodeSession {
  public:
    DecodeSession(const Plugin &plugin, AudioHandler handler, void *user)
        : plugin_(plugin), handler_(handler), user_(user) {}
    DecodeSession(const DecodeSession &) = delete;
    DecodeSession &operator=(const DecodeSession &) = delete;
    ~DecodeSession() { close(); }

    // Probes, then opens; `variant` is the one the capability names. Returns the plug-in's
    // status (0: open).
    int32_t open(const std::vector<uint8_t> &capability, aptx::Variant variant);
    void decode(const uint8_t *data, size_t length, uint64_t tag);
    void close();

    bool is_open() const { return stream_ != nullptr; }
    bool hd() const { return hd_; }
    int32_t sample_rate() const { return sample_rate_; }
    uint8_t channels() const { return channels_; }
    const SessionStats &stats() const { return stats_; }
    // Samples that the last payload delivered short of what a clean stream gives.
    uint64_t last_lost() const { return last_lost_; }

  private:
    static void receive(void *user, const int16_t *pcm, int32_t byte_count, uint64_t tag,
                        uint64_t reserved);
    uint64_t clean_samples_for(size_t length);

    const Plugin &plugin_;
    AudioHandler handler_;
    void *user_;
    codec_stream *stream_ = nullptr;
    codec_deinit_fn deinit_ = nullptr;
    codec_decode_fn decode_ = nullptr;
    bool hd_ = false;
    int32_t sample_rate_ = 0;
    uint8_t channels_ = 0;
    uint32_t leading_left_ = 0;
    uint64_t received_now_ = 0, last_lost_ = 0;
    SessionStats stats_;
};

// A short description of a `new_codec_stream` status.
std::string describe_status(int32_t status);

// "1.25 s" for a count of interleaved stereo samples.
std::string seconds_of(uint64_t samples, int32_t rate);

// Every way in which samples went missing against a clean stream, or empty when none did.
std::string describe_losses(const SessionStats &stats, int32_t rate);

} // namespace aptx_host
