/*
 * Decodes sixteen different streams at once and holds each to the reference decoder's output. The
 * main thread fills in the jobs first, then each thread works on its own job alone, so no lock is
 * taken. Results stay in the job and are compared only after all threads have joined.
 */
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "aptx_plugin.h"
#include "aptx_stream.h"
#include "sink_capture.h"

namespace {

using namespace testing_aptx;

struct Job {
    bool hd;
    Signal signal;
    size_t payload_bytes;
    std::vector<uint8_t> groups;
    std::vector<int16_t> want;
    std::vector<int16_t> got;
    int calls_over_one = 0;
};

// Each thread opens its own stream, installs its own sink and decodes its own stream.
void run(Job &job, int rounds) {
    SinkCapture sink;
    for (int round = 0; round < rounds; ++round) {
        const std::vector<uint8_t> bytes = capability(job.hd);
        const stream_config config{0, bytes.data(), uint32_t(bytes.size() - 4)};
        const stream_open_result r = new_codec_stream(&job, &config);
        if (r.status != APTX_STATUS_ACCEPTED) return;
        // The sink outlives the round, so without this the samples compared below would include
        // earlier rounds'.
        sink.calls.clear();
        for (size_t at = 0; at < job.groups.size(); at += job.payload_bytes) {
            const size_t calls = sink.calls.size();
            r.decode(r.stream, job.groups.data() + at,
                     uint32_t(std::min(job.payload_bytes, job.groups.size() - at)), at);
            if (sink.calls.size() > calls + 1) ++job.calls_over_one;
        }
        r.deinit(r.stream);
        job.got = sink.all_samples();
        // Stopping here keeps the differing samples in `got` for the comparison after the join.
        if (job.got != job.want) return;
    }
}

TEST(ManyStreams, EachThreadsStreamIsBitExact) {
    const Signal signals[] = {Signal::chord, Signal::sweep, Signal::noise, Signal::music};
    std::vector<Job> jobs;
    for (int i = 0; i < 16; ++i) {
        // Odd jobs are HD, with payloads in multiples of 6 bytes, the others of 4: job 0 gets 80,
        // job 1 gets 222.
        Job job{i % 2 == 1,
                signals[i % 4],
                size_t(i % 2 ? 6 * (20 + 17 * i) : 4 * (20 + 17 * i)),
                {},
                {},
                {}};
        job.groups =
            encode(make_signal(job.signal, 8000 + 500 * i, 44100, uint32_t(i + 1)), job.hd);
        job.want = reference_decode(job.groups, job.hd);
        jobs.push_back(std::move(job));
    }
    // Threads hold references into `jobs`, so it must not grow from here on.
    std::vector<std::thread> threads;
    for (Job &job : jobs)
        threads.emplace_back(run, std::ref(job), 5);
    for (std::thread &t : threads)
        t.join();
    for (size_t i = 0; i < jobs.size(); ++i) {
        EXPECT_EQ(jobs[i].got, jobs[i].want) << "stream " << i;
        EXPECT_EQ(jobs[i].calls_over_one, 0) << "stream " << i;
    }
}

} // namespace
