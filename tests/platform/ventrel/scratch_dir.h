// A scratch folder for one test, removed with everything in it afterwards, and small
// file helpers of the file tests.
#pragma once

#include <gtest/gtest.h>

#include "Vtrl/errors.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>

namespace VtrlTest {

class CScratchDir {
public:
    CScratchDir()
    {
        const char* tmp = std::getenv("TMPDIR");
        std::string pattern = std::string(tmp != nullptr && tmp[0] == '/' ? tmp : "/tmp") + "/vtrl-test-XXXXXX";
        if (::mkdtemp(pattern.data()) == nullptr) {
            ADD_FAILURE() << "mkdtemp failed";
        }
        // Links in TMPDIR would make canonical paths differ from the ones we build.
        m_path = std::filesystem::canonical(pattern).string();
    }
    ~CScratchDir()
    {
        std::error_code ignored;
        std::filesystem::permissions(m_path, std::filesystem::perms::owner_all, std::filesystem::perm_options::add,
                                     ignored);
        std::filesystem::remove_all(m_path, ignored);
    }
    CScratchDir(const CScratchDir&) = delete;
    CScratchDir& operator=(const CScratchDir&) = delete;

    const std::string& Path() const { return m_path; }
    std::string operator/(const std::string& name) const { return m_path + "/" + name; }

private:
    std::string m_path;
};

// Whole-file helpers for checking what the framework wrote.
inline void WriteBytes(const std::string& path, const std::string& bytes)
{
    std::ofstream(path, std::ios::binary) << bytes;
}

inline std::string ReadBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The errno of the CFileException the action raises, or 0 when it raises none.
inline int FileErrorOf(const std::function<void()>& action)
{
    try {
        action();
    } catch (const Vtrl::CFileException& error) {
        return error.GetErrorCode();
    }
    return 0;
}

} // namespace VtrlTest
