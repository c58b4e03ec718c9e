// Captures packed the way users get them (compressed, zipped, in a tar), made at test time with
// the system's own tools in a scratch folder, and read back through CaptureArchive.
#pragma once

#include <gtest/gtest.h>

#include <stdio.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "a2dp_scenario.h"
#include "capture_archive.h"
#include "input_source.h"
#include "shell.h"

namespace testing_aptx {

using Bytes = std::vector<uint8_t>;

// What a reader handed out, and how it ended.
struct Unpacked {
    bool opened = false;
    aptx_host::Failure failure; // of open(), or of the next() that ended the reading
    std::vector<aptx_host::ArchiveMember> members;
    uint64_t files = 0;
};

inline bool have_tool(const std::string &name) {
    return system(("command -v " + name + " >/dev/null 2>&1").c_str()) == 0;
}

// A pcapng file as Wireshark writes one: its section header, one interface of link type 201
// (H4 with a direction word) and one packet, an HCI Reset command.
inline Bytes small_pcapng() {
    return {
        0x0a, 0x0d, 0x0d, 0x0a, 0x1c, 0x00, 0x00, 0x00, // section header block, 28 bytes
        0x4d, 0x3c, 0x2b, 0x1a, 0x01, 0x00, 0x00, 0x00, // byte-order magic, version 1.0
        0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, // section length not given
        0x1c, 0x00, 0x00, 0x00,                         // its length again
        0x01, 0x00, 0x00, 0x00, 0x14, 0x00, 0x00, 0x00, // interface description block, 20 bytes
        0xc9, 0x00, 0x00, 0x00, 0x00, 0x00, 0x04, 0x00, // link type 201, snap length 262144
        0x14, 0x00, 0x00, 0x00,                         // its length again
        0x06, 0x00, 0x00, 0x00, 0x28, 0x00, 0x00, 0x00, // enhanced packet block, 40 bytes
        0x00, 0x00, 0x00, 0x00,                         // interface 0
        0x00, 0x00, 0x00, 0x00, 0x40, 0x42, 0x0f, 0x00, // timestamp: 1 s
        0x08, 0x00, 0x00, 0x00, 0x08, 0x00, 0x00, 0x00, // 8 bytes captured of 8
        0x00, 0x00, 0x00, 0x00,                         // direction: sent
        0x01, 0x03, 0x0c, 0x00,                         // H4 command: Reset, no parameters
        0x28, 0x00, 0x00, 0x00,                         // its length again
    };
}

// One ustar header block: the fields that matter here, the rest zero.
inline Bytes tar_header(const std::string &name, size_t size) {
    Bytes h(512, 0);
    auto field = [&](size_t at, const std::string &text) {
        std::copy(text.begin(), text.end(), h.begin() + long(at));
    };
    char octal[16];
    field(0, name);        // name, up to 100 bytes; here empty
    field(100, "0000644"); // mode
    snprintf(octal, sizeof octal, "%011zo", size);
    field(124, octal);         // size, octal
    field(136, "00000000000"); // modification time
    field(148, "        ");    // checksum, counted as spaces while it is summed
    h[156] = '0';              // type: a regular file
    field(257, "ustar");       // magic, with its NUL; then version "00"
    field(263, "00");
    unsigned sum = 0;
    for (uint8_t b : h)
        sum += b;
    snprintf(octal, sizeof octal, "%06o", sum);
    field(148, octal); // six digits, a NUL and the space that stays
    return h;
}

// A tar archive of `members` in order, each name stored as it is (the tools would clean a "../").
inline Bytes tar_of(const std::vector<std::pair<std::string, Bytes>> &members) {
    Bytes tar;
    for (const auto &[name, bytes] : members) {
        const Bytes header = tar_header(name, bytes.size());
        tar.insert(tar.end(), header.begin(), header.end());
        tar.insert(tar.end(), bytes.begin(), bytes.end());
        tar.resize((tar.size() + 511) / 512 * 512, 0); // the data padded to a block
    }
    tar.resize(tar.size() + 1024, 0); // the two end blocks
    return tar;
}

class PackedCaptures : public ::testing::Test {
  public:
    static Unpacked unpack_memory(const Bytes &bytes, const std::string &file_name) {
        aptx_host::CaptureArchive archive;
        Unpacked out;
        out.opened = archive.open(bytes.data(), bytes.size(), file_name, out.failure);
        drain(archive, out);
        return out;
    }

  protected:
    // `command` run in the scratch folder; the test fails where it does.
    void sh(const std::string &command) {
        const int status = system(("cd '" + dir_.path() + "' && { " + command + "; }").c_str());
        ASSERT_EQ(status, 0) << command;
    }
    void put(const std::string &name, const Bytes &bytes) {
        sh("mkdir -p \"$(dirname '" + name + "')\"");
        write_file(dir_ / name, bytes);
    }
    Bytes bytes_of(const std::string &name) const {
        const std::string s = read_file(dir_ / name);
        return Bytes(s.begin(), s.end());
    }

    // Every capture in the file `name`, read as aptx-decode reads its input.
    Unpacked unpack(const std::string &name,
                    uint64_t cap = aptx_host::CaptureArchive::kMaxMemberBytes) const {
        aptx_host::InputSource input;
        Unpacked out;
        if (!input.open(dir_ / name, out.failure)) return out;
        aptx_host::CaptureArchive archive(cap);
        out.opened = archive.open(input, out.failure);
        drain(archive, out);
        return out;
    }
    ScratchDir dir_;

  private:
    static void drain(aptx_host::CaptureArchive &archive, Unpacked &out) {
        if (!out.opened) return;
        aptx_host::ArchiveMember m;
        while (archive.next(m, out.failure))
            out.members.push_back(m);
        out.files = archive.files();
    }
};

} // namespace testing_aptx
