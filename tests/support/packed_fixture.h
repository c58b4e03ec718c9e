// Captures packed the way users get them (compressed, zipped, in a tar), made at test time with
// the system's own tools in a scratch folder, and read back through CaptureArchive.
#pragma once

#include <gtest/gtest.h>

#include <stdio.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "a2dp_scenario.h"
#include "input/capture_archive.h"
#include "input/input_source.h"
#include "scratch_folder.h"
#include "shell.h"

namespace testing_aptx {

using Bytes = std::vector<uint8_t>;

// A member as the reader handed it out, with its capture's bytes read to their end.
struct UnpackedMember : aptx_host::ArchiveMember {
    Bytes bytes;
    std::string damage; // as MemberBytes::damage() gave it once read
    bool damage_checked = false;
};

// What a reader handed out, and how it ended.
struct Unpacked {
    bool opened = false;
    aptx_host::Failure failure; // of open(), or of the next() that ended the reading
    std::vector<UnpackedMember> members;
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
inline Bytes tar_header(const std::string &name, size_t size, char type = '0') {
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
    h[156] = uint8_t(type);    // type: '0' a regular file, 'x' a pax header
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

// A pax extended header that names the member after it: "NN path=NAME\n", NN counting the
// whole record, its own digits too.
inline Bytes pax_path(const std::string &name) {
    const std::string body = " path=" + name + "\n";
    size_t n = body.size() + 1;
    while (std::to_string(n).size() + body.size() != n)
        ++n;
    const std::string record = std::to_string(n) + body;
    Bytes out = tar_header("PaxHeader", record.size(), 'x');
    out.insert(out.end(), record.begin(), record.end());
    out.resize((out.size() + 511) / 512 * 512, 0);
    return out;
}

// CRC-32 as zip and gzip use it (reflected, polynomial 0xEDB88320), bit by bit.
inline uint32_t crc32_of(const Bytes &bytes) {
    uint32_t crc = 0xffffffff;
    for (uint8_t b : bytes) {
        crc ^= b;
        for (int i = 0; i < 8; ++i)
            crc = crc >> 1 ^ (0xedb88320u & (0u - (crc & 1)));
    }
    return ~crc;
}

// A zip archive of `members`, stored (not compressed), each name's bytes as given and the
// general-purpose flags `flags` (bit 11, 0x0800: the name is UTF-8).
inline Bytes stored_zip(const std::vector<std::pair<std::string, Bytes>> &members, uint16_t flags) {
    Bytes out, central;
    auto le = [](Bytes &to, uint32_t v, int bytes) {
        for (int i = 0; i < bytes; ++i)
            to.push_back(uint8_t(v >> (8 * i)));
    };
    for (const auto &[name, data] : members) {
        const uint32_t offset = uint32_t(out.size()), crc = crc32_of(data);
        const uint32_t size = uint32_t(data.size()), name_size = uint32_t(name.size());
        le(out, 0x04034b50, 4); // local file header
        le(out, 20, 2);         // version needed: 2.0
        le(out, flags, 2);
        le(out, 0, 2); // method: stored
        le(out, 0, 4); // time and date
        le(out, crc, 4);
        le(out, size, 4); // compressed size
        le(out, size, 4); // size
        le(out, name_size, 2);
        le(out, 0, 2); // no extra field
        out.insert(out.end(), name.begin(), name.end());
        out.insert(out.end(), data.begin(), data.end());
        le(central, 0x02014b50, 4); // central directory header
        le(central, 20, 2);         // made by: 2.0, MS-DOS
        le(central, 20, 2);
        le(central, flags, 2);
        le(central, 0, 2);
        le(central, 0, 4);
        le(central, crc, 4);
        le(central, size, 4);
        le(central, size, 4);
        le(central, name_size, 2);
        le(central, 0, 2); // extra
        le(central, 0, 2); // comment
        le(central, 0, 2); // disk
        le(central, 0, 2); // internal attributes
        le(central, 0, 4); // external attributes
        le(central, offset, 4);
        central.insert(central.end(), name.begin(), name.end());
    }
    const uint32_t at = uint32_t(out.size());
    out.insert(out.end(), central.begin(), central.end());
    le(out, 0x06054b50, 4); // end of central directory
    le(out, 0, 4);          // disks
    le(out, uint32_t(members.size()), 2);
    le(out, uint32_t(members.size()), 2);
    le(out, uint32_t(central.size()), 4);
    le(out, at, 4);
    le(out, 0, 2); // comment
    return out;
}

class PackedCaptures : public ScratchFolder {
  public:
    static Unpacked unpack_memory(const Bytes &bytes, const std::string &file_name) {
        aptx_host::CaptureArchive archive;
        Unpacked out;
        out.opened = archive.open(bytes.data(), bytes.size(), file_name, out.failure);
        drain(archive, out);
        return out;
    }

  protected:
    void put(const std::string &name, const Bytes &bytes) {
        sh("mkdir -p \"$(dirname '" + name + "')\"");
        write_file(dir_ / name, bytes);
    }

    // Every capture in the file `name`, read as aptx-decode reads its input.
    Unpacked unpack(const std::string &name) const {
        aptx_host::InputSource input;
        Unpacked out;
        if (!input.open(dir_ / name, out.failure)) return out;
        aptx_host::CaptureArchive archive;
        out.opened = archive.open(input, out.failure);
        drain(archive, out);
        return out;
    }

  private:
    static void drain(aptx_host::CaptureArchive &archive, Unpacked &out) {
        if (!out.opened) return;
        aptx_host::ArchiveMember m;
        while (archive.next(m, out.failure)) {
            UnpackedMember got{m, {}, {}, false};
            aptx_host::MemberBytes &bytes = archive.capture_bytes();
            // Memory that ran out ends the reading: next() says so.
            if (m.readable() && !aptx_host::hold_all(bytes, got.bytes)) continue;
            got.damage = bytes.damage();
            got.damage_checked = bytes.damage_checked();
            out.members.push_back(std::move(got));
        }
        out.files = archive.files();
    }
};

} // namespace testing_aptx
