// Replaces the C heap of this process (the plug-in and libfreeaptx included) with a counting one
// that can be told to fail.
#include <gtest/gtest.h>

#include <stddef.h>
#include <stdint.h>

#include <vector>

#include "aptx_plugin.h"
#include "aptx_stream.h"
#include "vandrel.h"

// Defines the process's malloc, calloc, realloc and free over glibc's own entry points, so that a
// test can count the allocations made by plug-in calls, refuse a chosen one and see whether blocks
// stay allocated. The calls go through one record per thread, which counts only while armed. A
// test arms it around the calls it measures; the counts outlive disarming and are reset by the
// next arming.
extern "C" void *__libc_malloc(size_t);
extern "C" void *__libc_calloc(size_t, size_t);
extern "C" void *__libc_realloc(void *, size_t);
extern "C" void __libc_free(void *);

namespace {

struct Heap {
    bool armed = false;
    int fail_at = 0; // 1-based index of the allocation to refuse; 0: none
    int allocations = 0;
    size_t bytes = 0;
    // A fixed array, because a container that grew would call malloc from inside malloc. Blocks
    // are not recorded while it is full.
    void *live[64] = {};
    int live_count = 0;
};
thread_local Heap heap;

void *track(void *p) {
    if (p != nullptr && heap.armed && heap.live_count < 64) heap.live[heap.live_count++] = p;
    return p;
}

// Counts first and compares after, so only one request fails: with fail_at 2 the first is served,
// the second refused, the third served. A fail_at of 0 never matches, as the count is at least 1
// by then.
bool refuse(size_t bytes) {
    if (!heap.armed) return false;
    ++heap.allocations;
    heap.bytes += bytes;
    return heap.allocations == heap.fail_at;
}

void untrack(void *p) {
    for (int i = 0; i < heap.live_count; ++i) {
        if (heap.live[i] == p) {
            heap.live[i] = heap.live[--heap.live_count];
            return;
        }
    }
}

} // namespace

extern "C" {
void *malloc(size_t n) { return refuse(n) ? nullptr : track(__libc_malloc(n)); }
void *calloc(size_t n, size_t m) { return refuse(n * m) ? nullptr : track(__libc_calloc(n, m)); }
void *realloc(void *p, size_t n) {
    // Returns before the list is touched: after a failed realloc the old block is still allocated
    // and still the caller's.
    if (refuse(n)) return nullptr;
    untrack(p);
    return track(__libc_realloc(p, n));
}
void free(void *p) {
    untrack(p);
    __libc_free(p);
}
}

namespace {

using namespace testing_aptx;

class AllocFailure : public ::testing::TestWithParam<bool> {
  protected:
    void arm(int fail_at) { heap = Heap{true, fail_at}; }
    void disarm() { heap.armed = false; }

    void SetUp() override { bytes_ = capability(GetParam()); }

    // Allocates nothing of its own, so that the counts are the plug-in's.
    stream_open_result open() {
        const stream_config config{0, bytes_.data(), uint32_t(bytes_.size() - 4)};
        return new_codec_stream(this, &config);
    }

    std::vector<uint8_t> bytes_;
};

TEST_P(AllocFailure, EveryFailedAllocationGivesItsStatusAndLeaksNothing) {
    arm(0);
    stream_open_result r = open();
    const int allocations = heap.allocations;
    ASSERT_EQ(r.status, APTX_STATUS_ACCEPTED);
    r.deinit(r.stream);
    EXPECT_EQ(heap.live_count, 0) << "a closed stream leaves memory behind";
    disarm();
    // Must stop here on another count, since the expected statuses below are indexed by allocation
    // and there are two.
    ASSERT_EQ(allocations, 2); // the stream record, then the decoder

    const int32_t expected[] = {APTX_STATUS_NO_MEMORY, APTX_STATUS_DECODER_FAILED};
    for (int fail_at = 1; fail_at <= allocations; ++fail_at) {
        SCOPED_TRACE(fail_at);
        arm(fail_at);
        r = open();
        // When the second allocation fails the first has already succeeded, and as no deinit is
        // returned, the plug-in itself has to free it.
        EXPECT_EQ(heap.live_count, 0) << "a failed open leaves memory behind";
        disarm();
        EXPECT_EQ(r.status, expected[fail_at - 1]);
        EXPECT_EQ(r.stream, nullptr);
        EXPECT_EQ(r.decode, nullptr);
        EXPECT_EQ(r.deinit, nullptr);
        EXPECT_EQ(r.sample_rate, 0);
        EXPECT_EQ(r.channels, 0);
    }
}

TEST_P(AllocFailure, ProbeAllocatesNothing) {
    const std::vector<uint8_t> bytes = capability(GetParam());
    const stream_config config{0, bytes.data(), uint32_t(bytes.size() - 4)};
    arm(0);
    const stream_open_result r = new_codec_stream(APTX_PROBE_CONTEXT, &config);
    disarm();
    EXPECT_EQ(r.status, APTX_STATUS_ACCEPTED);
    EXPECT_EQ(heap.allocations, 0);
}

struct Delivered {
    int calls = 0;
    int64_t bytes = 0;
};

// Runs while the heap is armed, so it must not allocate anything itself.
void count_only(void *user, const int16_t *, int32_t byte_count, uint64_t, uint64_t) {
    auto *d = static_cast<Delivered *>(user);
    ++d->calls;
    d->bytes += byte_count;
}

TEST_P(AllocFailure, DecodingAllocatesNothing) {
    const bool hd = GetParam();
    std::vector<uint8_t> groups = encode(make_signal(Signal::music, 20000, 44100), hd);
    for (size_t i = 3000; i < 3040; ++i)
        groups[i] ^= 0xa5; // make it resynchronise too
    Delivered delivered;
    vandrel_set_thread_sink(count_only, &delivered);
    const stream_open_result r = open();
    ASSERT_EQ(r.status, APTX_STATUS_ACCEPTED);
    // Armed only after opening, whose own two allocations would otherwise be counted.
    arm(0);
    for (size_t at = 0; at < groups.size(); at += 660) {
        r.decode(r.stream, groups.data() + at, uint32_t(std::min<size_t>(660, groups.size() - at)),
                 at);
    }
    const int allocations = heap.allocations;
    disarm();
    r.deinit(r.stream);
    // The sink holds the address of a local of this test, so it is removed before that goes away.
    vandrel_set_thread_sink(nullptr, nullptr);
    // Shows that audio did come out; without it, zero allocations could mean that nothing was
    // decoded.
    EXPECT_GT(delivered.calls, 10);
    EXPECT_EQ(allocations, 0);
}

INSTANTIATE_TEST_SUITE_P(Variants, AllocFailure, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool> &info) {
                             return std::string(info.param ? "AptxHd" : "Aptx");
                         });

} // namespace
