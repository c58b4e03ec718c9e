#include "runner/capture_decode.h"

#include "messages.h"
#include "runner/stream_gaps.h"
#include "variant.h"

namespace aptx_host {

void CaptureDecode::packet(const MediaPacket &m, const TimedPacket &timed) {
    const CaptureStream &s = m.stream;
    const bool decodes =
        !options_.list && (options_.stream == 0 || s.number == options_.stream) && s.aptx;
    if (decodes) {
        const size_t index = size_t(s.number) - 1;
        if (outputs_.size() <= index) outputs_.resize(index + 1);
        StreamOutput &out = outputs_[index];
        if (!out.failed && !out.finished && !out.skipped)
            out.held.push_back({timed, std::vector<uint8_t>(m.payload, m.payload + m.size)});
    }
    decided(s);
}

void CaptureDecode::ended(const CaptureStream &s) {
    decided(s);
    if (size_t(s.number) <= outputs_.size()) finish(outputs_[size_t(s.number) - 1]);
}

// Each packet that the timer has decided, in packet order: a stream holds every packet from its
// first on, until it stops decoding, so that its held packets and the verdicts stay in step.
// With --plot they wait for the stream's whole timing: the picture places each packet on the
// clock as the timing has it, its steps and stray stamps taken out, and the timer tells those
// only at the stream's end.
void CaptureDecode::decided(const CaptureStream &s) {
    const size_t index = size_t(s.number) - 1;
    StreamOutput *out = index < outputs_.size() ? &outputs_[index] : nullptr;
    PacketVerdict v;
    while (timer_.next(index, v)) {
        if (out != nullptr && !out->held.empty()) out->verdicts.push_back(v);
    }
    if (out == nullptr || (options_.plot && !timer_.finished(index))) return;
    while (!out->verdicts.empty() && !out->held.empty()) {
        const HeldPacket packet = std::move(out->held.front());
        const PacketVerdict verdict = out->verdicts.front();
        out->held.pop_front();
        out->verdicts.pop_front();
        if (!out->started) {
            const StreamRate rate = timer_.rate(s);
            if (!decodes_at(s, options_, rate)) {
                out->skipped = true;
            } else {
                start(s, *out, rate);
            }
        }
        if (out->skipped || out->failed || out->finished) break;
        decode(s, *out, packet, verdict);
    }
    if (out->skipped || out->failed || out->finished) {
        out->held.clear();
        out->verdicts.clear();
    }
}

void CaptureDecode::decode(const CaptureStream &s, StreamOutput &out, const HeldPacket &p,
                           const PacketVerdict &v) {
    // Every packet in the picture, a duplicate too, so that it counts them as the timing does.
    if (out.plot != nullptr) out.plot->packet(p.timed);
    const uint64_t ts = p.timed.capture_us;
    const int timing_rate = timer_.gap_rate(size_t(s.number) - 1);
    if (options_.gaps == Gaps::silence && !before_packet(*out.unit, v, timing_rate, ts)) return;
    // A Start after a Suspend: the sender's encoder starts afresh, and so does the decoder.
    if (p.timed.new_segment && !out.unit->restart()) return finish(out);
    // A write error stops this stream at once: the rest would only be lost too.
    if (!out.unit->decode(p.payload.data(), p.payload.size(), ts)) return finish(out);
    if (out.unit->last_lost() > 0 && out.resyncs.size() < kMaxStreamEvents)
        out.resyncs.push_back(
            {p.timed.record, ts, out.unit->last_lost(), timer_.ask(size_t(s.number) - 1, ts)});
}

void CaptureDecode::start(const CaptureStream &s, StreamOutput &out, const StreamRate &rate) {
    out.started = true;
    out.report.result = kDecoded; // until the decode says otherwise
    if (rate.from != RateFrom::none) out.report.rate_from = rate_from_name(rate.from);
    if (plugin_failed_) {
        // Taken as accepted, with no rate to time its audio by.
        take_decode(out.report, out.decoded);
        failed(out, "plug-in not loaded");
        return;
    }
    OutputSpec output;
    output.path = [this, number = s.number, hd = s.hd](int32_t rate) {
        return stream_output_path(input_, number, aptx_file_part(hd), rate,
                                  options_.raw ? ".raw" : ".wav");
    };
    output.input = input_.identity;
    output.raw = options_.raw;
    if (options_.plot) {
        // The clock's steps and stray stamps, for the picture's time: its packets wait for them.
        const StreamTiming *timing = timer_.timing(size_t(s.number) - 1);
        output.picture = [&out, timing](int32_t rate) -> std::unique_ptr<StreamPicture> {
            auto plot = std::make_unique<CapturePlot>(rate);
            if (timing != nullptr) plot->expect(*timing);
            out.plot = plot.get();
            return plot;
        };
    }
    StreamSpec request;
    request.plugin = options_.plugin;
    request.capability = s.capability; // none for a stream found by content
    request.name = input_.name + ": stream " + std::to_string(s.number);
    request.format = {aptx::variant_of(s.hd), rate.rate, rate.from, s.has_rtp, s.scms_t};
    out.unit = std::make_unique<StreamDecoder>();
    Failure failure;
    if (!out.unit->open(request, output, failure)) start_failed(out, failure);
}

// Why a stream could not start: said at once for the plug-in and the output, in the table for
// a configuration that the plug-in refuses.
void CaptureDecode::start_failed(StreamOutput &out, const Failure &failure) {
    const bool accepted = out.unit->status() == APTX_STATUS_ACCEPTED;
    // What the unit knew of it, the rate it opened at: its output never opened.
    if (accepted) take_decode(out.report, out.unit->finish());
    out.unit.reset();
    if (failure.exit_code == kExitPlugin) {
        complain(failure.message);
        plugin_failed_ = true;
        failed(out, "plug-in not loaded");
    } else if (failure.exit_code == kExitRefused) {
        failed(out, failure.message);
    } else {
        output_failed(out, failure.message);
    }
    if (!accepted) out.report.result = "refused: " + out.report.result;
}

void CaptureDecode::failed(StreamOutput &out, const std::string &said) {
    out.failed = true;
    out.report.result = said;
}

void CaptureDecode::output_failed(StreamOutput &out, const std::string &message) {
    failed(out, message);
    output_failed_ = true;
    complain(message);
}

void CaptureDecode::finish(StreamOutput &out) {
    out.held.clear();
    out.verdicts.clear();
    if (out.unit == nullptr || out.finished) return;
    out.finished = true;
    out.decoded = out.unit->finish();
    take_decode(out.report, out.decoded);
    if (out.decoded.failure.exit_code == kExitOutput) {
        output_failed(out, out.decoded.failure.message);
    } else if (out.decoded.failure.exit_code != kExitOk && !out.decoded.output_kept) {
        out.report.result = "no audio decoded";
    }
}

} // namespace aptx_host
