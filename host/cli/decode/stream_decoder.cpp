/*
 * Runs a stream's payloads through the plug-in's session and hands the samples to the PCM writer,
 * the picture and the tap. open() sets these up in order, each step needing the one before; the
 * session then calls deliver() with what it decodes, and silence() calls it directly. restart()
 * opens the session again and keeps the earlier counts, which finish() adds to the last ones
 * before it decides whether the output stays. write_picture() goes by the totals that finish()
 * stores, so it comes after it.
 */
#include "decode/stream_decoder.h"

#include <stdio.h>

#include "capability.h"
#include "messages.h"
#include "paths.h"

namespace aptx_host {
namespace {

// Sums field by field: a counter missing here would drop out of the totals, as finish() builds
// them only through this function.
void add(SessionStats &to, const SessionStats &s) {
    to.payloads += s.payloads;
    to.input_bytes += s.input_bytes;
    to.samples += s.samples;
    to.expected_samples += s.expected_samples;
    to.payloads_with_loss += s.payloads_with_loss;
    to.groups_over_room += s.groups_over_room;
    to.payloads_over_room += s.payloads_over_room;
    to.partial_bytes += s.partial_bytes;
}

} // namespace

bool StreamDecoder::open(const StreamSpec &stream, const OutputSpec &output, Failure &failure) {
    spec_ = stream;
    capability_ = stream.capability.empty() ? capability_for(stream.format.hd(), stream.format.rate)
                                            : stream.capability;
    tap_ = output.tap;
    input_ = output.input;
    if (!plugin_.load(stream.plugin, failure)) return false;
    session_ = std::make_unique<DecodeSession>(plugin_.get(), &StreamDecoder::deliver, this);
    // Stored before it is judged, so that status() also tells why a refused stream did not open.
    status_ = session_->open(capability_, stream.format.variant);
    if (status_ != APTX_STATUS_ACCEPTED) {
        failure = {kExitRefused, describe_status(status_)};
        session_.reset();
        return false;
    }
    // The output's name depends on the rate, which is known only once the session is open; hence
    // the writer opens last.
    const int32_t rate = rate_ = session_->sample_rate();
    path_ = output.path(rate);
    if (!writer_.open(path_, output.input, output.raw, uint32_t(rate), session_->channels(),
                      failure)) {
        // Without a session, decode(), restart() and silence() return false. rate_ and path_ stay
        // set for finish() to report.
        session_.reset();
        return false;
    }
    if (output.picture) picture_ = output.picture(rate);
    return true;
}

// Static, as the session takes a plain function and a user pointer; open() passes this object as
// that pointer.
void StreamDecoder::deliver(void *user, const int16_t *samples, size_t count, uint64_t tag) {
    auto *self = static_cast<StreamDecoder *>(user);
    self->writer_.write(samples, count);
    if (self->picture_ != nullptr) self->picture_->audio(samples, count, tag);
    if (self->tap_) self->tap_(samples, count, tag);
}

bool StreamDecoder::decode(const uint8_t *payload, size_t size, uint64_t tag) {
    if (session_ == nullptr || writer_.failed()) return false;
    session_->decode(payload, size, tag);
    // Asked after the decode, so that the picture gets the loss as it stands with this payload
    // counted.
    if (picture_ != nullptr) picture_->decoded(tag, session_->last_lost());
    return !writer_.failed();
}

bool StreamDecoder::restart() {
    if (session_ == nullptr || writer_.failed()) return false;
    // Taken before the session opens again. finish() adds the session's own counts to these, so
    // the sum relies on open() starting them from zero.
    add(before_restart_, session_->stats());
    if (session_->open(capability_, spec_.format.variant) == APTX_STATUS_ACCEPTED) return true;
    // The counts are already in before_restart_, so finish() can still report and keep what was
    // decoded up to here.
    session_.reset();
    return false;
}

bool StreamDecoder::silence(uint64_t frames, uint64_t tag_us) {
    if (session_ == nullptr || writer_.failed() || rate_ <= 0) return false;
    static const int16_t kZeros[2048] = {};
    // Falls back to two channels, which also keeps the division below from dividing by zero.
    const uint64_t channels = session_->channels() > 0 ? session_->channels() : 2;
    // Frames that fit in the buffer: 2048 samples make 1024 frames for two channels.
    const uint64_t block = sizeof kZeros / sizeof kZeros[0] / channels;
    for (uint64_t done = 0; done < frames && !writer_.failed();) {
        const uint64_t n = frames - done < block ? frames - done : block;
        // Multiplied before it is divided, to keep the microseconds: at 48000 Hz the second block
        // has done = 1024 and is tagged tag_us + 21333. The session is bypassed, so silence does
        // not count as decoded samples.
        deliver(this, kZeros, size_t(n * channels), tag_us + done * 1000000 / uint64_t(rate_));
        done += n;
        silence_frames_ += n;
    }
    return !writer_.failed();
}

// A stream that ended with nothing worth keeping: its output is discarded.
bool StreamDecoder::ended_short(const Failure *input_failure, DecodeResult &r) const {
    const SessionStats &s = r.stats;
    // The reason the input stopped comes first, even where samples did decode; the tests after it
    // look only at the counts. Where none applies, the exit code stays kExitOk and the output is
    // not short.
    if (input_failure != nullptr) {
        r.failure = *input_failure;
    } else if (s.input_bytes == 0) {
        r.failure = {kExitInput, spec_.name + ": the input is empty"};
    } else if (s.samples == 0 && s.expected_samples == 0) {
        r.failure = {kExitInput, spec_.name + ": too short to decode (" +
                                     count_of(s.input_bytes, "byte", "bytes") +
                                     "; the decoder withholds its first 90 frames)"};
    } else if (s.samples == 0) {
        // Samples were expected and none came, which is where the other variant is worth a try; it
        // is named only when there is a hint to back it.
        const bool hd = spec_.format.hd();
        r.failure = {kExitInput,
                     spec_.name + ": decodes to no audio as " + variant_name(hd) +
                         (spec_.variant_hint.empty() ? std::string()
                                                     : std::string("; is it ") + variant_name(!hd) +
                                                           "? (" + spec_.variant_hint + ")")};
    }
    return r.failure.exit_code != kExitOk;
}

// The output is kept, and still the run fails when most of the audio did not decode.
void StreamDecoder::judge_share(DecodeResult &r) const {
    const SessionStats &s = r.stats;
    // With nothing expected the comparison is against 0 and holds, so the division below never
    // sees a zero. With 40 samples of 100 expected, 40 is less than 50 and the message says 40%.
    if (double(s.samples) >= kMinDeliveredShare * double(s.expected_samples)) return;
    char share[32];
    snprintf(share, sizeof share, "%.0f%%", 100.0 * double(s.samples) / double(s.expected_samples));
    r.failure = {kExitInput, spec_.name + ": only " + share + " of the audio in it decoded as " +
                                 variant_name(spec_.format.hd()) + "; " + output_name(r.path) +
                                 " holds what did"};
}

DecodeResult StreamDecoder::finish(const Failure *input_failure) {
    DecodeResult r;
    r.rate = rate_;
    r.path = path_;
    // One whose output never opened ends with nothing decoded, at the rate the plug-in named.
    if (finished_ || (session_ == nullptr && before_restart_.payloads == 0)) return r;
    // A second call returns at the test above, with only the rate and the path, and leaves the
    // writer alone.
    finished_ = true;
    r.stats = before_restart_;
    // Read before close(), while the session still stands. It is null after a restart that was
    // refused, and the earlier counts are then the total.
    if (session_ != nullptr) add(r.stats, session_->stats());
    stats_ = r.stats;
    r.silence_frames = silence_frames_;
    if (session_ != nullptr) session_->close();
    r.warning = describe_losses(r.stats, r.rate);
    // A failed write is judged first, as the counts describe what was decoded, not what reached
    // the output.
    if (writer_.failed()) {
        writer_.finish(r.failure); // which says why the write failed
        writer_.discard();
    } else if (ended_short(input_failure, r)) {
        writer_.discard();
    } else if (writer_.finish(r.failure)) {
        r.output_kept = true;
        // Runs after output_kept is set: it may fill in a failure, but the output stays.
        judge_share(r);
    }
    return r;
}

bool StreamDecoder::write_picture(const std::string &path, const PlotTitle &title,
                                  Failure &failure) {
    // Nothing to draw is no failure, so the caller sees true and no file is written.
    if (picture_ == nullptr || stats_.samples == 0) return true;
    return write_whole_file(path, picture_->svg(title), input_, failure);
}

} // namespace aptx_host
