#include <string.h>

#include "codec_stream.h"
#include "parity_cycle.h"
#include "pcm_reduce.h"

namespace {

// One payload's progress: the groups still to read, the room left for them, the output so far.
struct Payload {
    const uint8_t *data;
    uint32_t left;
    uint32_t budget;
    size_t written;
};

aptx::Variant variant(const codec_stream *s) { return aptx::variant_of(s->hd != 0); }

uint32_t group_bytes(const codec_stream *s) { return aptx::group_bytes(variant(s)); }

// Hands `groups` from `data` to the decoder and follows where it stands afterwards.
void feed(codec_stream *s, const uint8_t *data, uint32_t groups, Payload &p) {
    size_t step = 0, dropped = 0;
    int synced = 0;
    s->library->decode_sync(s->decoder, data, size_t(groups) * group_bytes(s), s->pcm24 + p.written,
                            sizeof s->pcm24 - p.written, &step, &synced, &dropped);
    p.written += step;
    p.budget -= groups;
    s->leading_left = uint8_t(s->leading_left > groups ? s->leading_left - groups : 0);
    s->cycle_known = synced == 1;
    if (synced == 1)
        s->cycle_position = aptx::position_after(data, groups, variant(s), s->cycle_position);
}

void skip(Payload &p, uint32_t groups, uint32_t bytes) {
    p.data += size_t(groups) * bytes;
    p.left -= groups;
}

// Keeps the payload's groups back with those already held; false when there is no room.
bool hold(codec_stream *s, Payload &p) {
    if (s->held_groups + p.left > aptx::kHeldGroups) return false;
    const uint32_t bytes = group_bytes(s);
    memcpy(s->held + size_t(s->held_groups) * bytes, p.data, size_t(p.left) * bytes);
    s->held_groups = uint8_t(s->held_groups + p.left);
    skip(p, p.left, bytes);
    return true;
}

// Holds only the payload's last groups, as many as there is room for: the search found no
// resumption in the others that enough groups followed to trust, and one may still start among
// the last ones, as where a burst of noise runs up to the payload's end. The decoder still
// expects the same cycle position next: a resumption is where the groups come back to it.
void hold_last(codec_stream *s, Payload &p) {
    skip(p, p.left - aptx::kHeldGroups, group_bytes(s));
    hold(s, p);
}

// The held groups and the whole payload after them, read as one run, showed no resumption to
// trust: only the last of them can still start one, so they stay held and the older ones go.
void hold_last_seen(codec_stream *s, Payload &p, uint32_t seen) {
    const uint32_t bytes = group_bytes(s);
    memmove(s->held, s->held + size_t(seen - aptx::kHeldGroups) * bytes,
            size_t(aptx::kHeldGroups) * bytes);
    s->held_groups = uint8_t(aptx::kHeldGroups);
    skip(p, p.left, bytes);
}

// Decides about the held groups with the payload's first groups read after them: where the
// cycle resumes, once enough groups in step follow to trust it. Undecided, the payload joins the
// held groups where there is room, or else, where the look took in all of it, the last groups of
// both stay held. True when that settled it; false when the held groups were let go, none of
// them the start of a resumption to trust, and the payload's first group is to be taken as out
// of step.
bool settle_held(codec_stream *s, Payload &p) {
    const uint32_t bytes = group_bytes(s), held = s->held_groups;
    const uint32_t look = p.left < aptx::kLookGroups ? p.left : aptx::kLookGroups;
    memcpy(s->held + size_t(held) * bytes, p.data, size_t(look) * bytes);
    const uint32_t seen = held + look;
    const uint32_t resume = aptx::resume_in_step(s->held, seen, variant(s), s->cycle_position);
    if (resume == 0 || seen - resume < aptx::kConfirmGroups) {
        if (hold(s, p)) return true;
        if (look == p.left) {
            hold_last_seen(s, p, seen);
            return true;
        }
        s->held_groups = 0;
        return false;
    }
    s->held_groups = 0;
    if (resume < held) {
        const uint32_t rest = held - resume;
        const uint32_t groups = rest < p.budget ? rest : p.budget;
        if (groups > 0) feed(s, s->held + size_t(resume) * bytes, groups, p);
    } else {
        skip(p, resume - held, bytes);
    }
    return true;
}

} // namespace

extern "C" void codec_decode(codec_stream *stream, const uint8_t *data, uint32_t length,
                             uint64_t tag) {
    if (stream == nullptr || stream->ready != 1 || stream->decoder == nullptr || data == nullptr ||
        length == 0) {
        return;
    }
    // Only whole groups reach the decoder: a partial one would sit in its carry-over and change
    // the stream's state for nothing.
    const aptx::Variant v = variant(stream);
    const uint32_t bytes = group_bytes(stream);
    Payload p{data, length / bytes, 0, 0};
    // The room counts the held groups too: they are decoded into this payload's output.
    const uint32_t held = stream->held_groups;
    p.budget = aptx::groups_that_fit(p.left > UINT32_MAX - held ? UINT32_MAX : p.left + held,
                                     stream->leading_left);
    bool out_of_step = held > 0 && !settle_held(stream, p);

    // While the decoder is in step, the parity bits show where a payload leaves the cycle: after
    // a lost or cut-short payload, or at damaged groups. Leaving out the groups up to where the
    // rest is back in step lets the decoder go on at once; its own resynchronisation would reset
    // it and search byte by byte. Where too few groups follow a resumption to trust it, they wait
    // for the next payload, and so do the last of a burst of noise that runs to the payload's end:
    // the stream may come back right after it. Only where a long rest shows no cycle at all does
    // the decoder get it.
    while (p.left > 0 && p.budget > 0) {
        uint32_t run = p.left;
        if (stream->cycle_known) {
            run = out_of_step ? 0 : aptx::groups_in_step(p.data, p.left, v, stream->cycle_position);
            out_of_step = false;
            if (run == 0) {
                const uint32_t resume =
                    aptx::resume_in_step(p.data, p.left, v, stream->cycle_position);
                if (resume > 0 && p.left - resume >= aptx::kConfirmGroups) {
                    skip(p, resume, bytes);
                    continue;
                }
                if (hold(stream, p)) break;
                if (resume > 0 || p.left <= aptx::kLongestBurst) {
                    hold_last(stream, p);
                    break;
                }
                run = p.left;
            }
        }
        const uint32_t groups = run < p.budget ? run : p.budget;
        feed(stream, p.data, groups, p);
        skip(p, groups, bytes);
    }

    if (p.written < 3) return;
    size_t samples = p.written / 3;
    if (samples > aptx::kPcm16Samples) samples = aptx::kPcm16Samples;
    aptx::reduce_to_16(stream->pcm24, samples, stream->pcm16);
    vandrel_add_audio(stream->pcm16, int32_t(2 * samples), tag, 0);
    stream->frames_delivered += uint32_t(samples / stream->channels);
}
