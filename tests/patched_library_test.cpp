// The bundled builds of libfreeaptx carry patches of ours for speed (patches/). Each build must
// decode every stream of the test corpus to the very bytes of the system's unpatched library:
// generated streams of both variants, clean and damaged, every fuzz corpus input as raw bytes, and
// every fixture's payloads. The comparison is at the library's own interface, call by call: the
// bytes written, the input taken, and the sync and drop reports, before the plug-in reduces any
// sample.
#include <gtest/gtest.h>

#include <dirent.h>
#include <stdio.h>
#include <string.h>

#include <string>
#include <vector>

#include "aptx_backend.h"
#include "aptx_stream.h"
#include "capability.h"
#include "codec_library.h"
#include "fixture_io.h"

namespace {

using namespace testing_aptx;

struct Call {
    size_t taken, written, dropped;
    int synced;
    std::vector<uint8_t> pcm24;
    bool operator==(const Call &) const = default;
};

// Every chunk through aptx_decode_sync of one decoder, into a room that holds all of it.
template <typename Init, typename Decode, typename Finish>
std::vector<Call> decode_chunks(Init init, Decode decode, Finish finish, bool hd,
                                const std::vector<std::vector<uint8_t>> &chunks) {
    aptx_context *ctx = init(hd);
    std::vector<Call> calls;
    for (const auto &chunk : chunks) {
        Call c{};
        c.pcm24.resize(chunk.size() / group_bytes(hd) * 24 + 24);
        c.taken = decode(ctx, chunk.data(), chunk.size(), c.pcm24.data(), c.pcm24.size(),
                         &c.written, &c.synced, &c.dropped);
        c.pcm24.resize(c.written);
        calls.push_back(std::move(c));
    }
    finish(ctx);
    return calls;
}

// `stream` cut into chunks of `bytes` (the last one shorter).
std::vector<std::vector<uint8_t>> chunks_of(const std::vector<uint8_t> &stream, size_t bytes) {
    std::vector<std::vector<uint8_t>> out;
    for (size_t at = 0; at < stream.size(); at += bytes)
        out.emplace_back(stream.begin() + long(at),
                         stream.begin() + long(std::min(stream.size(), at + bytes)));
    return out;
}

class PatchedLibrary : public ::testing::Test {
  protected:
    // Each bundled build against the system library on the same chunks; returns the bytes of
    // audio that the system library wrote, so that a case can show it decoded something.
    size_t expect_every_build_alike(bool hd, const std::vector<std::vector<uint8_t>> &chunks) {
        const std::vector<Call> want =
            decode_chunks(aptx_init, aptx_decode_sync, aptx_finish, hd, chunks);
        size_t count = 0;
        const aptx::CodecLibrary *builds = aptx::codec_libraries(count);
        EXPECT_GE(count, 1u);
        // The builds from the baseline up to the one this processor takes: the others' code would
        // not run here.
        const aptx::CodecLibrary &here = aptx::codec_library_for(aptx::read_cpu_features());
        for (size_t i = 0; i < count && (i == 0 || &builds[i - 1] != &here); ++i) {
            SCOPED_TRACE(builds[i].name);
            const std::vector<Call> got =
                decode_chunks(builds[i].init, builds[i].decode_sync, builds[i].finish, hd, chunks);
            EXPECT_EQ(got.size(), want.size());
            for (size_t k = 0; k < std::min(got.size(), want.size()); ++k) {
                if (got[k] == want[k]) continue;
                ADD_FAILURE() << "chunk " << k << " of " << want.size() << ": took " << got[k].taken
                              << " (want " << want[k].taken << "), wrote " << got[k].written
                              << " (want " << want[k].written << ")";
                break;
            }
        }
        size_t audio = 0;
        for (const Call &c : want)
            audio += c.written;
        return audio;
    }
};

// A clean stream with damage done to it: every `every`-th byte flipped from `from` on, and `cut`
// bytes taken out after a third, so that the decoder loses and searches for sync.
std::vector<uint8_t> damaged(std::vector<uint8_t> s, size_t every, size_t cut) {
    if (every != 0) {
        for (size_t k = s.size() / 2; k < s.size(); k += every)
            s[k] ^= uint8_t(0x5a);
    }
    if (cut != 0) s.erase(s.begin() + long(s.size() / 3), s.begin() + long(s.size() / 3 + cut));
    return s;
}

TEST_F(PatchedLibrary, DecodesGeneratedStreamsOfBothVariantsLikeTheSystemLibrary) {
    const struct {
        Signal signal;
        int rate;
        uint32_t seed;
        size_t chunk_groups; // payload size in groups
        size_t flip_every, cut;
    } cases[] = {
        {Signal::music, 44100, 3, 165, 0, 0},  {Signal::music, 48000, 4, 108, 0, 0},
        {Signal::noise, 44100, 5, 64, 0, 0},   {Signal::sweep, 32000, 6, 1, 0, 0},
        {Signal::chord, 16000, 7, 1000, 0, 0}, {Signal::music, 44100, 8, 165, 331, 0},
        {Signal::noise, 48000, 9, 100, 0, 3},  {Signal::music, 44100, 10, 37, 997, 5},
    };
    for (bool hd : {false, true}) {
        for (const auto &c : cases) {
            SCOPED_TRACE((hd ? "aptX HD, seed " : "aptX, seed ") + std::to_string(c.seed));
            const std::vector<uint8_t> clean =
                encode(make_signal(c.signal, size_t(c.rate) * 3 / 2, c.rate, c.seed), hd);
            const std::vector<uint8_t> stream = damaged(clean, c.flip_every, c.cut);
            // Chunks of odd sizes too, which split groups between calls.
            for (size_t bytes : {c.chunk_groups * group_bytes(hd), size_t(1001)}) {
                const size_t audio = expect_every_build_alike(hd, chunks_of(stream, bytes));
                // 24-bit stereo: 24 bytes a group, the first 90 frames withheld.
                EXPECT_GT(audio, clean.size() / group_bytes(hd) * 24 / 2);
            }
        }
    }
}

std::vector<std::string> files_in(const std::string &dir) {
    std::vector<std::string> out;
    if (DIR *d = opendir(dir.c_str())) {
        while (const dirent *e = readdir(d)) {
            if (e->d_name[0] != '.') out.push_back(dir + "/" + e->d_name);
        }
        closedir(d);
    }
    return out;
}

std::vector<uint8_t> read_file(const std::string &path) {
    std::vector<uint8_t> out;
    if (FILE *f = fopen(path.c_str(), "rb")) {
        uint8_t buffer[4096];
        for (size_t n; (n = fread(buffer, 1, sizeof buffer, f)) > 0;)
            out.insert(out.end(), buffer, buffer + n);
        fclose(f);
    }
    return out;
}

TEST_F(PatchedLibrary, DecodesEveryFuzzCorpusInputLikeTheSystemLibrary) {
    // Each input's bytes as a stream of each variant, alone and between two stretches of a clean
    // stream, so that the garbage meets a decoder in full swing and sync is found again after it.
    size_t inputs = 0;
    for (const char *target : {"config", "payloads", "mutations", "capture"}) {
        for (const std::string &path : files_in(std::string(APTX_FUZZ_CORPUS) + "/" + target)) {
            SCOPED_TRACE(path);
            const std::vector<uint8_t> bytes = read_file(path);
            ++inputs;
            for (bool hd : {false, true}) {
                const std::vector<uint8_t> clean =
                    encode(make_signal(Signal::music, 22050, 44100, 12), hd);
                std::vector<uint8_t> spliced(clean.begin(), clean.begin() + long(clean.size() / 2));
                spliced.insert(spliced.end(), bytes.begin(), bytes.end());
                spliced.insert(spliced.end(), clean.begin() + long(clean.size() / 2), clean.end());
                expect_every_build_alike(hd, chunks_of(bytes, 660));
                const size_t audio = expect_every_build_alike(hd, chunks_of(spliced, 648));
                EXPECT_GT(audio, clean.size() / group_bytes(hd) * 24 / 2);
            }
        }
    }
    EXPECT_GE(inputs, 20u) << "the fuzz corpus is not at " << APTX_FUZZ_CORPUS;
}

TEST_F(PatchedLibrary, DecodesEveryFixturesPayloadsLikeTheSystemLibrary) {
    size_t fixtures = 0;
    for (const std::string &path : files_in(APTX_PATCH_FIXTURES)) {
        // The same run writes its captures beside the decoded fixtures.
        if (!path.ends_with(".fixture")) continue;
        SCOPED_TRACE(path);
        Fixture x;
        ASSERT_TRUE(read_fixture(path, x));
        ++fixtures;
        const bool hd = aptx_host::capability_is_hd(x.capability);
        EXPECT_GT(expect_every_build_alike(hd, x.payloads), 0u);
    }
    EXPECT_GE(fixtures, 6u) << "no fixtures in " << APTX_PATCH_FIXTURES;
}

} // namespace
