// Loading the shipped driver library for `clipdb run`, as a host program loads it: dlopen of
// libq71clpx.so, whose host services resolve to the one host stand-in library (libq71runx.so)
// that this tool uses too, so that both see the same error state, string stack and settings.
//
// Search order: the path given with --driver; beside the tool where an install puts it
// (../LIBDIR/libq71clpx.so for the install's library directory, ../lib/libq71clpx.so, then
// libq71clpx.so in the tool's own directory); the place the build tree gives it.
#pragma once

#include <string>

#include "frame/registration.h"

struct LoadedDriver {
  void* library = nullptr;
  DriverEntry entry = nullptr;
  const DrvReg* registration = nullptr;
  std::string path;
};

// False with the reason when no library can be loaded or it lacks the two exports.
bool LoadDriver(const std::string& given, LoadedDriver* out, std::string* error);
