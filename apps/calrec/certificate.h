// `calrec certificate`: one pack's calibration certificate as a PDF or an HTML page, and the check
// of a certificate's fingerprint against the records.
#pragma once

#include <ostream>
#include <string>

namespace kv::calrec {

struct CertificateRequest {
  std::string recordsPath;
  std::string what;       // ID|DUT; with --check, the record to check against (may be empty)
  std::string output;     // -o FILE; "" or "-": standard output
  std::string format;     // "pdf" or "html"
  std::string check;      // --check FILE|FINGERPRINT; "" to make a certificate
  std::string pluginDir;  // where the PDF writer and hash are: <app>/plugins
  std::string software;   // "calrec 1.0.0.4"
  bool outputIsTerminal = false;  // standard output is a terminal: no PDF goes there
};

// Makes or checks a certificate; the exit status (1: no such record, a fingerprint that does not
// match, a file that cannot be written or read). A usage error throws std::invalid_argument.
int RunCertificate(const CertificateRequest& request, std::ostream& out, std::ostream& err);

}  // namespace kv::calrec
