// Decoding fixtures that one build writes and another checks against: a capability, the
// payloads, and what the plug-in delivered for each payload. Little-endian binary.
#pragma once

#include <stdint.h>
#include <stdio.h>

#include <string>
#include <vector>

namespace testing_aptx {

// Stores a decoding run as an 8-byte magic followed by untagged fields and length-prefixed lists,
// and loads it back. The writer and the reader have to walk the fields in the same order, because
// nothing in the file names them. payloads and delivered run in parallel: entry i of one belongs
// to entry i of the other, and the writer counts both by payloads.
struct Fixture {
    std::vector<uint8_t> capability;
    int32_t sample_rate = 0;
    std::vector<std::vector<uint8_t>> payloads;
    std::vector<std::vector<int16_t>> delivered; // per payload; empty when nothing was delivered
};

namespace fixture_detail {
// Shifts fix the byte order whatever the host's is: 0x01020304 goes out as 04 03 02 01.
inline void put32(FILE *f, uint32_t v) {
    const uint8_t b[4] = {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
    fwrite(b, 1, 4, f);
}
// A short read leaves v as it was.
inline bool get32(FILE *f, uint32_t &v) {
    uint8_t b[4];
    if (fread(b, 1, 4, f) != 4) return false;
    v = uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
    return true;
}
} // namespace fixture_detail

inline bool write_fixture(const std::string &path, const Fixture &x) {
    using namespace fixture_detail;
    // Binary mode matters on Windows, where text mode would write a 0x0A byte as two.
    FILE *f = fopen(path.c_str(), "wb");
    if (f == nullptr) return false;
    fwrite("APTXFIX1", 1, 8, f);
    put32(f, uint32_t(x.capability.size()));
    fwrite(x.capability.data(), 1, x.capability.size(), f);
    put32(f, uint32_t(x.sample_rate));
    put32(f, uint32_t(x.payloads.size()));
    for (size_t i = 0; i < x.payloads.size(); ++i) {
        put32(f, uint32_t(x.payloads[i].size()));
        fwrite(x.payloads[i].data(), 1, x.payloads[i].size(), f);
        // Counted in samples, not bytes: 3 here means that 6 bytes follow.
        put32(f, uint32_t(x.delivered[i].size()));
        for (int16_t s : x.delivered[i]) {
            const uint8_t b[2] = {uint8_t(uint16_t(s)), uint8_t(uint16_t(s) >> 8)};
            fwrite(b, 1, 2, f);
        }
    }
    return fclose(f) == 0;
}

// Entries are appended, so x has to come with both lists empty; after false it may be partly
// filled.
inline bool read_fixture(const std::string &path, Fixture &x) {
    using namespace fixture_detail;
    FILE *f = fopen(path.c_str(), "rb");
    if (f == nullptr) return false;
    char magic[8];
    uint32_t n = 0, count = 0, rate = 0;
    bool ok =
        fread(magic, 1, 8, f) == 8 && std::string(magic, 8) == "APTXFIX1" && get32(f, n) && n < 256;
    x.capability.resize(n);
    ok = ok && fread(x.capability.data(), 1, n, f) == n && get32(f, rate) && get32(f, count);
    x.sample_rate = int32_t(rate);
    for (uint32_t i = 0; ok && i < count; ++i) {
        std::vector<uint8_t> payload;
        ok = get32(f, n) && n < (1u << 20);
        payload.resize(ok ? n : 0);
        // n is the payload's length until fread is done and then becomes the sample count, so the
        // order of this chain matters.
        ok = ok && fread(payload.data(), 1, n, f) == n && get32(f, n) && n <= 8192;
        std::vector<uint8_t> raw(ok ? 2 * size_t(n) : 0);
        ok = ok && fread(raw.data(), 1, raw.size(), f) == raw.size();
        std::vector<int16_t> samples(raw.size() / 2);
        // Bytes FE FF join to 0xFFFE, which is sample -2.
        for (size_t k = 0; k < samples.size(); ++k)
            samples[k] = int16_t(uint16_t(raw[2 * k] | raw[2 * k + 1] << 8));
        x.payloads.push_back(std::move(payload));
        x.delivered.push_back(std::move(samples));
    }
    fclose(f);
    return ok;
}

// The fixtures the Linux build writes for the Windows tests.
inline const char *const kWindowsFixtures[] = {"aptx-clean",   "aptxhd-clean", "aptx-lossy",
                                               "aptxhd-lossy", "aptx-groups",  "aptxhd-oversized"};

} // namespace testing_aptx
