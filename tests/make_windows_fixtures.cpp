// Decodes a set of streams with this (Linux) build of the plug-in and writes what it delivered,
// payload by payload, as fixtures for the Windows build, and two captures: make_windows_fixtures
// DIR
#include <stdio.h>

#include <string>
#include <vector>

#include "a2dp_scenario.h"
#include "aptx_plugin.h"
#include "aptx_stream.h"
#include "capability.h"
#include "fixture_io.h"
#include "sink_capture.h"

using namespace testing_aptx;

namespace {

// Builds one fixture by cutting an encoded signal into payloads, dropping or damaging some, and
// running the rest through one plug-in stream in order. `lost` and `corrupt` count payloads as
// cut, before any is dropped; size_t(-1) for `corrupt` matches none.
Fixture decode(bool hd, int rate, size_t payload_groups, size_t seconds_tenths,
               const std::vector<size_t> &lost, size_t corrupt) {
    Fixture x;
    x.capability = aptx_host::capability_for(hd, rate);
    // `seconds_tenths` is multiplied before the division: 20 tenths at 44100 Hz ask for 20 * 44100
    // / 10 = 88200.
    const std::vector<uint8_t> groups = encode(
        make_signal(aptx_host::Signal::music, seconds_tenths * size_t(rate) / 10, rate, 21), hd);
    const size_t bytes = payload_groups * group_bytes(hd);
    // `i` advances for skipped payloads too, so with {40} lost, payload 60 is still the one
    // damaged, although it then sits at index 59 of `x.payloads`.
    for (size_t at = 0, i = 0; at < groups.size(); at += bytes, ++i) {
        bool skip = false;
        for (size_t l : lost)
            skip = skip || l == i;
        if (skip) continue;
        x.payloads.emplace_back(groups.begin() + long(at),
                                groups.begin() + long(std::min(groups.size(), at + bytes)));
        // Flips all bits of the middle byte and leaves the length alone: a payload of 165
        // four-byte groups has 660 bytes, so byte 330 changes.
        if (i == corrupt) x.payloads.back()[x.payloads.back().size() / 2] ^= 0xff;
    }
    const stream_config config{0, x.capability.data(), uint32_t(x.capability.size() - 4)};
    const stream_open_result r = new_codec_stream(nullptr, &config);
    x.sample_rate = r.sample_rate;
    SinkCapture sink;
    for (size_t i = 0; i < x.payloads.size(); ++i) {
        r.decode(r.stream, x.payloads[i].data(), uint32_t(x.payloads[i].size()), i);
        // Every payload gets an entry, so `delivered` stays parallel to `payloads`; the entry
        // stays empty unless the sink's latest call carries this payload's tag.
        x.delivered.emplace_back();
        if (!sink.calls.empty() && sink.calls.back().tag == i)
            x.delivered.back() = sink.calls.back().samples;
    }
    r.deinit(r.stream);
    return x;
}

} // namespace

int main(int argc, char **argv) {
    if (argc != 2) return 2;
    const std::string dir = argv[1];
    // The order matters: each entry is written under the name at the same index in
    // `kWindowsFixtures`.
    const Fixture fixtures[] = {
        decode(false, 44100, 165, 20, {}, size_t(-1)),
        decode(true, 48000, 108, 20, {}, size_t(-1)),
        decode(false, 44100, 165, 20, {40}, 60),
        decode(true, 48000, 108, 20, {50, 51}, 70),
        decode(false, 32000, 1, 2, {}, size_t(-1)),
        decode(true, 16000, 1500, 10, {}, size_t(-1)),
    };
    for (size_t i = 0; i < std::size(fixtures); ++i) {
        const std::string path = dir + "/" + kWindowsFixtures[i] + ".fixture";
        if (!write_fixture(path, fixtures[i])) {
            fprintf(stderr, "cannot write %s\n", path.c_str());
            return 1;
        }
    }
    // Two links as btsnoop captures, from which capture_runs.sh makes the pcap, pcapng,
    // compressed and archived captures that both builds must read alike.
    const std::pair<const char *, uint32_t> captures[] = {
        {"two-links.btsnoop", CaptureWriter::kH4},
        {"two-links-monitor.btsnoop", CaptureWriter::kMonitor}};
    for (const auto &[name, datalink] : captures) {
        const std::vector<uint8_t> bytes = two_links(datalink).writer().bytes();
        FILE *f = fopen((dir + "/" + name).c_str(), "wb");
        const bool written =
            f != nullptr && fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
        // fclose comes before the test of `written`, so the file is closed after a short write
        // too, and an error in flushing buffered bytes also counts as a failure.
        if (f == nullptr || fclose(f) != 0 || !written) {
            fprintf(stderr, "cannot write %s/%s\n", dir.c_str(), name);
            return 1;
        }
    }
    printf("wrote %zu fixtures and two captures to %s\n", std::size(fixtures), dir.c_str());
    return 0;
}
