/*
 * Builds the report of one capture from what the reader and the analyzer gathered, and says on
 * standard error what in the file could not be used. capture_report makes the InputReport;
 * say_damaged and say_anomalies then append to its notes, so they need it built first. Packets
 * passed over are noted by capture_report itself, which is why say_passed_over takes no report and
 * only prints.
 */
#include "report/capture_report.h"

#include <utility>

#include "messages.h"

namespace aptx_host {

std::string passed_over_text(const PassedOver &passed) {
    // A comma in link_types is taken as the sign of more than one type, so the text of a single
    // type must not contain one.
    const bool several = passed.link_types.find(',') != std::string::npos;
    return std::to_string(passed.count) + (passed.count == 1 ? " packet" : " packets") +
           (several ? " of link types " : " of link type ") + passed.link_types +
           ", not Bluetooth HCI, passed over";
}

InputReport capture_report(const CaptureOrigin &origin, const CaptureAnalyzer &analyzer,
                           const HciRecordSource &reader, std::vector<StreamReport> streams,
                           const Failure &read_error) {
    InputReport report;
    report.file = origin.file;
    report.member = origin.member;
    report.format = reader.description();
    report.records = reader.records();
    report.offered = offered_reports(analyzer);
    report.streams = std::move(streams);
    if (!origin.damage.empty())
        report.notes.push_back({origin.damage, std::nullopt, std::nullopt, std::nullopt});
    // A read error does not void the report: it becomes a note beside the streams passed in.
    if (read_error.exit_code != kExitOk)
        report.notes.push_back({read_error.message, std::nullopt, std::nullopt, std::nullopt});
    const PassedOver passed = reader.passed_over();
    if (passed.count > 0) {
        report.notes.push_back(
            {passed_over_text(passed), passed.count, passed.first_record, std::nullopt});
    }
    return report;
}

void say_passed_over(const std::string &name, const HciRecordSource &reader) {
    const PassedOver passed = reader.passed_over();
    if (passed.count > 0) {
        complain(name + ": " + passed_over_text(passed) + " (first: record " +
                 std::to_string(passed.first_record) + ")");
    }
}

void say_damaged(const std::string &name, const HciRecordSource &reader, InputReport &report) {
    for (const ReadDamage &d : reader.damaged()) {
        const std::string text =
            d.second_file ? d.why + " at offset " + std::to_string(d.from) +
                                ": its records follow on, from "
                                "record " +
                                std::to_string(d.next_record)
                          : "bytes " + std::to_string(d.from) + " to " + std::to_string(d.to) +
                                " damaged (" + d.why + "), skipped to record " +
                                std::to_string(d.next_record) + ", the next that can be read";
        complain((d.second_file ? "" : "warning: ") + name + ": " + text);
        // The note points at two places: first_record is the record where reading resumes, offset
        // the byte where the damage begins. It carries no count.
        report.notes.push_back({text, std::nullopt, d.next_record, d.from});
    }
}

void say_anomalies(const std::string &name, const CaptureAnalyzer &analyzer, bool is_pcap,
                   InputReport &report) {
    for (const auto &[kind, a] : analyzer.anomalies()) {
        NoteReport note{counted(kind, a), a.count, a.first_record, std::nullopt};
        // A pcap note names the record alone, as Wireshark numbers its frames.
        if (!is_pcap) note.offset = a.first_offset;
        if (!a.detail.empty()) note.text += " (" + a.detail + ")";
        const std::string where = is_pcap ? "" : " at offset " + std::to_string(a.first_offset);
        // The message puts the detail after the record, as in "(first: record 12 at offset 340,
        // detail)", while the note has it in parentheses of its own. With no detail, both leave
        // out its separator.
        complain(name + ": " + counted(kind, a) + " (first: record " +
                 std::to_string(a.first_record) + where + (a.detail.empty() ? "" : ", ") +
                 a.detail + ")");
        report.notes.push_back(note);
    }
}

} // namespace aptx_host
