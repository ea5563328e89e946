// Prints the byte-frequency table of src/scan/ByteFrequency.h from the code
// sections of the PE images in a directory (Wine's x86_64-windows DLLs when
// none is given), in parts per million, ready to paste.
#include <cstdio>

#include "PeCode.h"

int main(int argc, char** argv) {
    using namespace qm;
    const auto code = bench::CodeOfDirectory(argc > 1 ? argv[1] : bench::kWineCodeDir);
    if (code.empty()) {
        std::fprintf(stderr, "no x86-64 code sections found\n");
        return 1;
    }
    unsigned long long count[256] = {};
    for (uint8_t b : code) ++count[b];
    std::printf("// %zu code bytes\n", code.size());
    for (int i = 0; i < 256; ++i)
        std::printf("%s%llu,%s", i % 16 == 0 ? "    " : "", count[i] * 1000000 / code.size(), i % 16 == 15 ? "\n" : " ");
    return 0;
}
