// Writes the seed corpora from valid aptX and aptX HD streams: make_corpus DIR
// (DIR/config, DIR/payloads and DIR/capture must exist).
#include <stdio.h>

#include <string>
#include <vector>

#include "a2dp_scenario.h"
#include "aptx_capability.h"
#include "capability.h"
#include "signal_synth.h"

namespace {

void put(const std::string &path, const std::vector<uint8_t> &bytes) {
    FILE *f = fopen(path.c_str(), "wb");
    if (f == nullptr) return;
    fwrite(bytes.data(), 1, bytes.size(), f);
    fclose(f);
}

void op(std::vector<uint8_t> &out, uint8_t kind, uint16_t arg) {
    out.push_back(kind);
    out.push_back(uint8_t(arg));
    out.push_back(uint8_t(arg >> 8));
}

} // namespace

int main(int argc, char **argv) {
    if (argc != 2) return 2;
    const std::string dir = argv[1];
    int n = 0;
    // Configurations: [mode][len][capability].
    for (bool hd : {false, true}) {
        for (const aptx::RateBit &rate : aptx::kRates) {
            const std::vector<uint8_t> cap = aptx_host::capability_for(hd, rate.hz);
            for (uint32_t len : {uint32_t(cap.size() - 4), 6u, 0xffffffffu}) {
                std::vector<uint8_t> seed = {0x00, uint8_t(len), uint8_t(len >> 8),
                                             uint8_t(len >> 16), uint8_t(len >> 24)};
                seed.insert(seed.end(), cap.begin(), cap.end());
                put(dir + "/config/seed-" + std::to_string(n++), seed);
            }
        }
    }
    std::vector<uint8_t> old_hd = {0x00, 7,    0, 0, 0, 0x07, 0x09, 0x00,
                                   0xff, 0x4f, 0, 0, 0, 0x02, 0x00, 0x12};
    put(dir + "/config/seed-" + std::to_string(n++), old_hd);

    // Payload sequences: [variant and rate][tag seed][ops].
    n = 0;
    for (uint8_t head : {uint8_t(0x04), uint8_t(0x07)}) { // aptX 44.1 kHz, aptX HD 48 kHz
        const bool hd = head & 1;
        std::vector<uint8_t> clean = {head, 0x11};
        for (int i = 0; i < 8; ++i)
            op(clean, 1, 165);
        put(dir + "/payloads/seed-" + std::to_string(n++), clean);

        std::vector<uint8_t> lossy = {head, 0x22};
        op(lossy, 1, 165), op(lossy, 1, 165), op(lossy, 3, 165), op(lossy, 1, 165),
            op(lossy, 2, 37);
        op(lossy, 1, 165), op(lossy, 4, 12), op(lossy, 5, 300), op(lossy, 1, 1);
        put(dir + "/payloads/seed-" + std::to_string(n++), lossy);

        // Raw groups of a real stream as fuzzed bytes, some cut short.
        const std::vector<uint8_t> stream = aptx_host::encode_aptx(
            aptx_host::make_signal(aptx_host::Signal::chord, 2000, 44100, 9), hd);
        std::vector<uint8_t> raw = {head, 0x33};
        for (size_t at = 0, len = 96; at + len <= stream.size() && raw.size() < 3000;
             at += len, len += 5) {
            op(raw, 0, uint16_t(len));
            raw.insert(raw.end(), stream.begin() + long(at), stream.begin() + long(at + len));
        }
        put(dir + "/payloads/seed-" + std::to_string(n++), raw);
    }

    // Captures: short A2DP sessions on both datalinks, one cut off in the middle of a record.
    n = 0;
    for (uint32_t datalink :
         {testing_aptx::CaptureWriter::kH4, testing_aptx::CaptureWriter::kMonitor}) {
        for (bool hd : {false, true}) {
            const std::vector<uint8_t> bytes =
                testing_aptx::one_link(datalink, hd, 6).writer().bytes();
            put(dir + "/capture/seed-" + std::to_string(n++), bytes);
            put(dir + "/capture/seed-" + std::to_string(n++),
                std::vector<uint8_t>(bytes.begin(), bytes.begin() + long(bytes.size() * 2 / 3)));
        }
    }
    // Captures as people make them: started inside a frame of a stream whose signalling is
    // not in the file (its media found by content), and every record cut to 40 bytes.
    for (bool hd : {false, true}) {
        testing_aptx::Link link{.hd = hd, .rate = 48000};
        link.capture_from = 3;
        link.capture_inside = 1;
        put(dir + "/capture/seed-" + std::to_string(n++),
            testing_aptx::one_stream(testing_aptx::CaptureWriter::kH4, link, 0.08, 200, false)
                .writer()
                .bytes());
    }
    const testing_aptx::Link whole{};
    put(dir + "/capture/seed-" + std::to_string(n++),
        testing_aptx::one_stream(testing_aptx::CaptureWriter::kMonitor, whole, 0.1, 200, true, 40)
            .writer()
            .bytes());
    return 0;
}
