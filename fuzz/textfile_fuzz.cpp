// Fuzz harness: text files (encoding detection and line splitting) and the settings
// file read through the settings store.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "Vtrl/errors.h"
#include "Vtrl/setup.h"
#include "Vtrl/textfile.h"

namespace {

// One settings file per process, rewritten for every input.
const std::string& SettingsPath()
{
    // Runs once, on the first call. With TMPDIR=/var/tmp and process 42 the path is
    // /var/tmp/textfile-fuzz-42.ini; an unset or relative TMPDIR gives /tmp.
    static const std::string path = [] {
        const char* tmp = std::getenv("TMPDIR");
        std::string file = std::string(tmp != nullptr && tmp[0] == '/' ? tmp : "/tmp") + "/textfile-fuzz-" +
                           std::to_string(::getpid()) + ".ini";
        ::setenv("VENTREL_SETTINGS_FILE", file.c_str(), 1);
        std::atexit([] { std::remove(SettingsPath().c_str()); });
        return file;
    }();
    return path;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    // No try block surrounds this loop, so an exception from splitting or conversion ends the run.
    for (const Vtrl::CUnicodeString& line : Vtrl::SplitTextLines(bytes)) {
        (void)line.ToUtf8();
    }

    // Must precede the reads below, because the first call also sets the environment variable.
    const std::string& path = SettingsPath();
    // Mode "wb" truncates, so no tail of a longer earlier input remains.
    if (FILE* file = std::fopen(path.c_str(), "wb")) {
        std::fwrite(data, 1, size, file);
        std::fclose(file);
    }
    // A check error at one key skips the remaining keys for this input.
    try {
        // Each key is read as bool, string and int.
        for (const char16_t* key : {u"BinarizationDirectory", u"deskewLogs", u"TreatAllImagesAsPhoto"}) {
            Vtrl::CSetup<bool> flag(u"Image", key, false);
            (void)flag.Get();
            Vtrl::CSetup<Vtrl::CUnicodeString> text(u"Image", key, u"");
            (void)text.Get();
            Vtrl::CSetup<int> number(u"Binarization", key, 0);
            (void)number.Get();
        }
    } catch (const Vtrl::CCheckException&) {
    }
    return 0;
}
