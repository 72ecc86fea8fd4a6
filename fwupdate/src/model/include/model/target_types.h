// The capabilities' SupportedTargetTypes as the support library lists them.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

// Size of the buffer handed to the support library.
inline constexpr int TARGET_TYPES_BUFFER_SIZE = 100;

// The names of a list in which each name is followed by ';' ("qbx2;bios;"), read within the
// first `size` bytes or up to the terminator: text after the last ';' is no name, and ";;"
// holds an empty one.
std::vector<std::string> split_target_types(const char *buf, size_t size);
