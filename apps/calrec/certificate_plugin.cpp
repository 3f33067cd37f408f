// Opening the certificate plugin.
#include "certificate_plugin.h"

#include <dlfcn.h>

namespace kv::calrec {

const CertificatePlugin* LoadCertificatePlugin(const std::string& pluginDir, std::string* why) {
  const std::string path = pluginDir + "/" + kCertificatePluginFile;
  // RTLD_NOW resolves every symbol at load time, so an unresolved dependency is reported through
  // dlerror here rather than failing later; RTLD_LOCAL keeps the library's symbols out of the
  // global namespace.
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    const char* error = dlerror();
    *why = "cannot load the certificate writer " + path + ": " + (error != nullptr ? error : "unknown error");
    return nullptr;
  }
  using Entry = const CertificatePlugin* (*)();
  const auto entry = reinterpret_cast<Entry>(dlsym(handle, kCertificatePluginEntry));
  const CertificatePlugin* plugin = entry != nullptr ? entry() : nullptr;
  // A missing entry point, a different version or either null function pointer rejects the
  // library, and its handle is closed.
  if (plugin == nullptr || plugin->version != kCertificatePluginVersion || plugin->sha256 == nullptr ||
      plugin->writePdf == nullptr) {
    *why = "the certificate writer " + path + " is not one of this calrec's build";
    dlclose(handle);
    return nullptr;
  }
  return plugin;  // kept open for the process: its functions are called until exit
}

}  // namespace kv::calrec
