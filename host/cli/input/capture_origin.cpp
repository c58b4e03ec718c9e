/*
 * Works out how a capture is named in messages and where its outputs go. A capture inside an
 * archive starts from the origin of the input around it, then gets its own title and stem, the
 * latter cleaned of bytes a file name cannot hold. The caller keeps the set of used stems across
 * the members of one input, since that is what keeps their outputs apart. The stream path is then
 * plain joining, so the folder must already end in its separator.
 */
#include "input/capture_origin.h"

#include <algorithm>

#include "input/input_source.h"
#include "paths.h"
#include "text/utf8_text.h"

namespace aptx_host {
namespace {

std::string folder_of(const Options &o, const std::string &path, const std::string &base) {
    if (o.output_given) return o.output + (o.output.back() == '/' ? "" : "/");
    // Relies on `base` being the tail of `path`: "logs/x.log" less the 5 bytes of "x.log" leaves
    // "logs/". Standard input has "stdin" as its base, which is no tail of "-", so it gets an
    // empty folder instead.
    return path == "-" ? "" : path.substr(0, path.size() - base.size());
}

// Bytes from 0x80 up pass, so multi-byte UTF-8 characters stay whole.
bool unsafe_in_a_name(unsigned char c) {
    // Controls, the separators of both systems and what Windows refuses in a name.
    return c < 0x20 || c == 0x7f || c == '/' || c == '\\' || c == ':' || c == '*' || c == '?' ||
           c == '"' || c == '<' || c == '>' || c == '|';
}

} // namespace

bool check_output_folder(const Options &o, Failure &failure) {
    if (!o.output_given) return true;
    const PathKind kind = kind_of(o.output);
    if (kind == PathKind::directory) return true;
    failure = {kExitOutput,
               o.output + (kind == PathKind::missing ? ": no such folder" : ": not a folder") +
                   "; for a capture, -o names the folder for its files"};
    return false;
}

CaptureOrigin origin_of_input(const Options &o, const InputSource &in) {
    const std::string base = in.path() == "-" ? "stdin" : base_name(in.path());
    CaptureOrigin origin;
    origin.name = in.name();
    origin.file = in.path();
    origin.title = base;
    origin.stem = replace_extension(base, "");
    origin.dir = folder_of(o, in.path(), base);
    origin.identity = in.identity();
    return origin;
}

CaptureOrigin origin_of_member(const Options &o, const InputSource &in, const std::string &member,
                               bool whole_file, std::set<std::string> &used) {
    CaptureOrigin origin = origin_of_input(o, in);
    origin.member = member;
    origin.title = base_name(member);
    if (whole_file) {
        // What the compressed file holds stands for the file: call.btsnoop.gz as call.btsnoop.
        origin.stem = member_stem(member);
    } else {
        origin.name += ": " + member;
        // Member logs/x.log of report.zip gives "report-x".
        origin.stem.append(1, '-').append(member_stem(member));
    }
    // Two members of one name (logs/a/btsnoop_hci.log, logs/b/btsnoop_hci.log) by their order.
    const std::string stem = origin.stem;
    // Each try starts from the plain stem, so a third "report-x" finds "report-x-2" taken and
    // becomes "report-x-3", not "report-x-2-3". Numbered stems enter the set too, so a member
    // whose own stem is "report-x-2" cannot collide with one.
    for (int n = 2; !used.insert(origin.stem).second; ++n)
        origin.stem = stem + "-" + std::to_string(n);
    return origin;
}

std::string stream_output_path(const CaptureOrigin &origin, int stream, const std::string &codec,
                               int32_t rate, const char *extension) {
    return origin.dir + origin.stem + "-" + std::to_string(stream) + "-" + codec + "-" +
           std::to_string(rate) + extension;
}

std::string member_stem(const std::string &member) {
    std::string stem = replace_extension(base_name(member), "");
    for (char &c : stem) {
        if (unsafe_in_a_name((unsigned char)c)) c = '_';
    }
    if (stem.size() > kMaxMemberStem) {
        size_t keep = 0;
        while (keep < stem.size()) {
            // Four bytes hold the longest UTF-8 sequence. The minimum of 1 keeps the loop moving
            // over a byte that starts no valid one.
            const size_t n = std::max<size_t>(1, utf8_sequence_length(stem.substr(keep, 4)));
            // With 99 bytes kept, a two-byte character would make 101, so the cut falls at 99.
            if (keep + n > kMaxMemberStem) break;
            keep += n;
        }
        stem.resize(keep);
    }
    // Dots alone ("..") would name a folder, and Windows drops a name's trailing dots and spaces.
    while (!stem.empty() && (stem.back() == '.' || stem.back() == ' '))
        stem.pop_back();
    // Tested last, since the trimming above can use up the whole stem.
    return stem.empty() ? "member" : stem;
}

} // namespace aptx_host
