#pragma once
// othermod.dll, the other mod that hooks some of the host's functions before
// Quillmoor does.

#include <string>

namespace othermod {

// Loads it and lets it install its hooks; prints "othermod: ..." either way.
bool Load();
// Makes it take its far hook out and free its code, then unloads it; prints
// "othermod: left frame=N ok|failed". Its counters are gone afterwards.
void Leave(int frame);
// " om.ticks=N om.pivots=N": how often its replacements have run.
std::string Counters();

}  // namespace othermod
