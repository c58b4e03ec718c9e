// A capture's report, once it is read: the record of each stream that the table and the JSON
// print, the capabilities offered and what could not be used.
#pragma once

#include <string>
#include <vector>

#include "capture/btsnoop.h"
#include "capture/capture_analyzer.h"
#include "input/capture_origin.h"
#include "report/capture_table.h"
#include "report/stream_report.h"

namespace aptx_host {

// `streams`, each stream's report; `read_error`, where set, is why the capture stops short.
InputReport capture_report(const CaptureOrigin &origin, const CaptureAnalyzer &analyzer,
                           const HciRecordSource &reader, std::vector<StreamReport> streams,
                           const Failure &read_error);

// "3 packets of link type 1 (EN10MB), not Bluetooth HCI, passed over".
std::string passed_over_text(const PassedOver &passed);
// The same on standard error, where there are any, with the first one's record number.
void say_passed_over(const std::string &input_name, const HciRecordSource &reader);

// Each stretch of the file that was no record and was skipped, and each second file header, said
// on standard error with its byte range and kept among the report's notes.
void say_damaged(const std::string &input_name, const HciRecordSource &reader, InputReport &report);

// Each record that could not be used, said on standard error (with its offset, where the
// reader knows it) and kept among the report's notes.
void say_anomalies(const std::string &input_name, const CaptureAnalyzer &analyzer, bool is_pcap,
                   InputReport &report);

} // namespace aptx_host
