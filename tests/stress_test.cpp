/*
 * Loads the decoder in two ways: 64 streams shared among 16 threads, and thousands of streams
 * opened and closed one after another. The threaded test builds its payloads and the PCM expected
 * of them, from a reference decoder, before any thread starts, so the threads only read them. Each
 * thread installs its own sink, counts its failures and stores them in its own slot, which is read
 * after the join.
 */
#include <gtest/gtest.h>

#include <malloc.h>

#include <thread>
#include <vector>

#include "aptx_plugin.h"
#include "aptx_stream.h"
#include "vandrel.h"

namespace {

using namespace testing_aptx;

constexpr int kThreads = 16;
constexpr int kStreamsPerThread = 4; // 64 streams in all
constexpr int kRounds = 3;

struct Material {
    bool hd;
    size_t payload_bytes;
    std::vector<uint8_t> groups;
    std::vector<int16_t> want;
};

const std::vector<Material> &materials() {
    static const std::vector<Material> all = [] {
        std::vector<Material> m;
        const Signal signals[] = {Signal::chord, Signal::sweep, Signal::noise, Signal::music};
        for (int i = 0; i < kThreads * kStreamsPerThread; ++i) {
            const bool hd = i % 3 == 0;
            // Payloads run from 7 groups, where i % 9 is 0, to 255, where it is 8. The four
            // consecutive entries that one thread takes therefore differ in packet size.
            Material x{hd, group_bytes(hd) * size_t(7 + 31 * (i % 9)), {}, {}};
            x.groups =
                encode(make_signal(signals[i % 4], size_t(3000 + 97 * i), 44100, uint32_t(i)), hd);
            x.want = reference_decode(x.groups, hd);
            m.push_back(std::move(x));
        }
        return m;
    }();
    return all;
}

struct Collected {
    std::vector<int16_t> *current = nullptr;
    int calls_in_this_decode = 0;
    int overlong = 0;
};

void collect(void *user, const int16_t *pcm, int32_t bytes, uint64_t, uint64_t) {
    auto *c = static_cast<Collected *>(user);
    // The count is set to 0 before each decode, so a second delivery for the same payload shows up
    // here as a failure.
    if (++c->calls_in_this_decode > 1) ++c->overlong;
    c->current->insert(c->current->end(), pcm, pcm + bytes / 2);
}

// One thread keeps its four streams open together and feeds them in turn, payload by payload.
int run_thread(int thread) {
    Collected collected;
    vandrel_set_thread_sink(collect, &collected);
    int mismatches = 0;
    for (int round = 0; round < kRounds; ++round) {
        stream_open_result open[kStreamsPerThread];
        std::vector<int16_t> got[kStreamsPerThread];
        size_t at[kStreamsPerThread] = {};
        const Material *m[kStreamsPerThread];
        for (int s = 0; s < kStreamsPerThread; ++s) {
            m[s] = &materials()[size_t(thread * kStreamsPerThread + s)];
            const std::vector<uint8_t> cap = capability(m[s]->hd);
            const stream_config config{0, cap.data(), uint32_t(cap.size() - 4)};
            open[s] = new_codec_stream(&got[s], &config);
            // Mismatches alone reach at most 3 rounds * 4 streams = 12, so 1000 stands out as a
            // refused stream.
            if (open[s].status != APTX_STATUS_ACCEPTED) return 1000;
        }
        for (bool more = true; more;) {
            more = false;
            for (int s = 0; s < kStreamsPerThread; ++s) {
                if (at[s] >= m[s]->groups.size()) continue;
                more = true;
                const size_t len = std::min(m[s]->payload_bytes, m[s]->groups.size() - at[s]);
                // One sink serves all four streams of the thread, so it must point at this
                // stream's buffer before the decode that fills it.
                collected.current = &got[s];
                collected.calls_in_this_decode = 0;
                open[s].decode(open[s].stream, m[s]->groups.data() + at[s], uint32_t(len), at[s]);
                at[s] += len;
            }
        }
        for (int s = 0; s < kStreamsPerThread; ++s) {
            open[s].deinit(open[s].stream);
            if (got[s] != m[s]->want) ++mismatches;
        }
    }
    vandrel_set_thread_sink(nullptr, nullptr);
    return mismatches + collected.overlong;
}

TEST(Stress, SixtyFourStreamsOnSixteenThreadsStayBitExact) {
    materials();
    int failures[kThreads] = {};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&failures, t] { failures[t] = run_thread(t); });
    for (std::thread &t : threads)
        t.join();
    for (int t = 0; t < kThreads; ++t)
        EXPECT_EQ(failures[t], 0) << "thread " << t;
}

TEST(Stress, TenThousandOpenCloseCyclesLeaveTheHeapAsItWas) {
#if defined(APTX_SANITIZED)
    GTEST_SKIP() << "the sanitizer's own heap has no comparable figures";
#else
    const std::vector<uint8_t> aptx = capability(false), hd = capability(true);
    const stream_config configs[] = {{0, aptx.data(), uint32_t(aptx.size() - 4)},
                                     {0, hd.data(), uint32_t(hd.size() - 4)}};
    // Six bytes are one aptX HD group, but one and a half aptX groups of four bytes.
    const uint8_t group[6] = {};
    auto cycle = [&](int i) {
        const stream_open_result r = new_codec_stream(nullptr, &configs[i % 2]);
        // A failed assertion leaves only this call of the lambda: a refused stream is neither
        // decoded nor closed, and the loop goes on.
        ASSERT_EQ(r.status, APTX_STATUS_ACCEPTED);
        r.decode(r.stream, group, 6, 0);
        r.deinit(r.stream);
    };
    for (int i = 0; i < 100; ++i)
        cycle(i); // let the heap settle
    // Bytes in use, not heap size, so the comparison can be exact: 16 bytes left behind by each
    // aptX stream would add 80,000 over its 5,000 cycles.
    const size_t before = mallinfo2().uordblks;
    for (int i = 0; i < 10000; ++i)
        cycle(i);
    EXPECT_EQ(mallinfo2().uordblks, before);
#endif
}

} // namespace
