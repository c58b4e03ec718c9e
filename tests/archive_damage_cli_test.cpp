// Archives as they go wrong and as they nest, through aptx-decode: a bad member is reported with
// its cause and its own JSON entry while the members after it are read; memory running out in a
// decompressor is exit 5; members inside members are read one level further; member names come
// out as the archive's encoding means them, shown safely on the terminal and exactly in JSON.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <stdlib.h>

#include <set>
#include <string>
#include <vector>

#include "a2dp_scenario.h"
#include "cli_fixture.h"
#include "json_report.h"
#include "packed_fixture.h"

namespace {

using namespace testing_aptx;
using json = nlohmann::json;

class ArchiveDamageCli : public InScratchFolder {
  protected:
    void SetUp() override {
        write_file(dir_ / "a.log", capture_);
        write_file(dir_ / "b.log", capture_);
        write_file(dir_ / "c.log", capture_);
    }
    // Inverts the byte `from_end` bytes before the end of member b's data in `file`.
    void flip_in_b(const std::string &file) {
        std::string bytes = read_file(dir_ / file);
        const std::string marker = "b.log";
        const size_t name = bytes.find(marker);
        ASSERT_NE(name, std::string::npos);
        bytes[name + marker.size() + 1000] ^= 0x5a;
        write_file(dir_ / file, std::vector<uint8_t>(bytes.begin(), bytes.end()));
    }
    // 40 packets of aptX at 48 kHz: one stream.
    const Bytes capture_ = one_link(CaptureWriter::kH4, false, 40).writer().bytes();
};

// A compressed capture cut short is used up to the cut, from a file and through a pipe alike
// (each read once, as it comes), and its warning counts the bytes that gzip itself gives.
TEST_F(ArchiveDamageCli, CutCaptureSaysTheBytesBeforeTheCutFromAFileAndAPipe) {
    sh("gzip -c a.log > whole.gz && head -c $(( $(stat -c %s whole.gz) / 2 )) whole.gz > cut.gz");
    const Outcome gzip = run("gzip -dc cut.gz 2>/dev/null | wc -c");
    const std::string before = std::to_string(std::stoull(gzip.out));
    ASSERT_GT(std::stoull(before), 0u);
    ASSERT_LT(std::stoull(before), capture_.size());
    for (const char *command : {"$D --list cut.gz", "cat cut.gz | $D --list -"}) {
        SCOPED_TRACE(command);
        const Outcome r = run(command);
        EXPECT_NE(r.err.find("the gzip-compressed data is cut short; using the " + before +
                             " bytes before it"),
                  std::string::npos)
            << r.err;
    }
}

struct BadMiddle {
    const char *label, *tool, *make;
    bool flip;         // flip a byte of b's data after making
    const char *cause; // what is said of b
    bool b_has_output; // b is decoded up to its damage
    int code;          // the run's: the worst of its members'
};
const BadMiddle kBadMiddle[] = {
    {"zip, b's CRC-32 fails", "zip", "zip -q0 abc.zip a.log b.log c.log", true,
     "b.log: the zip member's check (CRC-32) fails: its bytes are damaged; using them as they are",
     true, 0},
    // bzip2 checks a block only once it is out: all of b is lost before it shows what it is, so
    // it is named, but not counted as a lost capture (a damaged log is as likely).
    {"zip, b bzip2'd and damaged", "bzip2",
     "bzip2 -k b.log && mv b.log b.orig && mv b.log.bz2 b.log && zip -q0 abc.zip a.log b.log "
     "c.log",
     true, "b.log: the bzip2-compressed data is damaged, so what it holds is not known", false, 0},
};

TEST_F(ArchiveDamageCli, BadMiddleMemberIsReportedWithItsEntryAndTheNextIsRead) {
    for (const BadMiddle &c : kBadMiddle) {
        SCOPED_TRACE(c.label);
        if (!have_tool(c.tool) || !have_tool("zip")) {
            ADD_FAILURE() << "no " << c.tool << " (cmake/deps.sh test installs it)";
            continue;
        }
        sh(std::string("rm -rf abc.zip out b.orig && mkdir out && ") + c.make);
        if (c.flip) flip_in_b("abc.zip");
        const Outcome r = run("$D --json -o out abc.zip");
        EXPECT_EQ(r.code, c.code) << r.err;
        EXPECT_NE(r.err.find("abc.zip: " + std::string(c.cause)), std::string::npos) << r.err;
        const json reports = captures_of(r.out);
        ASSERT_EQ(reports.size(), 3u) << r.out;
        EXPECT_EQ(reports[1]["member"], "b.log");
        if (c.b_has_output) {
            EXPECT_FALSE(reports[1].contains("error"));
            EXPECT_NE(reports[1]["notes"].dump().find("CRC-32"), std::string::npos);
        } else {
            EXPECT_NE(reports[1]["skipped"].get<std::string>().find("damaged"), std::string::npos);
            EXPECT_TRUE(reports[1]["format"].is_null());
        }
        EXPECT_TRUE(exists(dir_ / "out/abc-a-1-aptx-48000.wav"));
        EXPECT_EQ(exists(dir_ / "out/abc-b-1-aptx-48000.wav"), c.b_has_output);
        EXPECT_TRUE(exists(dir_ / "out/abc-c-1-aptx-48000.wav")) << "the member after b";
    }
}

// xz's decoder needs its dictionary's size in memory: 192 MiB, more than the address space
// allows here, though aptx-decode itself runs in it.
TEST_F(ArchiveDamageCli, OutOfMemoryInADecompressorIsExitFiveInOneLine) {
#if defined(APTX_INSTRUMENTED)
    GTEST_SKIP() << "a sanitizer's or coverage's run-time needs memory of its own";
#else
    if (!have_tool("xz") || !have_tool("zip")) GTEST_SKIP() << "no xz or zip";
    sh("xz -c --lzma2=dict=192MiB a.log > big.log.xz && zip -q0 big.zip big.log.xz && "
       "tar -czf big.tar.gz big.zip");
    for (const char *file : {"big.log.xz", "big.zip", "big.tar.gz"}) {
        SCOPED_TRACE(file);
        const Outcome whole = run(std::string("$D --list -q ") + file);
        EXPECT_EQ(whole.code, 0) << whole.err; // with memory enough
        const Outcome r = run(std::string("ulimit -v 150000; exec $D --list -q ") + file);
        EXPECT_EQ(r.code, 5) << r.err;
        EXPECT_EQ(r.err, "aptx-decode: out of memory\n");
    }
#endif
}

// Whatever the address space allows, a decompressor's want of memory is never called damage: a
// run completes, or exits 5 with the one line, or never starts (the loader fails first).
TEST_F(ArchiveDamageCli, NoAddressSpaceLimitMakesADecompressorSayDamaged) {
#if defined(APTX_INSTRUMENTED)
    GTEST_SKIP() << "a sanitizer's or coverage's run-time needs memory of its own";
#else
    if (!have_tool("bzip2") || !have_tool("zip")) GTEST_SKIP() << "no bzip2 or zip";
    sh("bzip2 -9 -c a.log > a.log.bz2 && xz -9 -c a.log > a.log.xz && zip -q9 a.zip a.log && "
       "zip -q0 both.zip a.log.bz2 a.log.xz");
    for (const char *file : {"a.log.bz2", "a.log.xz", "a.zip", "both.zip"}) {
        for (int kib = 30000; kib <= 120000; kib += 6000) {
            SCOPED_TRACE(std::string(file) + " under ulimit -v " + std::to_string(kib));
            const Outcome r =
                run("ulimit -v " + std::to_string(kib) + "; exec $D --list -q " + file);
            const bool loader =
                r.err.find("error while loading shared libraries") != std::string::npos ||
                (r.code == 127 && r.err.find("aptx-decode: ") == std::string::npos);
            if (r.code == 0 || loader) continue;
            EXPECT_EQ(r.code, 5) << r.err;
            EXPECT_EQ(r.err, "aptx-decode: out of memory\n");
        }
    }
#endif
}

struct Nested {
    const char *label, *make; // makes `file` from a.log
    const char *file;
    const char *member; // the capture's path, as said and in JSON
    int code;
    const char *said; // on standard error
};
const Nested kNested[] = {
    {"a bug report's zip holding bt_logs.tar.gz",
     "mkdir -p FS && cp a.log FS/btsnoop_hci.log && tar -czf bt_logs.tar.gz FS && "
     "zip -q report.zip bt_logs.tar.gz",
     "report.zip", "bt_logs.tar.gz/FS/btsnoop_hci.log", 0, ""},
    {"a zip in a zip", "zip -q inner.zip a.log && zip -q report.zip inner.zip", "report.zip",
     "inner.zip/a.log", 0, ""},
    {"a tar.gz holding only a zip", "zip -q inner.zip a.log && tar -czf report.tar.gz inner.zip",
     "report.tar.gz", "inner.zip/a.log", 0, ""},
    {"a .gz.xz member", "gzip -c a.log | xz -c > a.log.gz.xz && tar -cf report.tar a.log.gz.xz",
     "report.tar", "a.log", 0, ""},
    {"a zip in a zip in a zip",
     "zip -q in1.zip a.log && zip -q in2.zip in1.zip && "
     "zip -q report.zip in2.zip",
     "report.zip", "in2.zip/in1.zip/a.log", 0, ""},
    {"a zip in a zip in a zip in a zip",
     "zip -q in1.zip a.log && zip -q in2.zip in1.zip && zip -q in3.zip in2.zip && "
     "zip -q report.zip in3.zip",
     "report.zip", "in3.zip/in2.zip/in1.zip", 2,
     "warning: report.zip: in3.zip/in2.zip/in1.zip: a zip archive inside what is itself packed "
     "in another, more than is read: unpack it first"},
};

TEST_F(ArchiveDamageCli, NestedArchivesAreReadOneLevelFurtherAndNamedBeyond) {
    for (const Nested &n : kNested) {
        SCOPED_TRACE(n.label);
        if (!have_tool("zip") || !have_tool("xz")) {
            ADD_FAILURE() << "no zip or xz (cmake/deps.sh test installs them)";
            continue;
        }
        sh(std::string("rm -rf FS *.zip *.tar* *.xz && ") + n.make);
        const Outcome r = run(std::string("$D --list --json ") + n.file);
        EXPECT_EQ(r.code, n.code) << r.err;
        EXPECT_NE(r.err.find(n.said), std::string::npos) << r.err;
        const json reports = captures_of(r.out);
        ASSERT_EQ(reports.size(), 1u) << r.out;
        EXPECT_EQ(reports[0]["member"], n.member);
        if (n.code == 0) {
            EXPECT_EQ(reports[0]["streams"].size(), 1u);
            EXPECT_EQ(reports[0]["records"],
                      only_capture(run("$D --list --json a.log").out)["records"]);
        } else {
            EXPECT_NE(reports[0]["skipped"].dump().find("more than is read"), std::string::npos);
        }
    }
}

struct NameCase {
    const char *label;
    Bytes (*pack)(const Bytes &capture); // an archive of one member holding `capture`
    const char *decoded;                 // its name as text
};
// The same name "café.btsnoop" in each encoding an archive may hold it in.
const NameCase kNames[] = {
    {"zip, UTF-8 flag set",
     [](const Bytes &c) {
         return stored_zip({{"caf\xc3\xa9.btsnoop", c}}, 0x0800);
     },
     "caf\xc3\xa9"},
    {"zip, CP437 (0x82 is e acute)",
     [](const Bytes &c) {
         return stored_zip({{"caf\x82.btsnoop", c}}, 0);
     },
     "caf\xc3\xa9"},
    {"zip, Info-ZIP's UTF-8 bytes without the flag",
     [](const Bytes &c) {
         return stored_zip({{"caf\xc3\xa9.btsnoop", c}}, 0);
     },
     "caf\xc3\xa9"},
    {"tar, Latin-1 bytes",
     [](const Bytes &c) {
         return tar_of({{"caf\xe9.btsnoop", c}});
     },
     "caf\xc3\xa9"},
    {"tar, pax path in UTF-8",
     [](const Bytes &c) {
         Bytes out = pax_path("caf\xc3\xa9.btsnoop");
         const Bytes rest = tar_of({{"ascii-fallback.btsnoop", c}});
         out.insert(out.end(), rest.begin(), rest.end());
         return out;
     },
     "caf\xc3\xa9"},
};

TEST_F(ArchiveDamageCli, MemberNamesAreDecodedFromTheArchivesEncodingIntoOutputsAndJson) {
    for (const NameCase &n : kNames) {
        SCOPED_TRACE(n.label);
        sh("rm -rf out && mkdir out");
        write_file(dir_ / "names", n.pack(capture_));
        const Outcome r = run("$D --json -o out names");
        EXPECT_EQ(r.code, 0) << r.err;
        const std::string stem = std::string("names-") + n.decoded;
        EXPECT_EQ(listing(dir_ / "out"), (std::set<std::string>{stem + "-1-aptx-48000.wav"}));
        const json reports = captures_of(r.out);
        ASSERT_EQ(reports.size(), 1u);
        EXPECT_EQ(reports[0]["member"], std::string(n.decoded) + ".btsnoop");
    }
}

// A name with controls in it (ESC starts a terminal's escape sequence, BEL rings) is escaped on
// standard error and in the table as `ls -b` escapes it, and kept exactly in the JSON.
TEST_F(ArchiveDamageCli, ControlCharactersInNamesAreEscapedOnTheTerminalAndKeptInJson) {
    const std::string name = "bell\x07"
                             "esc\x1b[31m\ttab.btsnoop";
    const std::string shown = "bell\\aesc\\033[31m\\ttab.btsnoop";
    write_file(dir_ / "evil.tar", tar_of({{name, Bytes(capture_.begin(), capture_.end() - 7)}}));
    const Outcome listed = run("$D --list -q evil.tar");
    const Outcome json_run = run("$D --list --json evil.tar");
    for (const std::string *text : {&listed.out, &listed.err, &json_run.err}) {
        EXPECT_EQ(text->find_first_of("\x07\x1b\t"), std::string::npos) << *text;
    }
    // The table's title line (stdout) and the cut record's warning (stderr) both name it.
    EXPECT_NE(listed.out.find("evil.tar: " + shown + ": btsnoop"), std::string::npos) << listed.out;
    EXPECT_NE(listed.err.find("evil.tar: " + shown + ": "), std::string::npos) << listed.err;
    EXPECT_EQ(captures_of(json_run.out)[0]["member"], name);
}

// With -q --list, each of an archive's tables says whose it is.
TEST_F(ArchiveDamageCli, QuietListingOfAnArchiveNamesEachTable) {
    write_file(dir_ / "two.tar", tar_of({{"a.log", capture_}, {"b.log", capture_}}));
    const Outcome r = run("$D --list -q two.tar");
    EXPECT_EQ(r.code, 0) << r.err;
    const size_t a = r.out.find("two.tar: a.log: btsnoop datalink 1002"),
                 b = r.out.find("two.tar: b.log: btsnoop datalink 1002");
    ASSERT_NE(a, std::string::npos) << r.out;
    ASSERT_NE(b, std::string::npos) << r.out;
    EXPECT_NE(r.out.find("\n1 ", a), std::string::npos); // a's table between the two
    EXPECT_LT(r.out.find("\n1 ", a), b);
}

} // namespace
