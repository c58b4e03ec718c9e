// Captures in Wireshark's pcap and pcapng, converted from btsnoop ones with editcap: the same
// table and the same audio as the originals, in both directions of conversion. And aptX sent
// with an RTP header, aptX HD sent without.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <set>
#include <string>
#include <vector>

#include "a2dp_scenario.h"
#include "aptx_plugin.h"
#include "aptx_stream.h"
#include "cli_fixture.h"
#include "plugin_decode.h"
#include "sink_capture.h"

namespace {

using namespace testing_aptx;

// What a run leaves to compare: the table from its heading on, and every file it wrote.
struct Result {
    int code;
    std::string table;
    std::vector<std::pair<std::string, std::string>> files;
};

class Pcap : public InScratchFolder {
  protected:
    void SetUp() override {
        if (system("command -v editcap >/dev/null") != 0) GTEST_SKIP() << "no editcap";
    }
    // Decodes `capture` in a folder of its own, under the name `name`.
    Result decode(const std::string &capture, const std::string &name,
                  const std::string &options = "") {
        const std::string folder = name + ".d";
        const Outcome r = run("rm -rf '" + folder + "' && mkdir '" + folder + "' && cp '" +
                              capture + "' '" + folder + "/" + name + "' && cd '" + folder +
                              "' && $D " + options + " '" + name + "'");
        Result out{r.code, r.out.substr(std::min(r.out.size(), r.out.find('\n') + 1)), {}};
        for (const std::string &f : listing(dir_ / folder)) {
            if (f != name) out.files.push_back({f, read_file(dir_ / (folder + "/" + f))});
        }
        return out;
    }
    void convert(const std::string &from, const std::string &to, const std::string &format,
                 const std::string &extra = "") {
        ASSERT_EQ(
            system(("editcap -F " + format + " " + extra + " '" + from + "' '" + to + "'").c_str()),
            0);
    }
};

std::vector<std::pair<std::string, std::vector<uint8_t>>> captures() {
    std::vector<std::pair<std::string, std::vector<uint8_t>>> out = {
        {"two-h4", two_links(CaptureWriter::kH4).writer().bytes()},
        {"two-monitor", two_links(CaptureWriter::kMonitor).writer().bytes()},
        {"one-hd", one_link(CaptureWriter::kH4, true, 60).writer().bytes()},
    };
    for (const char *real : {"motog2013-lghbs730.btsnoop", "mt4gs-lghbs750.btsnoop"}) {
        const std::string bytes = read_file(std::string(APTX_SHARED_CAPTURES) + "/" + real);
        if (!bytes.empty()) out.push_back({real, std::vector<uint8_t>(bytes.begin(), bytes.end())});
    }
    return out;
}

TEST_F(Pcap, ConvertedCapturesGiveTheSameTableAndAudio) {
    for (const auto &[name, bytes] : captures()) {
        SCOPED_TRACE(name);
        write_file(dir_ / "original", bytes);
        // The real captures hold no aptX stream: exit 2 with the table, which is compared too.
        const Result want = decode(dir_ / "original", "call");
        ASSERT_FALSE(want.table.empty());
        for (const char *format : {"pcapng", "pcap"}) {
            SCOPED_TRACE(format);
            convert(dir_ / "original", dir_ / "converted", format);
            const Result got = decode(dir_ / "converted", "call");
            EXPECT_EQ(got.code, want.code);
            EXPECT_EQ(got.table, want.table);
            EXPECT_EQ(got.files, want.files);
            // And back again: Wireshark's file made a btsnoop one.
            convert(dir_ / "converted", dir_ / "back", "btsnoop");
            const Result back = decode(dir_ / "back", "call");
            EXPECT_EQ(back.table, want.table);
            EXPECT_EQ(back.files, want.files);
        }
    }
}

// H4 alone records no direction: commands and events still show theirs, ACL data does not,
// and the table says so; the audio is the same.
TEST_F(Pcap, ReadsH4WithoutDirectionsAndSaysTheyAreUnknown) {
    write_file(dir_ / "original", two_links(CaptureWriter::kH4).writer().bytes());
    const Result want = decode(dir_ / "original", "call");
    convert(dir_ / "original", dir_ / "h4.pcap", "pcap", "-T bluetooth-h4");
    const Result got = decode(dir_ / "h4.pcap", "call");
    EXPECT_EQ(got.code, 0) << got.table;
    EXPECT_EQ(got.files, want.files);
    EXPECT_NE(got.table.find("1   -         "), std::string::npos) << got.table;
    EXPECT_NE(got.table.find("offered by a device (direction not captured)"), std::string::npos);
}

TEST_F(Pcap, NamesALinkTypeItDoesNotRead) {
    write_file(dir_ / "original", two_links(CaptureWriter::kH4).writer().bytes());
    convert(dir_ / "original", dir_ / "ether.pcap", "pcap", "-T ether");
    const Outcome r = run("$D --list ether.pcap");
    EXPECT_EQ(r.code, 2);
    EXPECT_NE(r.err.find("link type 1 (EN10MB) is not Bluetooth HCI"), std::string::npos) << r.err;
}

// Wireshark capturing a Bluetooth interface and an Ethernet one at once: every Bluetooth packet
// is read (libpcap refused such a file), the others are passed over and counted.
TEST_F(Pcap, ReadsTheBluetoothInterfaceOfAFileWithOthers) {
    const A2dpCapture c = two_links(CaptureWriter::kH4);
    write_file(dir_ / "original", c.writer().bytes());
    const Result want = decode(dir_ / "original", "call");
    convert(dir_ / "original", dir_ / "h4.pcapng", "pcapng");
    convert(dir_ / "original", dir_ / "ether.pcapng", "pcapng", "-T ether");
    ASSERT_EQ(system(("mergecap -F pcapng -w '" + dir_ / "both.pcapng" + "' '" +
                      dir_ / "h4.pcapng" + "' '" + dir_ / "ether.pcapng" + "'")
                         .c_str()),
              0);
    const Result got = decode(dir_ / "both.pcapng", "call");
    EXPECT_EQ(got.code, want.code);
    // The streams' table alike; the timing's frame numbers count the Ethernet packets too, as
    // Wireshark's do, and so differ.
    auto streams = [](const std::string &table) {
        return table.substr(0, table.find("packet timing"));
    };
    EXPECT_EQ(streams(got.table), streams(want.table));
    EXPECT_EQ(got.files, want.files);
    size_t records = 0; // in the btsnoop file: a 24-byte header, then the bytes it kept
    const std::vector<uint8_t> &b = c.writer().bytes();
    for (size_t at = 16; at + 24 <= b.size(); ++records)
        at += 24 + (size_t(b[at + 4]) << 24 | size_t(b[at + 5]) << 16 | size_t(b[at + 6]) << 8 |
                    b[at + 7]);
    const Outcome listed = run("$D --list both.pcapng");
    EXPECT_NE(listed.out.find("both.pcapng: pcapng link type 201, " + std::to_string(2 * records) +
                              " records"),
              std::string::npos)
        << listed.out;
    EXPECT_NE(listed.err.find("both.pcapng: " + std::to_string(records) +
                              " packets of link type 1 (EN10MB), not Bluetooth HCI, passed over "
                              "(first: record "),
              std::string::npos)
        << listed.err;
}

// Whether a stream's packets carry RTP is read from them, not from the codec.
TEST_F(Pcap, TakesTheRtpHeaderWhereTheSourceSendsOne) {
    for (bool hd : {false, true}) {
        SCOPED_TRACE(hd ? "aptX HD without RTP" : "aptX with RTP");
        A2dpCapture c(CaptureWriter::kH4);
        Link link{.hd = hd, .rate = 48000, .lost = {25}};
        link.rtp = hd ? 0 : 1;
        c.setup(link);
        const auto groups = encode(make_signal(aptx_host::Signal::music, 40000, 48000, 6), hd);
        for (size_t i = 0; (i + 1) * link.payload_bytes <= groups.size(); ++i) {
            c.media(link, i,
                    std::vector<uint8_t>(groups.begin() + long(i * link.payload_bytes),
                                         groups.begin() + long((i + 1) * link.payload_bytes)));
        }
        write_file(dir_ / "rtp.btsnoop", c.writer().bytes());
        const Outcome r = run("$D rtp.btsnoop");
        ASSERT_EQ(r.code, 0) << r.err;
        const std::string wav =
            read_file(dir_ / (hd ? "rtp-1-aptxhd-48000.wav" : "rtp-1-aptx-48000.wav"));
        ASSERT_GT(wav.size(), 80u);
        // RTP shows where the packet is missing, and its audio is silence there; packets 3 ms
        // apart, far ahead of their audio, show no loss in time without it.
        EXPECT_EQ(samples_of(wav_audio(wav)), plugin_decode(c.expected[0], !hd));
        // The RTP column, after the audio's "0.82 s" and the lost "0.01 s", counts the lost packet
        // where there is RTP and says "-" where there is none.
        const size_t row = r.out.find("\n1 ");
        ASSERT_NE(row, std::string::npos) << r.out;
        const size_t audio = r.out.find(" s ", row);
        ASSERT_NE(audio, std::string::npos) << r.out;
        const size_t seconds = r.out.find(" s ", audio + 2);
        ASSERT_NE(seconds, std::string::npos) << r.out;
        const size_t column = r.out.find_first_not_of(' ', seconds + 2);
        EXPECT_EQ(r.out.substr(column, 2), hd ? "- " : "1 ") << r.out;
    }
}

} // namespace
