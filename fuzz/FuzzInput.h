#pragma once
// Structured reads from a fuzz input: each read takes what it needs from the
// front and gives zeros once the input runs out, so every input is usable.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

namespace fuzz {

class Input {
public:
    Input(const uint8_t* data, size_t size) : at(data), left(size) {}

    template <typename T>
    T Take() {
        T value{};
        const size_t n = left < sizeof value ? left : sizeof value;
        if (n == 0) return value;
        std::memcpy(&value, at, n);
        at += n;
        left -= n;
        return value;
    }

    // Up to n bytes as they stand.
    std::string Bytes(size_t n) {
        if (n > left) n = left;
        std::string out(reinterpret_cast<const char*>(at), n);
        at += n;
        left -= n;
        return out;
    }
    std::string Rest() { return Bytes(left); }

    size_t Left() const { return left; }

private:
    const uint8_t* at;
    size_t left;
};

}  // namespace fuzz
