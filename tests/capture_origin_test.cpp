// How a capture's outputs are named after the archive member it came from: a name part, never a
// path, whatever the member's name holds.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "input/capture_origin.h"

namespace {

using aptx_host::member_stem;

struct StemCase {
    const char *member, *stem;
};
const StemCase kStems[] = {
    {"FS/data/misc/bluetooth/logs/btsnoop_hci.log", "btsnoop_hci"},
    {"btsnoop_hci.log.last", "btsnoop_hci.log"}, // the last extension only
    {"../../etc/passwd", "passwd"},
    {"..", "member"},
    {"...", "member"},
    {"logs/", "member"},          // a folder's name
    {"C:\\logs\\hci.cfa", "hci"}, // Windows' separators
    {"x:y*z?.log", "x_y_z_"},     // what Windows refuses in a name
    {"a\"b<c>d|e.log", "a_b_c_d_e"},
    {"new\nline\x7f.log", "new_line_"}, // controls
    {"trail. . .log", "trail"},         // Windows drops trailing dots and spaces
    {"\xce\x9c\xce\xbf\xcf\x85.log", "\xce\x9c\xce\xbf\xcf\x85"}, // UTF-8 kept
    {"lat\xe9in.log", "lat\xe9in"},                               // and other bytes as they are
};

TEST(MemberStem, IsTheLastNamePartMadeSafe) {
    for (const StemCase &c : kStems) {
        SCOPED_TRACE(c.member);
        EXPECT_EQ(member_stem(c.member), c.stem);
    }
}

TEST(MemberStem, CutsALongNameAtACharacterBoundary) {
    // 60 two-byte characters: 120 bytes, cut to the 50 that fit in 100.
    std::string greek;
    for (int i = 0; i < 60; ++i)
        greek += "\xce\xb1";
    const std::string stem = member_stem("logs/" + greek + ".log");
    EXPECT_EQ(stem, greek.substr(0, 100));
    EXPECT_LE(stem.size(), aptx_host::kMaxMemberStem);
    const std::string odd = member_stem("x" + greek + ".log"); // 1 + 2k bytes: 99 fit
    EXPECT_EQ(odd, ("x" + greek).substr(0, 99));
}

TEST(MemberStem, NeverLeavesAFolderOrASeparator) {
    for (const char *name :
         {"a/../../b", "/", "\\\\server\\share\\x.log", "./.", "a/b/..", "dir/.hidden", " "}) {
        SCOPED_TRACE(name);
        const std::string stem = member_stem(name);
        EXPECT_FALSE(stem.empty());
        EXPECT_EQ(stem.find_first_of("/\\"), std::string::npos);
        EXPECT_NE(stem.find_first_not_of('.'), std::string::npos);
    }
}

// Each stream's outputs beside the capture's, as the manual names them.
TEST(StreamOutputPath, NamesTheStreamItsCodecAndItsRate) {
    aptx_host::CaptureOrigin origin;
    origin.dir = "out/";
    origin.stem = "call";
    EXPECT_EQ(
        aptx_host::stream_output_path(origin, 2, aptx_host::aptx_file_part(true), 48000, ".wav"),
        "out/call-2-aptxhd-48000.wav");
    EXPECT_EQ(
        aptx_host::stream_output_path(origin, 1, aptx_host::aptx_file_part(false), 44100, ".raw"),
        "out/call-1-aptx-44100.raw");
    origin.dir = "";
    origin.stem = "r-btsnoop_hci";
    EXPECT_EQ(aptx_host::stream_output_path(origin, 12, "sbc", 16000, ".svg"),
              "r-btsnoop_hci-12-sbc-16000.svg");
}

} // namespace
