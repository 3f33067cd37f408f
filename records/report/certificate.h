// One pack's calibration certificate: what it says, built from the record (and the station's
// register of references), as sections a page or a PDF lays out the same way; and the stored
// content its fingerprint is taken over.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "records/model/record.h"
#include "records/station/reference_register.h"

namespace kv::records {

struct CertificateTable {
  std::vector<std::string> header;
  std::vector<std::vector<std::string>> rows;
  std::vector<double> widths;  // each column's share of the width, summing to 1
};

struct CertificateSection {
  std::string heading;
  std::vector<std::pair<std::string, std::string>> fields;  // label, value
  std::optional<CertificateTable> table;
  std::vector<std::string> paragraphs;  // after the fields and the table
};

struct Certificate {
  std::string title;    // says so when the record is open, interrupted or a restore
  std::string warning;  // why this is not a finished calibration; "" for one
  std::string recordId;
  std::string fingerprint;  // 64 lower-case hex digits
  std::vector<CertificateSection> sections;
  std::string footer;  // printed when, by which version, from where
};

// What a certificate is made from beside the record.
struct CertificateSources {
  std::optional<std::vector<Reference>> references;  // the station's register; none when not read
  std::string fingerprint;                           // of the record's stored content
  std::string location;                              // where the record was read, for the footer
  std::string software;                              // "calrec 1.0.0.4"
  TimePoint printed = 0;
};

Certificate BuildCertificate(const Record& record, const CertificateSources& sources);

// The record's stored content as one text, the same from the station file and the line's
// database: every field of the record, its entries and measurements, each as its name, its
// length in bytes and its bytes, so that no two records give the same text. The fingerprint
// is the SHA-256 of it.
std::string StoredContent(const Record& record);

// "1a2b 3c4d …": the fingerprint in groups of four, as a page prints it.
std::string GroupedFingerprint(std::string_view hex);
// The 64 hex digits of a fingerprint as a person may type or paste it ("sha256:", blanks and
// upper case allowed); nothing for other text.
std::optional<std::string> ParseFingerprint(std::string_view text);
// The line a certificate file carries in its metadata so that `--check FILE` finds what it
// certifies: "kv61730cal-certificate record=ID sha256=HEX".
std::string CertificateMark(const Certificate& certificate);
// The record id and fingerprint of the first such line in `bytes` (a PDF or HTML certificate).
std::optional<std::pair<std::string, std::string>> FindCertificateMark(std::string_view bytes);

// The certificate as one self-contained HTML page that prints on A4 and Letter.
std::string CertificateHtml(const Certificate& certificate);

}  // namespace kv::records
