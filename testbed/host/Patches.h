#pragma once
// The other parties' moves on the host's code: scrambling a signature before
// the module scans (the function keeps working), giving a function first
// bytes the hooking library refuses, restoring the bytes saved before the
// module loaded, and re-patching a function to a relay of the host's own.

#include <cstdint>
#include <string>
#include <vector>

namespace patches {

struct HostFunction {
    const char* label;
    uint8_t* entry;      // what the module must hook
    uint8_t* signature;  // first byte of the signature's site
};

const std::vector<HostFunction>& Functions();
// Null for an unknown label.
const HostFunction* Find(const std::string& label);

// Keeps each function's first bytes, before anything else has touched them.
void SaveOriginals();

bool Scramble(const HostFunction& function);
bool Refuse(const HostFunction& function);
bool Restore(const HostFunction& function);
bool Repatch(const HostFunction& function);
// Re-patches the function to a relay in memory of its own, as another mod
// would, and frees that memory at once: the function then jumps into nothing
// and must not be called until someone patches it again.
bool RepatchAndFree(const HostFunction& function);

// The first n bytes at p in lower-case hex, no blanks.
std::string Hex(const uint8_t* p, size_t n);

// How often each signature matches in this executable's image, scanned like
// the module scans it: "ScalarInterp=1 GetInterpResult=1 ...".
std::string SignatureCounts();

}  // namespace patches
