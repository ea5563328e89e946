#include "OtherMod.h"

#include <windows.h>

#include "Output.h"

namespace othermod {

bool Load() {
    HMODULE module = LoadLibraryA("othermod.dll");
    Say("othermod: %s", module ? "ok" : "failed");
    return module != nullptr;
}

std::string Counters() { return {}; }

}  // namespace othermod
