// Fuzz target: the INI reader on arbitrary file contents, with section and key names taken from the input.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/ini_file.h"

namespace {

constexpr const char* kMissing = "\001missing";  // no INI value can hold a control character

// One scratch file per process, unlinked at once and reached through its descriptor, so nothing is left
// behind; it is rewritten for every input.
int ScratchDescriptor() {
  static const int fd = [] {
    char name[] = "/tmp/kv_fuzz_ini_XXXXXX";
    const int d = mkstemp(name);
    if (d < 0) std::abort();
    unlink(name);
    return d;
  }();
  return fd;
}

}  // namespace

// Layout: byte 0 = length of the section name, byte 1 = length of the key, the two names, then the file.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const std::size_t sectionLength = data[0] % 24U;
  const std::size_t keyLength = data[1] % 24U;
  if (size < 2 + sectionLength + keyLength) return 0;
  const char* text = reinterpret_cast<const char*>(data);
  const std::string section(text + 2, sectionLength);
  const std::string key(text + 2 + sectionLength, keyLength);
  const int fd = ScratchDescriptor();
  const std::string file = "/proc/self/fd/" + std::to_string(fd);
  const std::size_t body = size - 2 - sectionLength - keyLength;
  if (ftruncate(fd, 0) != 0) std::abort();
  if (body > 0 && pwrite(fd, text + 2 + sectionLength + keyLength, body, 0) != static_cast<ssize_t>(body)) std::abort();
  if (kv::IniSectionCharCount(section, file) < 0) std::abort();
  const std::string value = kv::IniReadString(section, key, kMissing, file);
  (void)kv::IniReadInt(section, key, -7, file);
  if (kv::IniSectionCharCount(section, file) == 0 && value != kMissing && !section.empty()) {
    // A key found in a section with no entries would be a contradiction.
    std::fprintf(stderr, "key found in a section that has no entries\n");
    std::abort();
  }
  return 0;
}
