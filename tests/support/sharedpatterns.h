// Test support: a temporary shared-files root holding the folder "Image.Patterns", pointed to by
// $VENTREL_SHARED_FILES for the object's life, so that the patterns manager finds model files that
// a test, benchmark or fuzz harness wrote itself.
#pragma once

#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "Vtrl/diskfile.h"
#include "Vtrl/filesystem.h"
#include "Vtrl/unicodestring.h"

namespace TestSupport {

class CScopedPatternsFolder {
public:
    // The root is "<tag>-<process id>" in the framework's virtual root; one left by an earlier run
    // goes first. The variable's earlier value comes back on destruction.
    explicit CScopedPatternsFolder(const std::string& tag)
        : m_root(Vtrl::FileSystem::Merge(Vtrl::FileSystem::GetVirtualRootDir(),
                                         Vtrl::CUnicodeString::FromUtf8(tag + "-" + std::to_string(::getpid())))),
          m_patterns(Vtrl::FileSystem::Merge(m_root, u"Image.Patterns"))
    {
        if (Vtrl::FileSystem::AccessDir(m_root)) {
            Vtrl::FileSystem::DelTree(m_root);
        }
        Vtrl::FileSystem::MakeDir(m_patterns, true);
        const char* saved = std::getenv("VENTREL_SHARED_FILES");
        m_hadShared = saved != nullptr;
        m_savedShared = m_hadShared ? saved : "";
        ::setenv("VENTREL_SHARED_FILES", m_root.ToUtf8().c_str(), 1);
    }
    ~CScopedPatternsFolder()
    {
        if (m_hadShared) {
            ::setenv("VENTREL_SHARED_FILES", m_savedShared.c_str(), 1);
        } else {
            ::unsetenv("VENTREL_SHARED_FILES");
        }
        Vtrl::FileSystem::DelTree(m_root);
    }
    CScopedPatternsFolder(const CScopedPatternsFolder&) = delete;
    CScopedPatternsFolder& operator=(const CScopedPatternsFolder&) = delete;

    const Vtrl::CUnicodeString& Patterns() const { return m_patterns; }
    // Creates or replaces the model file `name` in "Image.Patterns".
    void WriteFile(const char16_t* name, const std::vector<uint8_t>& bytes) const
    {
        Vtrl::CFile file(Vtrl::FileSystem::Merge(m_patterns, name), 0x1043);
        file.Write(bytes.data(), static_cast<int64_t>(bytes.size()));
        file.Close();
    }
    void RemoveFile(const char16_t* name) const { Vtrl::FileSystem::Remove(Vtrl::FileSystem::Merge(m_patterns, name)); }
    // Removes "Image.Patterns" itself.
    void RemovePatternsFolder() const { Vtrl::FileSystem::DelTree(m_patterns); }

private:
    Vtrl::CUnicodeString m_root;
    Vtrl::CUnicodeString m_patterns;
    bool m_hadShared = false;
    std::string m_savedShared;
};

} // namespace TestSupport
