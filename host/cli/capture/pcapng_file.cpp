/*
 * Walks a pcapng file block by block. open() demands a section header first; next() then reads on
 * until a block holds a packet, taking in the sections and interfaces it meets on the way.
 * read_block() leaves the bytes in block_ and their type and length in type_ and length_, where
 * the take_ methods and interface_of() find them, so it has to run before they do. order_ and
 * section_first_ belong to the current section, while interfaces_ grows over the whole file.
 */
#include "capture/pcapng_file.h"

namespace aptx_host {
namespace {

constexpr uint32_t kSectionHeader = 0x0a0d0d0a, kByteOrderMagic = 0x1a2b3c4d;
constexpr uint32_t kInterface = 1, kObsoletePacket = 2, kSimplePacket = 3, kEnhancedPacket = 6;
// Type and length before a block's body, the length again after it.
constexpr size_t kFraming = 12;

std::string at_offset(const char *what, uint64_t offset) {
    return std::string(what) + " at offset " + std::to_string(offset);
}

} // namespace

bool PcapngFile::open(std::string &why) {
    const Block got = read_block(why);
    // read_block() sets no reason at the end of the file, so an empty file gets its reason here.
    if (got == Block::done) why = "no pcapng section header";
    if (got != Block::more) return false;
    if (type_ != kSectionHeader) {
        why = "no pcapng section header";
        return false;
    }
    return take_section(why) == Block::more;
}

// One whole block, its length checked at both ends. A section header sets the byte order of
// everything up to the next one, its own length included.
PcapngFile::Block PcapngFile::read_block(std::string &why) {
    block_.start();
    const uint64_t at = block_.offset();
    // Each fill counts from the block's start: 8 bytes for type and length, 12 to reach a section
    // header's magic, then the whole block. data() is fetched anew after each, since growing may
    // move the bytes.
    if (!block_.fill(8)) {
        // No byte at all means the file ended between blocks; one to seven mean a block was cut.
        if (block_.size() == 0) return Block::done;
        why = "truncated: the block at offset " + std::to_string(at) + " has " +
              std::to_string(block_.size()) + " of its 8 header bytes";
        return Block::damaged;
    }
    type_ = order_.u32(block_.data());
    if (type_ == kSectionHeader) { // the same in either order
        if (!block_.fill(12)) {
            why = "truncated: " + at_offset("the section header", at);
            return Block::damaged;
        }
        // Settled before the length is decoded, because order_ may still be that of the previous
        // section. 1a 2b 3c 4d makes the section big-endian, 4d 3c 2b 1a little-endian.
        const uint32_t magic = FileByteOrder{true}.u32(block_.data() + 8);
        if (magic != kByteOrderMagic &&
            FileByteOrder{false}.u32(block_.data() + 8) != kByteOrderMagic) {
            why = at_offset("the section header", at) + " has no byte-order magic";
            return Block::damaged;
        }
        order_.big = magic == kByteOrderMagic;
    }
    length_ = order_.u32(block_.data() + 4);
    // A section header adds 16 bytes to the framing (magic, version, section length), hence 28;
    // this also lets take_section() read bytes 12 to 15 without a check of its own.
    const uint32_t least = type_ == kSectionHeader ? 28 : kFraming;
    // Checked before the fill, which makes room for the full claimed size at once.
    if (length_ < least || length_ % 4 != 0 || length_ > kMaxCaptureBlock) {
        why = at_offset("the block", at) + " claims " + std::to_string(length_) +
              " bytes, which no pcapng block has";
        return Block::damaged;
    }
    if (!block_.fill(length_)) {
        why = cut_block("the block", at, length_, block_.size());
        return Block::damaged;
    }
    if (order_.u32(block_.data() + length_ - 4) != length_) {
        why = at_offset("the block", at) + " ends with another length than it starts with";
        return Block::damaged;
    }
    return Block::more;
}

PcapngFile::Block PcapngFile::take_section(std::string &why) {
    const uint16_t major = order_.u16(block_.data() + 12), minor = order_.u16(block_.data() + 14);
    if (major != 1) {
        why = "pcapng version " + std::to_string(major) + "." + std::to_string(minor) +
              " is not supported (only 1.x)";
        return Block::damaged;
    }
    // A section's interfaces are numbered from 0 again.
    section_first_ = interfaces_.size();
    return Block::more;
}

PacketRead PcapngFile::next(PcapPacket &packet, std::string &why) {
    for (;;) {
        Block got = read_block(why);
        if (got == Block::more) {
            // Section, interface and unknown blocks leave `got` at Block::more and the loop goes
            // on; a packet block ends it.
            switch (type_) {
            case kSectionHeader:
                got = take_section(why);
                break;
            case kInterface:
                got = take_interface(why);
                break;
            case kEnhancedPacket:
            case kSimplePacket:
            case kObsoletePacket:
                return take_packet(packet, why) ? PacketRead::packet : PacketRead::damaged;
            default: // name resolution, statistics, decryption secrets, custom blocks
                break;
            }
        }
        if (got == Block::done) return PacketRead::end;
        if (got == Block::damaged) return PacketRead::damaged;
    }
}

bool PcapngFile::interface_of(uint32_t local, uint32_t &global, std::string &why) const {
    // section_first_ was once the size of interfaces_, which only grows, so the subtraction cannot
    // wrap. This check is what keeps take_packet()'s index in range.
    if (local >= interfaces_.size() - section_first_) {
        why = at_offset("the packet block", block_.offset()) + " names interface " +
              std::to_string(local) + ", which its section does not describe";
        return false;
    }
    // After a first section with two interfaces, the second section's interface 0 becomes 2.
    global = uint32_t(section_first_ + local);
    return true;
}

} // namespace aptx_host
