// A btsnoop capture of one long aptX stream, of about the size asked for, written to standard
// output as it is made: the input of the peak-memory benchmark (cmake/bench-memory.sh). Made by
// the tests' own capture writer, a thousand media packets at a time, so that neither the
// generator nor a disk holds more than that unless asked to.
//
//   aptx_capture_generator [MIB]   (default 2048)
#include <stdio.h>
#include <stdlib.h>

#include <vector>

#include "a2dp_scenario.h"
#include "bench_material.h"

namespace {

using testing_aptx::A2dpCapture;
using testing_aptx::CaptureWriter;
using testing_aptx::Link;

bool write_all(const uint8_t *data, size_t size) { return fwrite(data, 1, size, stdout) == size; }

} // namespace

int main(int argc, char **argv) {
    const uint64_t wanted = uint64_t(argc > 1 ? strtoull(argv[1], nullptr, 10) : 2048) << 20;
    // 150 groups a packet: 13.6 ms of 44.1 kHz audio, as a phone sends it; one ACL record each.
    const aptx_bench::Material &m = aptx_bench::material(false, 150);
    Link link{.handle = 0x0041,
              .remote = testing_aptx::kHeadset,
              .hd = false,
              .rate = 44100,
              .scms_t = false,
              .payload_bytes = m.payload_bytes,
              .lost = {},
              .pacing = {.rate = 44100}};
    A2dpCapture capture(CaptureWriter::kH4, 1021);
    capture.setup(link);
    uint64_t written = 0;
    size_t skip = 0; // the file header, once written
    for (size_t n = 0; written < wanted; ++n) {
        const uint8_t *payload = m.payload(n);
        capture.media(link, n, std::vector<uint8_t>(payload, payload + m.payload_bytes));
        if (n % 1000 != 999) continue;
        const std::vector<uint8_t> &bytes = capture.writer().bytes();
        if (!write_all(bytes.data() + skip, bytes.size() - skip)) return 1;
        written += bytes.size() - skip;
        skip = 16;
        capture.writer().discard_records();
        capture.expected.back() = {capture.expected.back().capability, {}, 0, 0};
    }
    return fflush(stdout) == 0 ? 0 : 1;
}
