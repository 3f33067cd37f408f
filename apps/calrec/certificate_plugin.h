// The certificate's PDF writer and fingerprint hash, in a library of their own
// (plugins/libkv61730cal_certificate.so, linked with cairo, pango and libcrypto) that calrec opens
// only for `certificate`: every other command starts without loading them.
#pragma once

#include <string>
#include <string_view>

#include "records/report/certificate.h"

namespace kv::calrec {

inline constexpr int kCertificatePluginVersion = 1;
inline constexpr const char* kCertificatePluginFile = "libkv61730cal_certificate.so";
inline constexpr const char* kCertificatePluginEntry = "kv_certificate_plugin";

struct CertificatePlugin {
  int version = kCertificatePluginVersion;
  // The SHA-256 of `bytes`: 64 lower-case hex digits.
  std::string (*sha256)(std::string_view bytes) = nullptr;
  // Writes the certificate as a PDF (A4, fonts embedded) to the file `path`, or with an empty
  // path into `bytes`, `mark` (CertificateMark) in its metadata; "" when done, else why not.
  std::string (*writePdf)(const records::Certificate& certificate, const std::string& mark, const std::string& path,
                          std::string* bytes) = nullptr;
};

// The plugin in `pluginDir`, opened once and kept for the process; null with `why`.
const CertificatePlugin* LoadCertificatePlugin(const std::string& pluginDir, std::string* why);

}  // namespace kv::calrec

// The plugin's entry point.
extern "C" const kv::calrec::CertificatePlugin* kv_certificate_plugin();
