// Test support: the modules a test program needs, started before its first test.
#pragma once

#include <gtest/gtest.h>

#include <initializer_list>
#include <vector>

#include "services.h"

namespace TestSupport {

// Before the first test: the modules linked into the program start, the framework modules at
// `paths` load (the build's TRANSFORMER_MODULE, PROPERTIES_MODULE) and, with `extensions`, the
// extension modules of the program's folder, as a host has them.
class CModulesStarted final : public ::testing::Environment {
public:
    CModulesStarted(std::initializer_list<const char*> paths, bool extensions)
        : m_paths(paths), m_extensions(extensions)
    {
    }

    void SetUp() override
    {
        Vtrl::InitializeModules();
        for (const char* path : m_paths) {
            LoadModules({path});
        }
        if (m_extensions) {
            LoadExtensions();
        }
    }

private:
    std::vector<const char*> m_paths;
    bool m_extensions;
};

// Registers CModulesStarted; a source file keeps the result in a variable of its own name.
inline const ::testing::Environment* StartModules(std::initializer_list<const char*> paths = {},
                                                  bool extensions = false)
{
    return ::testing::AddGlobalTestEnvironment(new CModulesStarted(paths, extensions));
}

} // namespace TestSupport
