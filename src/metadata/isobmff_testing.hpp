#pragma once
// For tests only: what the box reader has cost, which no caller of it needs.

#include <cstdint>

namespace tosvik {

// How many integer fields `read_be_uint` has read on the calling thread so far: a measure of the
// work a file has cost, for bounding it in tests.
std::uint64_t integer_fields_read_on_this_thread();

}  // namespace tosvik
