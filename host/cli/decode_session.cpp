/*
 * Runs one plug-in stream: open creates it, decode feeds it payloads, and close releases it. Audio
 * does not come back as a return value; it arrives in receive, through a sink set for the current
 * thread around each call. For each payload the session works out how many samples an undisturbed
 * stream would yield and compares that with what arrived, which is how loss is noticed.
 */
#include "decode_session.h"

#include "decode_budget.h"
#include "options.h"
#include "signal_synth.h"
#include "vandrel.h"

namespace aptx_host {

std::string describe_status(int32_t status) {
    switch (status) {
    case 0:
        return "accepted";
    case -1:
        return "the plug-in does not take this configuration (status -1)";
    case -2:
        return "the plug-in ran out of memory opening the stream (status -2)";
    case -3:
        return "the plug-in could not create its decoder (status -3)";
    default:
        return "the plug-in answered with unknown status " + std::to_string(status);
    }
}

int32_t DecodeSession::open(const std::vector<uint8_t> &capability) {
    close();
    // The size passed leaves out 4 bytes of the capability, while the pointer still covers all of
    // it: 11 bytes give 7, and fewer than 4 give 0 instead of wrapping round.
    const stream_config config{0, capability.data(),
                               capability.size() >= 4 ? uint32_t(capability.size() - 4) : 0};
    // A first call under the probe context, of which only the status is used; the stream kept
    // comes from the second call.
    const stream_open_result probe = plugin_.new_codec_stream(APTX_PROBE_CONTEXT, &config);
    if (probe.status != 0) return probe.status;
    const stream_open_result r = plugin_.new_codec_stream(this, &config);
    if (r.status != 0) return r.status;
    if (r.stream == nullptr || r.decode == nullptr || r.deinit == nullptr) return -1;
    stream_ = r.stream;
    decode_ = r.decode;
    deinit_ = r.deinit;
    sample_rate_ = r.sample_rate;
    channels_ = r.channels;
    hd_ = capability_is_hd(capability);
    leading_left_ = aptx::kLeadingGroups;
    stats_ = SessionStats{};
    return 0;
}

// Uses up leading_left_, so it must run once per payload, in stream order. With 5 leading groups
// left, three payloads of 3 groups each give 0, then 2 + 4 * 1 = 6 frames (12 samples), then 12
// frames (24 samples).
uint64_t DecodeSession::clean_samples_for(size_t length) {
    const size_t whole = length / group_bytes(hd_);
    const uint32_t groups =
        aptx::groups_that_fit(whole > 0xffffffffu ? 0xffffffffu : uint32_t(whole), leading_left_);
    uint64_t frames;
    if (leading_left_ == 0) {
        frames = 4ull * groups;
    } else if (groups < leading_left_) {
        frames = 0;
    } else {
        frames = 2 + 4ull * (groups - leading_left_);
    }
    leading_left_ = leading_left_ > groups ? leading_left_ - groups : 0;
    return frames * 2;
}

void DecodeSession::decode(const uint8_t *data, size_t length, uint64_t tag) {
    if (stream_ == nullptr) return;
    const uint64_t expected = clean_samples_for(length);
    received_now_ = 0;
    // The sink is in place only during decode_, so received_now_ holds this payload's samples
    // alone when it is compared below.
    vandrel_set_thread_sink(&DecodeSession::receive, this);
    decode_(stream_, data, length > 0xffffffffu ? 0xffffffffu : uint32_t(length), tag);
    vandrel_set_thread_sink(nullptr, nullptr);
    ++stats_.payloads;
    stats_.input_bytes += length;
    stats_.expected_samples += expected;
    if (received_now_ < expected) ++stats_.payloads_with_loss;
}

void DecodeSession::receive(void *user, const int16_t *pcm, int32_t byte_count, uint64_t tag,
                            uint64_t) {
    auto *self = static_cast<DecodeSession *>(user);
    if (byte_count <= 0) return;
    const size_t count = size_t(byte_count) / 2;
    self->received_now_ += count;
    self->stats_.samples += count;
    if (self->handler_ != nullptr) self->handler_(self->user_, pcm, count, tag);
}

// Clearing stream_ makes a second close, or a decode after it, do nothing. The counts and the
// sample rate stay readable until the next successful open.
void DecodeSession::close() {
    if (stream_ == nullptr) return;
    deinit_(stream_);
    stream_ = nullptr;
}

} // namespace aptx_host
