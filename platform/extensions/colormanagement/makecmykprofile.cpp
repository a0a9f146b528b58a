// Writes the built-in CMYK profile of the ink model to the file named on the command line.
#include <cstdio>
#include <vector>

#include "cmykprofilemodel.h"

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s OUTPUT.icc\n", argv[0]);
        return 2;
    }
    const std::vector<uint8_t> bytes = ColorManagement::BuildDefaultCmykProfile();
    std::FILE* file = bytes.empty() ? nullptr : std::fopen(argv[1], "wb");
    if (file == nullptr || std::fwrite(bytes.data(), 1, bytes.size(), file) != bytes.size() || std::fclose(file) != 0) {
        std::fprintf(stderr, "could not write %s\n", argv[1]);
        return 1;
    }
    return 0;
}
