// Captures compressed and archived, as users get them, through aptx-decode: the same table and
// the same audio as the plain capture, outputs named after the member and never outside the
// output folder, and a clear refusal where there is nothing to decode.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <set>
#include <string>
#include <vector>

#include "a2dp_scenario.h"
#include "aptx_stream.h"
#include "cli_fixture.h"
#include "packed_fixture.h"
#include "plugin_decode.h"

namespace {

using namespace testing_aptx;

// What a run leaves to compare: the table after its first line (which names the input), and
// every file it wrote, by name.
struct Result {
    int code;
    std::string table;
    std::set<std::pair<std::string, std::string>> files;
};

std::string replace_all(std::string text, const std::string &from, const std::string &to) {
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

class ArchiveCli : public InScratchFolder {
  protected:
    // `options` on `file` (in the scratch folder), run in a new folder `out` of its own. Files
    // whose names start with `prefix` are taken without it, and so is the table's text.
    Result decode(const std::string &file, const std::string &options, const std::string &prefix) {
        const Outcome r = run("rm -rf out && mkdir out && cp '" + file + "' out/ && cd out && $D " +
                              options + " '" + file + "'");
        Result out{r.code, r.out.substr(std::min(r.out.size(), r.out.find('\n') + 1)), {}};
        out.table = replace_all(out.table, "-> " + prefix, "-> ");
        for (const std::string &f : listing(dir_ / "out")) {
            if (f == file) continue;
            const bool prefixed = !prefix.empty() && f.rfind(prefix, 0) == 0;
            EXPECT_TRUE(prefix.empty() || prefixed) << f << " is not named after " << prefix;
            out.files.insert(
                {prefixed ? f.substr(prefix.size()) : f, read_file(dir_ / "out/" + f)});
        }
        return out;
    }
};

struct Packed {
    const char *label, *tool;
    const char *plain;  // the capture's name
    const char *pack;   // makes `file` from it
    const char *file;   // what aptx-decode is given
    const char *prefix; // of each output's name, beyond the plain capture's
    bool needs_editcap; // the plain capture is pcapng
};
// A bug report's zip: the log deep inside, beside a text, a binary and an empty folder.
#define BUGREPORT(from)                                                                            \
    "mkdir -p r/FS/data/misc/bluetooth/logs r/FS/empty && cp " from                                \
    " r/FS/data/misc/bluetooth/logs/btsnoop_hci.log && echo 2 > r/version.txt && "                 \
    "head -c 300000 /dev/urandom > r/dumpstate.bin && (cd r && zip -qr ../bugreport.zip .)"
const Packed kPacked[] = {
    {"gzip'd btsnoop", "gzip", "btsnoop_hci.log", "gzip -k btsnoop_hci.log", "btsnoop_hci.log.gz",
     "", false},
    {"gzip'd pcapng", "gzip", "btsnoop_hci.pcapng", "gzip -k btsnoop_hci.pcapng",
     "btsnoop_hci.pcapng.gz", "", true},
    {"xz'd btsnoop", "xz", "btsnoop_hci.log", "xz -k btsnoop_hci.log", "btsnoop_hci.log.xz", "",
     false},
    {"bug report zip", "zip", "btsnoop_hci.log", BUGREPORT("btsnoop_hci.log"), "bugreport.zip",
     "bugreport-", false},
    {"bug report zip, stored", "zip", "btsnoop_hci.log",
     "mkdir -p r/logs && cp btsnoop_hci.log r/logs/ && (cd r && zip -qr0 ../bugreport.zip .)",
     "bugreport.zip", "bugreport-", false},
    {"bug report zip of a pcapng", "zip", "btsnoop_hci.pcapng", BUGREPORT("btsnoop_hci.pcapng"),
     "bugreport.zip", "bugreport-", true},
};

TEST_F(ArchiveCli, CompressedAndArchivedGiveTheSameTableAndAudioAsThePlainCapture) {
    const bool editcap = system("command -v editcap >/dev/null") == 0;
    write_file(dir_ / "btsnoop_hci.log", two_links(CaptureWriter::kH4).writer().bytes());
    if (editcap) sh("editcap -F pcapng btsnoop_hci.log btsnoop_hci.pcapng");
    for (const Packed &p : kPacked) {
        SCOPED_TRACE(p.label);
        if (p.needs_editcap && !editcap) {
            ADD_FAILURE() << "no editcap (cmake/deps.sh capture installs it)";
            continue;
        }
        if (!have_tool(p.tool)) {
            ADD_FAILURE() << "no " << p.tool << " (cmake/deps.sh test installs it)";
            continue;
        }
        sh(std::string("rm -rf r bugreport.zip *.gz *.xz && ") + p.pack);
        // The plain capture decoded under the member's own name: outputs btsnoop_hci-N-....
        for (const char *options : {"", "--list", "--stream 2 --raw"}) {
            SCOPED_TRACE(options);
            const Result want = decode(p.plain, options, "");
            const Result got = decode(p.file, options, p.prefix);
            EXPECT_EQ(got.code, want.code);
            EXPECT_EQ(got.code, 0);
            ASSERT_FALSE(want.table.empty());
            EXPECT_EQ(got.table, want.table);
            EXPECT_TRUE(got.files == want.files) << got.files.size() << " files";
            EXPECT_EQ(want.files.size(), options[0] == '\0' ? 3u : options[2] == 'l' ? 0u : 1u);
        }
    }
}

// Member names as a damaged or hostile archive may store them: every output lands in the output
// folder, named after the archive and the member's last part.
struct Hostile {
    const char *member, *stem;
};
const Hostile kHostile[] = {
    {"../../escape.btsnoop", "escape"},            // climbs out
    {"/tmp/absolute/abs.log", "abs"},              // from the root
    {"..", "member"},                              // a folder's name alone
    {"logs\\..\\..\\back.log", "back"},            // Windows' separator
    {"a/b:c*d?e\"f<g>h|i.log", "b_c_d_e_f_g_h_i"}, // what Windows refuses in a name
    {"tab\there\x01.log", "tab_here_"},            // controls
    {"deep/dots. .log", "dots"},                   // Windows drops trailing dots and spaces
};

TEST_F(ArchiveCli, MemberNamesNeverWriteOutsideTheOutputFolder) {
    const Bytes capture = one_link(CaptureWriter::kH4, false, 40).writer().bytes();
    std::vector<std::pair<std::string, Bytes>> members;
    std::set<std::string> want;
    for (const Hostile &h : kHostile) {
        members.push_back({h.member, capture});
        want.insert(std::string("evil-") + h.stem + "-1-aptx-48000.wav");
    }
    sh("mkdir -p a/b/c");
    write_file(dir_ / "a/b/c/evil.tar", tar_of(members));
    sh("mkdir a/b/c/out");
    const std::set<std::string> before = listing(dir_ / "a"), root = listing("/tmp/absolute");
    const Outcome r = run("cd a/b/c && $D -o out evil.tar");
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(listing(dir_ / "a/b/c/out"), want) << r.out;
    EXPECT_EQ(listing(dir_ / "a/b/c"), (std::set<std::string>{"evil.tar", "out"}));
    EXPECT_EQ(listing(dir_ / "a"), before);
    EXPECT_EQ(listing(dir_ / "a/b"), (std::set<std::string>{"c"}));
    EXPECT_EQ(listing("/tmp/absolute"), root);
    EXPECT_FALSE(exists(dir_ / "escape-1-aptx-48000.wav"));
}

// Two logs of one name in different folders keep apart by their order.
TEST_F(ArchiveCli, MembersOfOneNameKeepApart) {
    const Bytes first = one_link(CaptureWriter::kH4, false, 40).writer().bytes();
    const Bytes second = one_link(CaptureWriter::kH4, true, 30).writer().bytes();
    write_file(dir_ / "r.tar",
               tar_of({{"a/btsnoop_hci.log", first}, {"b/btsnoop_hci.log", second}}));
    const Outcome r = run("$D -q r.tar");
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(listing(dir_.path()),
              (std::set<std::string>{"r.tar", "r-btsnoop_hci-1-aptx-48000.wav",
                                     "r-btsnoop_hci-2-1-aptxhd-48000.wav"}));
}

// gzip's magic is three bytes: a raw stream may start with them, and is still decoded as one.
TEST_F(ArchiveCli, RawStreamThatStartsWithGzipsMagicIsStillRaw) {
    std::vector<uint8_t> groups =
        encode(make_signal(aptx_host::Signal::chord, 40000, 44100), false);
    groups[0] = 0x1f, groups[1] = 0x8b, groups[2] = 0x08; // gzip, deflate
    write_file(dir_ / "x.aptx", groups);
    const Outcome r = run("$D -q x.aptx -o x.wav");
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(read_file(dir_ / "x.wav"),
              wav_bytes(plugin_decode(groups, false, 44100, 660), 44100));
}

TEST_F(ArchiveCli, SaysWhyThereIsNothingToDecode) {
    write_file(dir_ / "call.btsnoop", one_link(CaptureWriter::kH4, false, 40).writer().bytes());
    write_file(dir_ / "x.aptx", encode(make_signal(aptx_host::Signal::chord, 20000, 44100), false));
    sh("head -c 20000 /dev/urandom > noise && echo text > notes.txt");
    const struct {
        const char *make, *file, *message;
    } cases[] = {
        // A raw stream compressed: its variant and payload size are the user's to give.
        {"gzip -k x.aptx", "x.aptx.gz",
         "x.aptx.gz: gzip-compressed, and what it holds is not a capture; a raw aptX stream must "
         "be decompressed first"},
        {"zip -q none.zip notes.txt noise", "none.zip",
         "none.zip: a zip archive with no capture among its 2 files"},
        {"cp call.btsnoop c && gzip -c c | head -c 300 > cut.gz", "cut.gz", "cut.gz: "},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.file);
        sh(c.make);
        const Outcome r = run(std::string("$D --list ") + c.file);
        EXPECT_EQ(r.code, 2) << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    }
}

} // namespace
