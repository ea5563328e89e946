/*
 * Maps a status number to its fixed name; the texts are literals, so a caller may keep the pointer
 * and must not free it.
 */
#include "StandInStatus.h"

namespace standin {

const char* StatusText(int status) {
    switch (status) {
        case kOk: return "MH_OK";
        case kAlreadyInitialized: return "MH_ERROR_ALREADY_INITIALIZED";
        case kNotInitialized: return "MH_ERROR_NOT_INITIALIZED";
        case kAlreadyCreated: return "MH_ERROR_ALREADY_CREATED";
        case kNotCreated: return "MH_ERROR_NOT_CREATED";
        case kEnabled: return "MH_ERROR_ENABLED";
        case kDisabled: return "MH_ERROR_DISABLED";
        case kNotExecutable: return "MH_ERROR_NOT_EXECUTABLE";
        case kUnsupportedFunction: return "MH_ERROR_UNSUPPORTED_FUNCTION";
        case kMemoryAlloc: return "MH_ERROR_MEMORY_ALLOC";
        case kMemoryProtect: return "MH_ERROR_MEMORY_PROTECT";
        // The parameter is a plain int, so numbers outside the enum, such as 11 or -1, end up
        // here.
        default: return "MH_UNKNOWN";
    }
}

}  // namespace standin
