// Helpers of the machine-learning layer's tests: archives in memory and check errors.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <vector>

#include "Vtrl/archive.h"
#include "Vtrl/errors.h"
#include "Vtrl/memoryfile.h"
#include "internalerror.h"

namespace NevrixTesting {

using Bytes = std::vector<uint8_t>;

// The bytes a storing archive gets from `write`.
inline Bytes Store(const std::function<void(Vtrl::CArchive&)>& write)
{
    Vtrl::CMemoryFile file;
    {
        Vtrl::CArchive archive(file, Vtrl::CArchive::Store);
        write(archive);
        archive.Close();
    }
    return Bytes(file.GetBuffer(), file.GetBuffer() + file.GetLength());
}

inline Bytes StoreObject(const Vtrl::IObject* object)
{
    return Store([&](Vtrl::CArchive& archive) { archive.WriteObject(object); });
}

// Runs `read` on a loading archive over `bytes`.
inline void Load(const Bytes& bytes, const std::function<void(Vtrl::CArchive&)>& read)
{
    Vtrl::CMemoryFile file(Vtrl::ViewOfBytes, bytes.data(), static_cast<int64_t>(bytes.size()), u"model.bin");
    Vtrl::CArchive archive(file, Vtrl::CArchive::Load);
    read(archive);
}

using TestSupport::CheckErrorOf;

} // namespace NevrixTesting
