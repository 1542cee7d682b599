#pragma once

#include <cstdint>

namespace bench {

// Heap allocations made so far by the whole process through operator new (the
// plain, array and nothrow forms; over-aligned ones are not counted). The bench
// executable replaces the global operator new to count them.
std::uint64_t allocation_count();

}  // namespace bench
