#pragma once
// A Lua allocator that counts the blocks asked for, for showing that a path
// allocates nothing (tests) and how much it allocates (benchmarks).

#include <cstddef>
#include <cstdlib>

namespace qm {

struct Counted {
    size_t allocations = 0;
};

// lua_newstate(CountingAlloc, &counted).
inline void* CountingAlloc(void* ud, void* ptr, size_t, size_t nsize) {
    if (nsize == 0) {
        std::free(ptr);
        return nullptr;
    }
    ++static_cast<Counted*>(ud)->allocations;
    return std::realloc(ptr, nsize);
}

}  // namespace qm
