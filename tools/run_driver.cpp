/*
 * Finds the driver library, opens it with dlopen and hands back its two exports. A path given by
 * the caller is used as it is; otherwise the first candidate that exists is taken, and if that one
 * fails to load the search does not go on to the next. The output structure is filled only on
 * success.
 */
#include "tools/run_driver.h"

#include <dlfcn.h>
#include <unistd.h>

#include <vector>

#include "tools/run_processes.h"

namespace {

constexpr const char* kLibraryName = "libq71clpx.so";

bool Exists(const std::string& path) { return ::access(path.c_str(), F_OK) == 0; }

std::vector<std::string> Candidates() {
  const std::string& self = SelfExecutable();
  // The slash stays in dir. With no slash at all, npos + 1 wraps to 0, dir is empty and the
  // candidates become relative to the current directory.
  const std::string dir = self.substr(0, self.find_last_of('/') + 1);
  std::vector<std::string> paths;
#ifdef Q71_INSTALL_LIBDIR
  // The library directory of an install (lib64 or a multiarch one on some platforms).
  if (std::string(Q71_INSTALL_LIBDIR) != "lib") {
    paths.push_back(dir + "../" + Q71_INSTALL_LIBDIR + "/" + kLibraryName);
  }
#endif
  paths.push_back(dir + "../lib/" + kLibraryName);
  paths.push_back(dir + kLibraryName);
#ifdef Q71CLPX_BUILD_PATH
  paths.push_back(Q71CLPX_BUILD_PATH);
#endif
  return paths;
}

}  // namespace

bool LoadDriver(const std::string& given, LoadedDriver* out, std::string* error) {
  std::string path = given;
  if (path.empty()) {
    for (const std::string& candidate : Candidates()) {
      if (Exists(candidate)) {
        path = candidate;
        break;
      }
    }
    if (path.empty()) {
      *error = std::string("no driver library: ") + kLibraryName +
               " is neither beside the tool nor in the build tree (give --driver PATH)";
      return false;
    }
  }
  // RTLD_NOW makes unresolved functions fail here rather than at their first call.
  void* library = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!library) {
    const char* why = ::dlerror();
    *error = path + ": cannot be loaded: " + (why ? why : "unknown reason");
    return false;
  }
  void* entry = ::dlsym(library, "CLIPPER");
  void* registration = ::dlsym(library, "Clip$DrvReg");
  if (!entry || !registration) {
    ::dlclose(library);
    *error = path + ": not the driver library (CLIPPER or Clip$DrvReg missing)";
    return false;
  }
  out->library = library;
  out->entry = reinterpret_cast<DriverEntry>(entry);
  out->registration = static_cast<const DrvReg*>(registration);
  out->path = path;
  return true;
}
