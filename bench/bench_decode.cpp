// The plug-in against bare libfreeaptx, the 24-to-16-bit reduction, opening and closing, and
// many streams at once. A and B run interleaved and repeated in one process; medians count.
#include <benchmark/benchmark.h>

#include <malloc.h>
#include <stdio.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "aptx_backend.h"
#include "bench_material.h"
#include "pcm_reduce.h"

namespace {

using aptx_bench::Material;

// Only the decode calls are timed: material, sink and stream are ready before the loop starts. In
// the threaded runs every thread enters here on its own, so each opens its own stream and installs
// the sink for itself, since a sink belongs to the thread that set it.
void plugin_decode(benchmark::State &state, bool hd, size_t groups) {
    const Material &m = aptx_bench::material(hd, groups);
    aptx_bench::install_reading_sink();
    const stream_open_result r = aptx_bench::open_stream(hd);
    size_t i = 0;
    for (auto _ : state) {
        r.decode(r.stream, m.payload(i), uint32_t(m.payload_bytes), i);
        ++i;
    }
    // The sum depends on the samples the sink has read; using it keeps that reading from counting
    // as dead work.
    benchmark::DoNotOptimize(aptx_bench::sink_checksum());
    r.deinit(r.stream);
    state.SetItemsProcessed(int64_t(state.iterations()));
    // A rate counter is divided by the run's time, CPU time unless real time was asked for. A
    // 660-byte aptX payload is 165 groups of 4 frames, 660 / 44100 = 15.0 ms of audio, so decoding
    // it in 15 us would show as about 1000.
    state.counters["audio_s_per_cpu_s"] = benchmark::Counter(
        m.seconds_per_payload() * double(state.iterations()), benchmark::Counter::kIsRate);
}

// The baseline for plugin_decode: the same payloads in the same order, but the 24-bit output stays
// in one buffer, with no reduction to 16 bits and no sink.
void bare_decode(benchmark::State &state, bool hd, size_t groups) {
    const Material &m = aptx_bench::material(hd, groups);
    aptx_context *ctx = aptx_init(hd);
    // A group decodes to 4 stereo frames of 3-byte samples, 24 bytes, so this holds exactly the
    // 1024 groups of the largest payload registered below. Larger payloads need a larger buffer.
    std::vector<uint8_t> pcm24(24576);
    size_t i = 0, written = 0;
    for (auto _ : state) {
        aptx_decode(ctx, m.payload(i++), m.payload_bytes, pcm24.data(), pcm24.size(), &written);
        benchmark::DoNotOptimize(pcm24.data());
    }
    aptx_finish(ctx);
    state.SetItemsProcessed(int64_t(state.iterations()));
}

// Takes its own copy because nth_element reorders it. With an even count the upper of the two
// middle values is returned: the third smallest of four.
double median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::nth_element(v.begin(), v.begin() + long(v.size() / 2), v.end());
    return v[v.size() / 2];
}

// The same payloads through the plug-in and through bare libfreeaptx in alternating batches, so
// that both see the same machine: the ratio of the batch medians is the plug-in's overhead.
void paired(benchmark::State &state, bool hd, size_t groups) {
    using Clock = std::chrono::steady_clock;
    const Material &m = aptx_bench::material(hd, groups);
    aptx_bench::install_reading_sink();
    const stream_open_result r = aptx_bench::open_stream(hd);
    aptx_context *ctx = aptx_init(hd);
    std::vector<uint8_t> pcm24(24576);
    // Keeps a batch near 2000 groups whatever the payload size, so that reading the clock weighs
    // little: 12 payloads of 165 groups, 18 of 108, or 2000 of a single group.
    const size_t batch = std::max<size_t>(1, 2000 / groups);
    // Each side counts its own payloads. Both run one batch per iteration, so the indexes are
    // equal again at its end and both sides have decoded the same stream.
    size_t ia = 0, ib = 0, written = 0;
    std::vector<double> a, b;
    auto run_plugin = [&] {
        const auto t0 = Clock::now();
        for (size_t k = 0; k < batch; ++k, ++ia)
            r.decode(r.stream, m.payload(ia), uint32_t(m.payload_bytes), ia);
        a.push_back(std::chrono::duration<double>(Clock::now() - t0).count());
    };
    auto run_bare = [&] {
        const auto t0 = Clock::now();
        for (size_t k = 0; k < batch; ++k, ++ib) {
            aptx_decode(ctx, m.payload(ib), m.payload_bytes, pcm24.data(), pcm24.size(), &written);
            benchmark::DoNotOptimize(pcm24.data());
        }
        b.push_back(std::chrono::duration<double>(Clock::now() - t0).count());
    };
    // Swapping the order each iteration spreads any advantage of going first or second over both
    // sides.
    bool plugin_first = true;
    for (auto _ : state) {
        if (plugin_first) {
            run_plugin();
            run_bare();
        } else {
            run_bare();
            run_plugin();
        }
        plugin_first = !plugin_first;
    }
    benchmark::DoNotOptimize(aptx_bench::sink_checksum());
    aptx_finish(ctx);
    r.deinit(r.stream);
    // One ratio per repetition, of which the summary later takes the median; 1.05 means the
    // plug-in needs 5% more time. The benchmark's own time covers both sides together and says
    // nothing about the overhead.
    state.counters["ratio"] = median(a) / median(b);
}

// Decodes one real payload up front, then times only its reduction. 1024 groups give 8192 samples
// over both channels, or 24576 bytes at 3 bytes each, which is where the fixed sizes below come
// from.
void reduce(benchmark::State &state) {
    const Material &m = aptx_bench::material(false, 1024);
    aptx_context *ctx = aptx_init(false);
    std::vector<uint8_t> pcm24(24576);
    size_t written = 0;
    aptx_decode(ctx, m.payload(1), m.payload_bytes, pcm24.data(), pcm24.size(), &written);
    aptx_finish(ctx);
    std::vector<int16_t> pcm16(8192);
    for (auto _ : state) {
        aptx::reduce_to_16(pcm24.data(), 8192, pcm16.data());
        benchmark::DoNotOptimize(pcm16.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * 24576);
}

void open_close(benchmark::State &state, bool hd) {
    for (auto _ : state) {
        const stream_open_result r = aptx_bench::open_stream(hd);
        benchmark::DoNotOptimize(r.stream);
        r.deinit(r.stream);
    }
}

// Prints the usual console table and also keeps the median rows, so that main can build its
// summary once all benchmarks have run. A name or counter that is not there reads as 0, as when a
// filter on the command line left the benchmark out.
struct Medians : benchmark::ConsoleReporter {
    std::map<std::string, Run> runs;
    void ReportRuns(const std::vector<Run> &report) override {
        for (const Run &run : report) {
            // The key is the run's name without the aggregate's suffix, so the name used at
            // registration finds it again.
            if (run.aggregate_name == "median") runs[run.run_name.str()] = run;
        }
        ConsoleReporter::ReportRuns(report);
    }
    double cpu_ns(const std::string &name) const {
        auto it = runs.find(name);
        return it == runs.end() ? 0 : it->second.GetAdjustedCPUTime();
    }
    double counter(const std::string &name, const std::string &key) const {
        auto it = runs.find(name);
        if (it == runs.end()) return 0;
        auto c = it->second.counters.find(key);
        return c == it->second.counters.end() ? 0 : double(c->second);
    }
};

// Registration and summary both walk this table. The groups are the payload size over the group
// size: 660 / 4 = 165 for aptX, 648 / 6 = 108 for aptX HD. The single-group rows show the cost of
// a call with the least decoding to hide it.
const struct {
    const char *label;
    bool hd;
    size_t groups;
} kPayloads[] = {{"aptX, 660-byte payloads", false, 165},
                 {"aptX HD, 648-byte payloads", true, 108},
                 {"aptX, single-group payloads", false, 1},
                 {"aptX HD, single-group payloads", true, 1}};

// Builds the name for registering and for looking up, for example decode/plugin/aptx/165; both
// must go through here or the summary finds nothing.
std::string key(const char *what, bool hd, size_t groups) {
    return std::string("decode/") + what + (hd ? "/aptxhd/" : "/aptx/") + std::to_string(groups);
}

// The growth of the heap in use while 64 streams are open together, divided by 64. The second
// reading has to come before the first deinit, or freed streams would drop out of the figure.
size_t memory_per_stream(bool hd) {
    constexpr int kStreams = 64;
    stream_open_result open[kStreams];
    const size_t before = mallinfo2().uordblks;
    for (stream_open_result &r : open)
        r = aptx_bench::open_stream(hd);
    const size_t after = mallinfo2().uordblks;
    for (stream_open_result &r : open)
        r.deinit(r.stream);
    return (after - before) / kStreams;
}

} // namespace

int main(int argc, char **argv) {
    std::vector<char *> args(argv, argv + argc);
    char reps[] = "--benchmark_repetitions=9";
    char interleave[] = "--benchmark_enable_random_interleaving=true";
    char aggregates[] = "--benchmark_report_aggregates_only=true";
    char min_time[] = "--benchmark_min_time=0.1";
    // The defaults go in right after the program's name, ahead of the caller's arguments, so that
    // a flag given on the command line is parsed later and wins.
    args.insert(args.begin() + 1, {reps, interleave, aggregates, min_time});
    int count = int(args.size());
    benchmark::Initialize(&count, args.data());

    for (const auto &p : kPayloads) {
        benchmark::RegisterBenchmark(key("plugin", p.hd, p.groups).c_str(), plugin_decode, p.hd,
                                     p.groups);
        benchmark::RegisterBenchmark(key("bare", p.hd, p.groups).c_str(), bare_decode, p.hd,
                                     p.groups);
        benchmark::RegisterBenchmark(key("paired", p.hd, p.groups).c_str(), paired, p.hd, p.groups);
    }
    // The same 8192 samples that reduce works on, decoded: the summary divides the reduction's
    // time by this one.
    benchmark::RegisterBenchmark("decode/bare/aptx/1024", bare_decode, false, size_t(1024));
    benchmark::RegisterBenchmark("reduce/8192", reduce);
    benchmark::RegisterBenchmark("open_close/aptx", open_close, false);
    benchmark::RegisterBenchmark("open_close/aptxhd", open_close, true);
    // hardware_concurrency may answer 0 when it cannot tell, hence the floor of 1.
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    // The 1 must stay first: the summary takes its single-thread baseline from that entry before
    // it reaches the others.
    std::vector<int> thread_counts = {1, 2, 4};
    if (cores > 4) thread_counts.push_back(int(cores));
    for (int n : thread_counts) {
        // Each thread its own stream, as a host decoding several links or captures at once.
        benchmark::RegisterBenchmark("streams", plugin_decode, false, size_t(165))
            ->Threads(n)
            ->UseRealTime();
        benchmark::RegisterBenchmark("streams_bare", bare_decode, false, size_t(165))
            ->Threads(n)
            ->UseRealTime();
    }

    Medians medians;
    benchmark::RunSpecifiedBenchmarks(&medians);

    printf("\nSummary (medians of %s repetitions; this machine: %u cores)\n", reps + 24, cores);
    printf("  %-32s %12s %12s %8s %8s %14s\n", "payloads", "plug-in ns", "bare ns", "ratio",
           "paired", "audio s/CPU s");
    for (const auto &p : kPayloads) {
        const double plugin = medians.cpu_ns(key("plugin", p.hd, p.groups));
        const double bare = medians.cpu_ns(key("bare", p.hd, p.groups));
        // Skips a row whose benchmarks did not run, which also avoids dividing by zero.
        if (plugin == 0 || bare == 0) continue;
        printf("  %-32s %12.0f %12.0f %8.3f %8.3f %14.0f\n", p.label, plugin, bare, plugin / bare,
               medians.counter(key("paired", p.hd, p.groups), "ratio"),
               medians.counter(key("plugin", p.hd, p.groups), "audio_s_per_cpu_s"));
    }
    const double reduce_ns = medians.cpu_ns("reduce/8192");
    const double decode_ns = medians.cpu_ns("decode/bare/aptx/1024");
    if (reduce_ns > 0 && decode_ns > 0) {
        // Bytes per nanosecond equal GB per second: 24576 bytes in 4096 ns would be 6.00 GB/s.
        printf("  reduction of 8192 samples: %.0f ns (%.2f GB/s of 24-bit input), %.2f%% of "
               "decoding them\n",
               reduce_ns, 24576 / reduce_ns, 100 * reduce_ns / decode_ns);
    }
    for (const char *variant : {"aptx", "aptxhd"}) {
        const double ns = medians.cpu_ns(std::string("open_close/") + variant);
        if (ns > 0) printf("  open and close, %s: %.0f ns per cycle\n", variant, ns);
    }
    // Measured here directly, outside the benchmark library; -1.0 means a call answered another
    // status than expected.
    printf("  probe of a configuration taken: %.1f ns; an open of one refused (SBC): %.1f ns\n",
           aptx_bench::probe_ns(true), aptx_bench::probe_ns(false));
    printf("  memory per open stream (mallinfo2, 64 streams): aptX %zu bytes, aptX HD %zu bytes\n",
           memory_per_stream(false), memory_per_stream(true));
    // The one-thread rates that efficiency is measured against. If one thread does 100 payloads/s
    // and four do 360, that is 360 / (4 * 100) = 0.90. The bare figure beside it shows how much of
    // the loss is the machine's own.
    double one = 0, one_bare = 0;
    for (int n : thread_counts) {
        const std::string suffix = "/real_time/threads:" + std::to_string(n);
        const double per_second = medians.counter("streams" + suffix, "items_per_second");
        const double bare = medians.counter("streams_bare" + suffix, "items_per_second");
        if (n == 1) one = per_second, one_bare = bare;
        if (per_second == 0 || bare == 0) continue;
        printf("  %2d streams on %2d threads: %8.0f payloads/s, scaling efficiency %.2f "
               "(bare libfreeaptx on this machine: %.2f)\n",
               n, n, per_second, per_second / (n * one), bare / (n * one_bare));
    }
    benchmark::Shutdown();
    return 0;
}
