// Making and checking calibration certificates.
#include "certificate.h"

#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "certificate_plugin.h"
#include "line_database.h"
#include "record_lookup.h"
#include "records/backend/open_record_store.h"
#include "records/model/record_location.h"
#include "records/report/certificate.h"
#include "records/station/reference_register.h"

namespace kv::calrec {

using namespace kv::records;

namespace {

// Writes the reason with calrec's prefix and returns exit status 1, so a caller can report and
// exit in one `return Fail(...)`.
int Fail(std::ostream& err, const std::string& why) {
  err << "calrec: " << why << std::endl;
  return 1;
}

// The station's register, read from its records file; none for the line's database or a file
// whose register cannot be read.
std::optional<std::vector<Reference>> RegisterOf(const std::string& location) {
  // The line's database has no station register, so no lookup is tried; an exception from
  // ListReferences also becomes nullopt, so the certificate is still built, only without the
  // register.
  if (IsLineDatabaseLocation(location)) return std::nullopt;
  try {
    return ListReferences(location);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

// A certificate file's bytes; nothing for what is no regular file of a certificate's size (a
// device or a pipe would never end).
std::optional<std::string> ReadFile(const std::string& path) {
  // 64U << 20 is 67,108,864 bytes (64 MiB). The size is checked before opening, so a device, a
  // pipe or an oversized file is never read; the error_code overloads do not throw, and a failing
  // file_size is caught by the final `error` test.
  constexpr std::uintmax_t kLargestCertificate = 64U << 20;
  std::error_code error;
  if (!std::filesystem::is_regular_file(path, error) || std::filesystem::file_size(path, error) > kLargestCertificate ||
      error) {
    return std::nullopt;
  }
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream bytes;
  // rdbuf() streams the whole file in one step; bad() then separates a read failure from an
  // ordinary end of file.
  bytes << in.rdbuf();
  if (in.bad()) return std::nullopt;
  return bytes.str();
}

std::string Describe(const Record& r) {
  return r.id + " (dut \"" + r.meta.dut + "\", started " + FormatTime(r.started) + ")";
}

// --check is first tried as a bare fingerprint. Otherwise it is read as a certificate file whose
// mark supplies both the record ID and the fingerprint, replacing `request.what`. With an ID, only
// that record is hashed and compared; without one, the whole store is scanned.
int Check(const CertificateRequest& request, const CertificatePlugin& plugin, RecordStore& store, std::ostream& out,
          std::ostream& err) {
  const std::string location = PrintableLocation(request.recordsPath);
  std::string id = request.what;
  std::optional<std::string> fingerprint = ParseFingerprint(request.check);
  if (!fingerprint) {
    const auto bytes = ReadFile(request.check);
    if (!bytes) {
      return Fail(err, "--check: '" + request.check +
                           "' is neither a fingerprint (64 hex digits) nor a certificate file calrec can read");
    }
    const auto mark = FindCertificateMark(*bytes);
    if (!mark) return Fail(err, request.check + " carries no certificate fingerprint of calrec");
    id = mark->first;
    fingerprint = mark->second;
  }
  // `id` is empty only when --check was a bare fingerprint and no ID or DUT was given; then the
  // store is searched by hash.
  if (!id.empty()) {
    const FoundRecord found = FindRecordByIdOrDut(store, id, location);
    if (!found.record) return Fail(err, found.why);
    if (plugin.sha256(StoredContent(*found.record)) != *fingerprint) {
      return Fail(err, "fingerprint " + *fingerprint + " does not match record " + Describe(*found.record) + " in " +
                           location + ": its stored content is not the one certified");
    }
    out << "fingerprint " << *fingerprint << " matches record " << Describe(*found.record) << " in " << location << "\n";
    return 0;
  }
  std::optional<Record> matching;
  // Once a match is found, `!matching` short-circuits, so no later record is hashed; the first
  // matching record in store order is the one reported.
  store.ForEachRecord({}, [&](const Record& r) {
    if (!matching && plugin.sha256(StoredContent(r)) == *fingerprint) matching = r;
  });
  if (!matching) return Fail(err, "no record in " + location + " has the fingerprint " + *fingerprint);
  out << "fingerprint " << *fingerprint << " matches record " << Describe(*matching) << " in " << location << "\n";
  return 0;
}

}  // namespace

// Usage errors are thrown before the plugin or the store is opened. The PDF-to-terminal refusal
// applies only when making a certificate, because --check writes just one line of text.
int RunCertificate(const CertificateRequest& request, std::ostream& out, std::ostream& err) {
  if (request.format != "pdf" && request.format != "html") {
    throw std::invalid_argument("--format: expected pdf or html, got '" + request.format + "'");
  }
  if (request.check.empty() && request.what.empty()) throw std::invalid_argument("certificate: ID or DUT is needed");
  const bool toStandardOutput = request.output.empty() || request.output == "-";
  if (request.check.empty() && request.format == "pdf" && toStandardOutput && request.outputIsTerminal) {
    throw std::invalid_argument("certificate: a PDF goes to a file (-o FILE) or a pipe, not to the terminal");
  }
  std::string why;
  // The plugin is needed for --check too, since both paths compute the fingerprint with its
  // sha256.
  const CertificatePlugin* plugin = LoadCertificatePlugin(request.pluginDir, &why);
  if (plugin == nullptr) return Fail(err, why);
  auto store = OpenQueryStore(request.recordsPath);
  if (!request.check.empty()) return Check(request, *plugin, *store, out, err);

  const std::string location = PrintableLocation(request.recordsPath);
  const FoundRecord found = FindRecordByIdOrDut(*store, request.what, location);
  if (!found.record) return Fail(err, found.why);
  CertificateSources sources;
  sources.references = RegisterOf(request.recordsPath);
  // This is the same hash of StoredContent that Check recomputes, so a certificate made here will
  // verify for as long as the record's stored content is unchanged.
  sources.fingerprint = plugin->sha256(StoredContent(*found.record));
  sources.location = location;
  sources.software = request.software;
  sources.printed = Now();
  const Certificate certificate = BuildCertificate(*found.record, sources);

  if (request.format == "html") {
    const std::string page = CertificateHtml(certificate);
    if (toStandardOutput) {
      out << page;
      return 0;
    }
    // trunc replaces any existing file. close() comes before the stream is tested, so an error
    // raised while flushing at close is also reported.
    std::ofstream file(request.output, std::ios::binary | std::ios::trunc);
    file << page;
    file.close();
    return file ? 0 : Fail(err, "cannot write " + request.output);
  }
  std::string bytes;
  // An empty path makes the plugin write into `bytes`; with a file path `bytes` stays empty, so
  // the write to `out` below adds nothing.
  why = plugin->writePdf(certificate, CertificateMark(certificate), toStandardOutput ? "" : request.output, &bytes);
  if (!why.empty()) return Fail(err, why);
  out << bytes;
  return 0;
}

}  // namespace kv::calrec
