/*
 * Runs one stream through the plug-in's functions and counts what came back against what an
 * undamaged stream would give. open() probes, opens and resets the counts. decode() first works
 * out the expected samples, then passes the payload to the plug-in, which hands PCM to receive()
 * through a sink set for the calling thread. receive() adds to the counts and passes the samples
 * to the handler.
 */
#include "decode/decode_session.h"

#include <stdio.h>

#include "messages.h"

#include "aptx_capability.h"
#include "decode_budget.h"
#include "signal_synth.h"
#include "vandrel.h"
#include "variant.h"

namespace aptx_host {

std::string describe_status(int32_t status) {
    switch (status) {
    case APTX_STATUS_ACCEPTED:
        return "accepted";
    case APTX_STATUS_NOT_TAKEN:
        return "configuration refused by the plug-in (status -1: not a configuration it takes)";
    case APTX_STATUS_NO_MEMORY:
        return "the plug-in ran out of memory opening the stream (status -2)";
    case APTX_STATUS_DECODER_FAILED:
        return "the plug-in could not create its decoder (status -3)";
    default:
        return "refused by the plug-in (unknown status " + std::to_string(status) + ")";
    }
}

std::string seconds_of(uint64_t samples, int32_t rate) {
    char text[32];
    // samples counts both channels: 96 samples at 48,000 Hz are 48 frames and show as 1.00 ms,
    // while 960 samples are exactly a hundredth of a second and show as 0.01 s.
    const double seconds = double(samples) / 2 / rate;
    // Below a hundredth of a second, seconds would show nothing but zeros.
    if (samples > 0 && samples / 2 * 100 < uint64_t(rate))
        snprintf(text, sizeof text, "%.2f ms", seconds * 1000);
    else
        snprintf(text, sizeof text, "%.2f s", seconds);
    return text;
}

std::string describe_losses(const SessionStats &s, int32_t rate) {
    std::string text;
    auto add = [&](const std::string &part) { text += (text.empty() ? "" : "; ") + part; };
    // Groups past the plug-in's room are not part of expected_samples, so this part and the next
    // do not count the same audio twice.
    if (s.samples < s.expected_samples) {
        const uint64_t lost = s.expected_samples - s.samples;
        add(count_of(lost, "sample", "samples") + " (" + seconds_of(lost, rate) +
            ") lost to resynchronisation in " +
            count_of(s.payloads_with_loss, "payload", "payloads"));
    }
    if (s.groups_over_room > 0)
        add(count_of(s.groups_over_room, "codeword group", "codeword groups") +
            " past the plug-in's room dropped in " +
            count_of(s.payloads_over_room, "payload", "payloads"));
    if (s.partial_bytes > 0)
        add(count_of(s.partial_bytes, "byte", "bytes") +
            " of partial codeword groups at payload ends ignored");
    return text;
}

int32_t DecodeSession::open(const std::vector<uint8_t> &capability, aptx::Variant variant) {
    close();
    const stream_config config{0, capability.data(), aptx::config_len_of(capability.size())};
    // The probe asks, with a context of its own, whether the configuration is taken; only the
    // second call's stream is kept.
    const stream_open_result probe = plugin_.new_codec_stream(APTX_PROBE_CONTEXT, &config);
    if (probe.status != APTX_STATUS_ACCEPTED) return probe.status;
    const stream_open_result r = plugin_.new_codec_stream(this, &config);
    if (r.status != APTX_STATUS_ACCEPTED) return r.status;
    if (r.stream == nullptr || r.decode == nullptr || r.deinit == nullptr)
        return APTX_STATUS_NOT_TAKEN;
    stream_ = r.stream;
    decode_ = r.decode;
    deinit_ = r.deinit;
    sample_rate_ = r.sample_rate;
    channels_ = r.channels;
    hd_ = variant == aptx::Variant::aptx_hd;
    leading_left_ = aptx::kLeadingGroups;
    stats_ = SessionStats{};
    return APTX_STATUS_ACCEPTED;
}

uint64_t DecodeSession::clean_samples_for(size_t length) {
    const size_t whole = length / aptx::group_bytes(aptx::variant_of(hd_));
    // The count is clamped before the cast below, so that a huge one does not wrap to a small one.
    const uint32_t groups =
        aptx::groups_that_fit(whole > 0xffffffffu ? 0xffffffffu : uint32_t(whole), leading_left_);
    stats_.groups_over_room += whole - groups;
    if (whole > groups) ++stats_.payloads_over_room;
    stats_.partial_bytes += length % aptx::group_bytes(aptx::variant_of(hd_));
    uint64_t frames;
    if (leading_left_ == 0) {
        frames = uint64_t(aptx::kFramesPerGroup) * groups;
    } else if (groups < leading_left_) {
        frames = 0;
    } else {
        // The 90 frames withheld are 22 and a half groups of 4, so the last leading group still
        // gives 2 frames. With 23 left, 108 groups give 2 + 4 * 85 = 342 frames, or 684 samples.
        frames = 2 + uint64_t(aptx::kFramesPerGroup) * (groups - leading_left_);
    }
    leading_left_ = leading_left_ > groups ? leading_left_ - groups : 0;
    return frames * 2;
}

void DecodeSession::decode(const uint8_t *data, size_t length, uint64_t tag) {
    if (stream_ == nullptr) return;
    // To be called exactly once a payload, since it also uses up leading groups and updates the
    // counts.
    const uint64_t expected = clean_samples_for(length);
    received_now_ = 0;
    // Samples are taken only while decode_ runs: the sink is cleared straight after, so last_lost_
    // compares what this one call delivered.
    vandrel_set_thread_sink(&DecodeSession::receive, this);
    decode_(stream_, data, length > 0xffffffffu ? 0xffffffffu : uint32_t(length), tag);
    vandrel_set_thread_sink(nullptr, nullptr);
    ++stats_.payloads;
    stats_.input_bytes += length;
    stats_.expected_samples += expected;
    last_lost_ = received_now_ < expected ? expected - received_now_ : 0;
    if (last_lost_ > 0) ++stats_.payloads_with_loss;
}

void DecodeSession::receive(void *user, const int16_t *pcm, int32_t byte_count, uint64_t tag,
                            uint64_t) {
    auto *self = static_cast<DecodeSession *>(user);
    // A negative count would turn into a huge size_t below.
    if (byte_count <= 0) return;
    const size_t count = size_t(byte_count) / 2;
    self->received_now_ += count;
    self->stats_.samples += count;
    if (self->handler_ != nullptr) self->handler_(self->user_, pcm, count, tag);
}

void DecodeSession::close() {
    if (stream_ == nullptr) return;
    deinit_(stream_);
    // A null stream marks the session closed: a second close() or a later decode() then does
    // nothing, and the counts stay readable.
    stream_ = nullptr;
}

} // namespace aptx_host
