// Replays a fuzz corpus through a harness without libFuzzer, so that ordinary test
// builds (gcc, sanitizers) run every committed input.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

// Each argument names a file or a directory searched recursively, and every regular file found is
// read whole and handed to the harness once. The harness's return value is ignored, so the exit
// code reflects only unreadable files and empty runs.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

int RunFile(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "cannot read %s\n", path.c_str());
        return 1;
    }
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    LLVMFuzzerTestOneInput(bytes.data(), bytes.size());
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    int failures = 0;
    int inputs = 0;
    for (int i = 1; i < argc; ++i) {
        const std::filesystem::path root(argv[i]);
        if (std::filesystem::is_directory(root)) {
            for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
                if (entry.is_regular_file()) {
                    failures += RunFile(entry.path());
                    ++inputs;
                }
            }
        } else {
            // A missing path also lands here, since is_directory is false for it, and RunFile then
            // counts it as a failure.
            failures += RunFile(root);
            ++inputs;
        }
    }
    std::printf("replayed %d inputs\n", inputs);
    // Zero inputs is a failure too, so an empty corpus directory cannot pass.
    return failures == 0 && inputs > 0 ? 0 : 1;
}
