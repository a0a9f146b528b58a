// Copies and comparisons of objects through their archive form.
#include "Vtrl/archive.h"
#include "Vtrl/memoryfile.h"
#include "Vtrl/ptrowner.h"

namespace Vtrl {

CPtr<IObject> DuplicateObject(const IObject* object)
{
    if (object == nullptr) {
        return nullptr;
    }
    CMemoryFile file;
    {
        CArchive archive(file, CArchive::Store);
        archive.WriteObject(object);
        archive.Close();
    }
    CMemoryFile view(ViewOfBytes, file.GetBuffer(), file.GetLength());
    CArchive archive(view, CArchive::Load);
    CPtr<IObject> copy = archive.ReadObject();
    // A Serialize that reads back less than it wrote is a broken class, not bad data.
    CheckInternal(!copy.IsNull() && archive.GetPosition() == view.GetLength());
    return copy;
}

namespace {

void WriteOwnForm(const IObject* object, CMemoryFile& file)
{
    CArchive archive(file, CArchive::Store);
    // Storing does not change the object.
    const_cast<IObject*>(object)->Serialize(archive);
    archive.Close();
}

} // namespace

bool IsEqualBySerialization(const IObject* first, const IObject* second)
{
    if (first == nullptr || second == nullptr) {
        return first == second;
    }
    CMemoryFile a;
    CMemoryFile b;
    WriteOwnForm(first, a);
    WriteOwnForm(second, b);
    return a.GetLength() == b.GetLength() &&
           (a.GetLength() == 0 || std::memcmp(a.GetBuffer(), b.GetBuffer(), static_cast<size_t>(a.GetLength())) == 0);
}

} // namespace Vtrl
