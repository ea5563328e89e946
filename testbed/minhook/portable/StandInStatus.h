#pragma once
// Status codes of our hooking-library stand-in: 0 is success, the rest name
// what went wrong. Codes not listed read as "MH_UNKNOWN".

namespace standin {

enum Status : int {
    kOk = 0,
    kAlreadyInitialized = 1,
    kNotInitialized = 2,
    kAlreadyCreated = 3,
    kNotCreated = 4,
    kEnabled = 5,
    kDisabled = 6,
    kNotExecutable = 7,
    // The target's first instructions cannot be moved to a trampoline.
    kUnsupportedFunction = 8,
    kMemoryAlloc = 9,
    kMemoryProtect = 10,
};

const char* StatusText(int status);

}  // namespace standin
