// Damaged compressed files and archives end with an error that says so, and never hand out a
// capture whose bytes are not the original's; and the first bytes decide what a file is, never
// its name.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "capture_archive.h"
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
    long at;      // where: bytes from the start, from the end where negative, or kMiddle
    size_t count; // bytes inverted there; 0 cuts the file there
};
// zip adds ".zip" to a name without an extension.
const char kZip[] = "zip -q packed.zip call.log && mv packed.zip packed";
const Damage kDamage[] = {
    {"gzip cut short", "gzip", "gzip -c call.log > packed", kMiddle, 0},
    {"gzip data damaged", "gzip", "gzip -c call.log > packed", kMiddle, 4},
    {"gzip's CRC-32", "gzip", "gzip -c call.log > packed", -8, 1},         // the trailer: CRC-32,
    {"gzip's length", "gzip", "gzip -c call.log > packed", -4, 1},         // then the length
    {"gzip cut in its header", "gzip", "gzip -c call.log > packed", 6, 0}, // of 10 bytes
    {"xz cut short", "xz", "xz -c call.log > packed", kMiddle, 0},
    {"xz data damaged", "xz", "xz -c call.log > packed", kMiddle, 4},
    {"zstd data damaged", "zstd", "zstd -q -c call.log > packed", kMiddle, 4},
    {"bzip2 data damaged", "bzip2", "bzip2 -c call.log > packed", kMiddle, 4},
    {"zip member damaged", "zip", kZip, kMiddle, 4},
    {"zip cut inside the member", "zip", kZip, kMiddle, 0},
    {"gzip'd member of a zip damaged", "zip",
     "gzip -c call.log > call.log.gz && zip -q0 packed.zip call.log.gz && mv packed.zip packed",
     kMiddle, 4},
};

TEST_F(PackedDamage, EndsWithAnErrorAndNoWrongCapture) {
    for (const Damage &d : kDamage) {
        SCOPED_TRACE(d.label);
        if (!have_tool(d.tool)) {
            ADD_FAILURE() << "no " << d.tool << " (cmake/deps.sh test installs it)";
            continue;
        }
        sh(std::string("rm -f packed && ") + d.pack);
        damage("packed", d.at, d.count);
        const Unpacked got = unpack("damaged");
        EXPECT_FALSE(got.opened && got.failure.message.empty()) << "read as whole";
        EXPECT_EQ(got.failure.exit_code, aptx_host::kExitInput) << got.failure.message;
        for (const auto &m : got.members)
            EXPECT_TRUE(m.bytes == capture_) << m.path << ": wrong bytes handed out";
        EXPECT_TRUE(got.members.empty()) << "a damaged capture handed out";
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
