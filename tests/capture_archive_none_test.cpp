// The archive reader of a build without libarchive (Windows): it names what the file is, asks
// for it unpacked, and hands out nothing.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "input/capture_archive.h"

namespace {

// `names` must open the error message, while `asks` may stand anywhere in it.
struct Case {
    std::vector<uint8_t> head;
    const char *names, *asks;
};
// Each head is only four to six bytes, a format's signature with little or nothing after it, so
// the kind has to be told from the first bytes without a whole file.
const Case kCases[] = {
    {{0x1f, 0x8b, 0x08, 0x00}, "gzip-compressed", "decompress it first"},
    {{0xfd, '7', 'z', 'X', 'Z', 0x00}, "xz-compressed", "decompress it first"},
    {{0x28, 0xb5, 0x2f, 0xfd}, "zstd-compressed", "decompress it first"},
    {{'B', 'Z', 'h', '9', 0x31, 0x41}, "bzip2-compressed", "decompress it first"},
    {{'P', 'K', 0x03, 0x04, 0x14, 0x00}, "a zip archive", "unpack it first"},
};

TEST(CaptureArchiveWithoutLibarchive, NamesTheCompressionAndAsksForItUnpacked) {
    for (const Case &c : kCases) {
        SCOPED_TRACE(c.names);
        aptx_host::CaptureArchive archive;
        aptx_host::Failure failure;
        // The name "x" has no suffix, so the answer can rest only on the bytes.
        EXPECT_FALSE(archive.open(c.head.data(), c.head.size(), "x", failure));
        const std::string &error = failure.message;
        EXPECT_EQ(failure.exit_code, aptx_host::kExitInput);
        // Searching backwards from position 0 can match only at position 0, so this is a test for
        // a prefix.
        EXPECT_EQ(error.rfind(std::string(c.names) + ": ", 0), 0u) << error;
        EXPECT_NE(error.find("no libarchive"), std::string::npos) << error;
        EXPECT_NE(error.find(c.asks), std::string::npos) << error;
        // `failure` still holds the error from open() here, so next() must reset it: false with
        // kExitOk and no message means the end, not a second error.
        aptx_host::ArchiveMember member;
        EXPECT_FALSE(archive.next(member, failure));
        EXPECT_EQ(failure.exit_code, aptx_host::kExitOk);
        EXPECT_EQ(failure.message, "");
    }
}

TEST(CaptureArchiveWithoutLibarchive, SaysWhenTheFileIsNeither) {
    // The name claims gzip but the bytes are a btsnoop signature: the content decides, and the
    // whole message is compared.
    const uint8_t btsnoop[] = {'b', 't', 's', 'n', 'o', 'o', 'p', 0};
    aptx_host::CaptureArchive archive;
    aptx_host::Failure failure;
    EXPECT_FALSE(archive.open(btsnoop, sizeof btsnoop, "x.gz", failure));
    EXPECT_EQ(failure.exit_code, aptx_host::kExitInput);
    EXPECT_EQ(failure.message, "neither compressed nor an archive");
}

} // namespace
