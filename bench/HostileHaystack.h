#pragma once
// Haystacks that are not code: data a game update or a protection layer can
// put into the host image, and data built to make a signature scan stop at
// as many positions as it can. Each signature is planted once, as in the
// code haystack, so every scan still has exactly one match to find.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "Haystack.h"

namespace qm {

namespace bench {

struct HostileKind {
    enum Shape {
        AnchorFlood,  // the signature's two anchor bytes at every other position
        Repeats,      // the signature over and over, one byte near its end changed
        Zeros,
        Random,
        Padding,      // 0xCC, the filler between functions
    } shape;
    size_t signature;  // the signature it is built against (AnchorFlood, Repeats)
    std::string name;
};

// Every kind, for the signatures of the code haystack.
std::vector<HostileKind> HostileKinds(const std::vector<Signature>& signatures);

// Fills bytes (of the code haystack's size, whose signatures' plantedAt it
// uses) with the kind and plants every signature.
void FillHostile(const HostileKind& kind, const std::vector<Signature>& signatures, std::vector<uint8_t>& bytes);

}  // namespace bench

}  // namespace qm
