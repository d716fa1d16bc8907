// Field options of the host stand-in's declaration API, one attribute at a time, for the tests
// that declare files.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "host/declare.h"

inline FieldOptions Named(std::string name) {
  FieldOptions o;
  o.name = std::move(name);
  return o;
}
inline FieldOptions Pictured(std::string picture) {
  FieldOptions o;
  o.picture = std::move(picture);
  return o;
}
inline FieldOptions Over(int entry) {
  FieldOptions o;
  o.over = entry;
  return o;
}
inline FieldOptions Dimensions(std::vector<int32_t> dims, int over = 0) {
  FieldOptions o;
  o.dimensions = std::move(dims);
  o.over = over;
  return o;
}
