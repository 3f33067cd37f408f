// The data-flash definition library: header check of definition files behind a C interface.
#include "dflayout.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

bool g_showMessages = true;
// Whether a definition is held between LoadCfgFile and UnloadCfgFile.
bool g_loaded = false;

int32_t Refuse(int32_t code, const char* path, const char* reason) {
  if (g_showMessages) std::fprintf(stderr, "dflayout: cannot load definition file %s: %s\n", path, reason);
  return code;
}

}  // namespace

extern "C" {

void ShowErrorMsgs(int32_t flag) { g_showMessages = flag != 0; }

int32_t LoadCfgFile(const char* path) {
  g_loaded = false;
  if (path == nullptr || *path == '\0') return Refuse(DFLAYOUT_NOT_FOUND, "(none)", "no path given");
  // Only regular files: a FIFO or device would block or never end.
  struct stat info {};
  if (stat(path, &info) != 0) return Refuse(DFLAYOUT_NOT_FOUND, path, std::strerror(errno));
  if (!S_ISREG(info.st_mode)) return Refuse(DFLAYOUT_NOT_FOUND, path, "not a regular file");

  std::FILE* file = std::fopen(path, "rb");
  if (file == nullptr) return Refuse(DFLAYOUT_UNREADABLE, path, std::strerror(errno));
  constexpr std::size_t kHeaderLength = sizeof(DFLAYOUT_HEADER) - 1;
  char head[kHeaderLength + 2] = {};
  const std::size_t got = std::fread(head, 1, sizeof head, file);
  const bool readError = std::ferror(file) != 0;
  std::fclose(file);
  if (readError) return Refuse(DFLAYOUT_UNREADABLE, path, "read error");

  // The header line, then the end of the line (LF or CR LF) or of the file.
  bool accepted = got >= kHeaderLength && std::memcmp(head, DFLAYOUT_HEADER, kHeaderLength) == 0;
  if (accepted && got > kHeaderLength) {
    const char next = head[kHeaderLength];
    accepted = next == '\n' || (next == '\r' && (got == kHeaderLength + 1 || head[kHeaderLength + 1] == '\n'));
  }
  if (!accepted) return Refuse(DFLAYOUT_BAD_HEADER, path, "not a data-flash definition file");

  g_loaded = true;
  return DFLAYOUT_OK;
}

int32_t UnloadCfgFile(void) {
  g_loaded = false;
  return 0;
}

}  // extern "C"
