// What the training-feature host's commands share: their arguments, the pictures they read through
// the library (as a host reads them), the binary rows they write and the library's errors.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "Image/image.h"
#include "Vtrl/object.h"

namespace FeatureHost {

// Exit statuses of a command.
inline constexpr int ExitDone = 0;
inline constexpr int ExitFailed = 1;
inline constexpr int ExitUsage = 2;

// Runs `body`, turning the library's errors, file errors and standard exceptions into a message on
// standard error (naming `command`) and ExitFailed.
int RunGuarded(std::string_view command, const std::function<int()>& body);

// The lines of a text file, without their line ends; blank lines are kept (a picture's number is
// its line number). A file that cannot be read is std::runtime_error.
std::vector<std::string> ReadLines(const std::string& path);

// The first page of the picture at `path`, opened by the image services with the program's
// format modules and the transformer module loaded.
Vtrl::CPtr<Image::IImage> OpenPicture(const std::string& path);

// A binary file of rows: an 8-byte tag, the int32 count of values per row, then the rows, all
// little-endian. Failures to write are std::runtime_error.
class CRowFile {
public:
    CRowFile(const std::string& path, std::string_view tag, int32_t valuesPerRow);
    ~CRowFile();
    CRowFile(const CRowFile&) = delete;
    CRowFile& operator=(const CRowFile&) = delete;

    void WriteInts(std::span<const int32_t> values);
    void WriteFloats(std::span<const float> values);
    void Close();

private:
    void Write(const void* data, size_t bytes);

    std::FILE* m_file = nullptr;
    std::string m_path;
};

} // namespace FeatureHost
