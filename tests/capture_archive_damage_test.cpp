// Damaged compressed files and archives: the capture inside is handed out up to the damage, as
// much of it as the format's own tool recovers, with the cause in this tool's words; and the
// first bytes decide what a file is, never its name.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "input/capture_archive.h"
#include "packed_fixture.h"

namespace {

using namespace testing_aptx;
using aptx_host::Packing;

constexpr long kMiddle = 1L << 40;

class PackedDamage : public PackedCaptures {
  protected:
    void SetUp() override { put("call.log", capture_); }
    // `packed` with `count` bytes from `at` inverted, or cut at `at` where `count` is 0.
    void damage(const std::string &packed, long at, size_t count) {
        Bytes b = bytes_of(packed);
        const size_t from = at == kMiddle ? b.size() / 2
                            : at < 0      ? b.size() - size_t(-at)
                                          : size_t(at);
        ASSERT_LT(from, b.size());
        if (count == 0) {
            b.resize(from);
        } else {
            for (size_t i = from; i < std::min(b.size(), from + count); ++i)
                b[i] ^= 0xff;
        }
        write_file(dir_ / "damaged", b);
    }

    const Bytes capture_ = two_links(CaptureWriter::kH4).writer().bytes();
};

struct Damage {
    const char *label, *tool, *pack; // `pack` makes `packed` from call.log
    long at;           // where: bytes from the start, from the end where negative, or kMiddle
    size_t count;      // bytes inverted there; 0 cuts the file there
    const char *cause; // words that the warning holds
    // Writes `truth` from `damaged`: what the format's own tool recovers from it, which the
    // reader must hand out up to `slack` bytes less of (a decompressor's last block is lost with
    // it). Empty where the tool recovers nothing: then the member is not read at all.
    const char *recover;
    size_t slack;
};
// zip adds ".zip" to a name without an extension.
const char kZip[] = "zip -q packed.zip call.log && mv packed.zip packed";
const char kGzip[] = "gzip -c call.log > packed";
constexpr size_t kBlock = 1 << 16;
const Damage kDamage[] = {
    {"gzip cut short", "gzip", kGzip, kMiddle, 0, "gzip-compressed data is cut short",
     "gzip -dc < damaged > truth", 0},
    {"gzip data damaged", "gzip", kGzip, kMiddle, 4, "gzip-compressed data ",
     "gzip -dc < damaged > truth", 0},
    {"gzip's CRC-32", "gzip", kGzip, -8, 1, "fails its check", "gzip -dc < damaged > truth", 0},
    {"gzip's length", "gzip", kGzip, -4, 1, "fails its check", "gzip -dc < damaged > truth", 0},
    {"gzip cut in its header", "gzip", kGzip, 6, 0, "gzip-compressed data is cut short", "", 0},
    {"xz cut short", "xz", "xz -c call.log > packed", kMiddle, 0, "xz-compressed data is cut short",
     "xz -dc < damaged > truth", kBlock},
    {"xz data damaged", "xz", "xz -c call.log > packed", kMiddle, 4,
     "xz-compressed data is damaged", "xz -dc < damaged > truth", kBlock},
    {"zstd cut short", "zstd", "zstd -q -c call.log > packed", kMiddle, 0,
     "zstd-compressed data is cut short", "zstd -q -dc < damaged > truth", kBlock},
    {"zstd data damaged", "zstd", "zstd -q -c call.log > packed", kMiddle, 4,
     "zstd-compressed data", "zstd -q -dc < damaged > truth", 2 * kBlock},
    // bzip2's blocks are 900 kB (the capture fits in one), and a damaged one is all lost.
    {"bzip2 data damaged", "bzip2", "bzip2 -c call.log > packed", kMiddle, 4,
     "bzip2-compressed data is damaged", "bzip2 -dc < damaged > truth", 900000},
    {"zip member damaged", "zip", kZip, kMiddle, 4, "damaged", "unzip -p damaged > truth", kBlock},
    {"zip member's CRC-32", "zip", "zip -q0 packed.zip call.log && mv packed.zip packed", kMiddle,
     1, "the zip member's check (CRC-32) fails", "unzip -p damaged > truth", 0},
    {"zip cut inside the member", "zip", kZip, kMiddle, 0, "zip archive is cut short",
     "funzip < damaged > truth", kBlock},
    // The member's data starts after its 512-byte header, and comes in blocks of 512.
    {"tar cut inside the member", "tar", "tar -cf packed call.log", kMiddle, 0,
     "tar archive is cut short", "head -c $(($(wc -c < damaged) - 512)) call.log > truth", 512},
    {"tar.gz cut inside the member", "tar", "tar -czf packed call.log", kMiddle, 0,
     "gzip-compressed data is cut short", "gzip -dc < damaged | tail -c +513 > truth", 0},
    {"gzip'd member of a zip damaged", "zip",
     "gzip -c call.log > call.log.gz && zip -q0 packed.zip call.log.gz && mv packed.zip packed",
     kMiddle, 4, "gzip-compressed data ", "unzip -p damaged | gzip -dc > truth", 0},
};

// Whether `got` is the start of `truth`, and no more than `slack` bytes shorter.
::testing::AssertionResult starts_as(const Bytes &got, const Bytes &truth, size_t slack) {
    if (got.size() > truth.size() || !std::equal(got.begin(), got.end(), truth.begin()))
        return ::testing::AssertionFailure()
               << got.size() << " bytes, not the start of the " << truth.size() << " recovered";
    if (got.size() + slack < truth.size())
        return ::testing::AssertionFailure()
               << got.size() << " bytes of the " << truth.size() << " recovered";
    return ::testing::AssertionSuccess();
}

TEST_F(PackedDamage, HandsOutTheCaptureUpToTheDamageWithItsCause) {
    for (const Damage &d : kDamage) {
        SCOPED_TRACE(d.label);
        if (!have_tool(d.tool) || (d.recover[0] == 'u' && !have_tool("unzip"))) {
            ADD_FAILURE() << "no " << d.tool << " (cmake/deps.sh test installs it)";
            continue;
        }
        sh(std::string("rm -f packed truth && ") + d.pack);
        damage("packed", d.at, d.count);
        if (d.recover[0] != '\0') {
            const int status = system(
                (std::string("cd '") + dir_.path() + "' && { " + d.recover + "; } 2>/dev/null")
                    .c_str());
            (void)status; // the tools fail on damage, having written what they recovered
        }
        const Bytes truth = d.recover[0] != '\0' ? bytes_of("truth") : Bytes{};
        const Unpacked got = unpack("damaged");
        // Damaged where the reader must decompress to know what the file is: nothing to hand
        // out, so no more than the decompressor's block may be recoverable there.
        if (!got.opened) {
            EXPECT_NE(got.failure.message.find(d.cause), std::string::npos) << got.failure.message;
            EXPECT_EQ(got.failure.exit_code, aptx_host::kExitInput);
            EXPECT_LE(truth.size(), d.slack);
            continue;
        }
        ASSERT_EQ(got.members.size(), 1u) << got.failure.message;
        const UnpackedMember &m = got.members[0];
        const std::string said = m.readable() ? m.damage : m.problem.message;
        EXPECT_NE(said.find(d.cause), std::string::npos) << said;
        // In the tool's own words, never the library's.
        for (const char *jargon : {"library", "Lzma", "ZIP", "zlib", "(-", "INTERNAL"})
            EXPECT_EQ(said.find(jargon), std::string::npos) << said;
        if (!m.readable()) {
            EXPECT_EQ(m.problem.exit_code, aptx_host::kExitInput);
            EXPECT_TRUE(m.bytes.empty());
            EXPECT_LE(truth.size(), d.slack);
            continue;
        }
        if (d.count > 0) {
            EXPECT_TRUE(starts_as(m.bytes, truth, d.slack));
        } else { // cut: the start of the capture, and no less than the tool recovers
            EXPECT_TRUE(starts_as(m.bytes, capture_, capture_.size()));
            EXPECT_GE(m.bytes.size() + d.slack, truth.size());
        }
    }
}

struct Named {
    const char *label, *make; // writes `file` from call.log
    const char *file;
    Packing packing;
    size_t captures;
    const char *member;
};
const Named kNames[] = {
    {"gzip named as a zip", "gzip -c call.log > x.zip", "x.zip", Packing::gzip, 1, "x.zip"},
    {"zip named as gzip", "zip -q y.gz call.log", "y.gz", Packing::zip, 1, "call.log"},
    {"xz named as a capture", "xz -c call.log > z.btsnoop", "z.btsnoop", Packing::xz, 1,
     "z.btsnoop"},
    {"text named as a gzip'd capture", "echo text | gzip -c > btsnoop_hci.log.gz",
     "btsnoop_hci.log.gz", Packing::gzip, 0, ""},
};

TEST_F(PackedDamage, TheFirstBytesDecideNotTheName) {
    for (const Named &n : kNames) {
        SCOPED_TRACE(n.label);
        sh(n.make);
        const Bytes head = bytes_of(n.file);
        EXPECT_EQ(aptx_host::sniff_packing(head.data(), head.size()), n.packing);
        const Unpacked got = unpack(n.file);
        EXPECT_TRUE(got.opened) << got.failure.message;
        EXPECT_EQ(got.failure.exit_code, aptx_host::kExitOk) << got.failure.message;
        ASSERT_EQ(got.members.size(), n.captures);
        EXPECT_EQ(got.files, 1u);
        if (n.captures == 1) {
            EXPECT_EQ(got.members[0].path, n.member);
            EXPECT_TRUE(got.members[0].bytes == capture_);
        }
    }
}

TEST_F(PackedDamage, PlainCaptureNamedAsCompressedIsNotOpened) {
    put("plain.pcapng.gz", capture_);
    const Unpacked got = unpack("plain.pcapng.gz");
    EXPECT_FALSE(got.opened);
    EXPECT_EQ(got.failure.exit_code, aptx_host::kExitInput);
    EXPECT_EQ(got.failure.message, "neither compressed nor an archive");
}

} // namespace

namespace {

// A btsnoop header and 80 MiB of zeros (each 24 of them a record that parses), packed as a
// compression bomb is, in each packing.
struct Bomb {
    const char *label, *tool, *pack;
};
const Bomb kBombs[] = {
    {"gzip", "gzip", "gzip -9 -c bomb.log > packed"},
    {"xz", "xz", "xz -1 -c bomb.log > packed"},
    {"bzip2", "bzip2", "bzip2 -9 -c bomb.log > packed"},
    {"zip, deflated", "zip", "zip -q9 packed.zip bomb.log && mv packed.zip packed"},
    {"tar, gzip-compressed", "tar", "tar -czf packed bomb.log"},
};

class CompressionBomb : public PackedCaptures {};

// However it is packed, the capture ends as damage where it has come out 100 times faster than
// its packed bytes were read, once past 64 MiB, and nothing after it is read.
TEST_F(CompressionBomb, EndsAtTheSameBoundInEveryPacking) {
    sh("printf 'btsnoop\\0\\0\\0\\0\\1\\0\\0\\3\\352' > bomb.log && "
       "head -c 83886080 /dev/zero >> bomb.log");
    for (const Bomb &bomb : kBombs) {
        SCOPED_TRACE(bomb.label);
        if (!have_tool(bomb.tool)) {
            ADD_FAILURE() << "no " << bomb.tool << " (cmake/deps.sh test installs it)";
            continue;
        }
        sh(bomb.pack);
        const uint64_t packed = bytes_of("packed").size();
        ASSERT_GT(uint64_t(83886096) / packed, aptx_host::CaptureArchive::kBombRatio);
        const Unpacked got = unpack("packed");
        ASSERT_EQ(got.members.size(), 1u);
        const UnpackedMember &m = got.members[0];
        EXPECT_NE(m.damage.find("compression bomb"), std::string::npos) << m.damage;
        // Stopped at the first block past the floor: short of the whole by far.
        EXPECT_GE(m.bytes.size(), aptx_host::CaptureArchive::kBombFloor);
        EXPECT_LT(m.bytes.size(), aptx_host::CaptureArchive::kBombFloor + (1u << 20));
        EXPECT_EQ(got.failure.exit_code, aptx_host::kExitInput);
        EXPECT_NE(got.failure.message.find("compression bomb"), std::string::npos);
    }
}

} // namespace
