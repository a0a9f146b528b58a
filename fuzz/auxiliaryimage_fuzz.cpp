// Fuzz harness for the auxiliary image's archive form: version, mode, packed background colour and
// the image in the image services' archive form.
//
// Input: one control byte, then the archive. Bit 0 reads through a file of unknown length (else a
// memory file), bits 1..3 pick the archive's buffer size, bit 4 reads the record as a polymorphic
// object (class name first) instead of into the factory's object. Damaged data must end in a
// check error (CCheckException) and leave the object without image; any other exception, a crash,
// a sanitizer report or a huge allocation is a finding. The one internal error let through is the
// image services' "not available yet", raised while their image archives are not built: reaching
// it means the auxiliary image's own fields were accepted. An object that loads must store, load
// and store the same bytes again, and its image must give every line.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "Image/auxiliaryimage.h"
#include "Image/imagereaders.h"
#include "Vtrl/archive.h"
#include "Vtrl/errors.h"
#include "Vtrl/memoryfile.h"
#include "Vtrl/module.h"
#include "imagemodel/auxiliary/auxiliaryimage.h"
#include "propertiesmodule.h"
#include "streamfile.h"

namespace {

using TAuxiliary = Vtrl::CPtr<Image::IAuxiliaryImage>;

std::vector<uint8_t> Store(Image::IAuxiliaryImage& aux)
{
    Vtrl::CMemoryFile file;
    Vtrl::CArchive archive(file, Vtrl::CArchive::Store);
    aux.Serialize(archive);
    archive.Close();
    return std::vector<uint8_t>(file.GetBuffer(), file.GetBuffer() + file.GetLength());
}

TAuxiliary Load(Vtrl::CBaseFile& file, int bufferSize, bool polymorphic)
{
    Vtrl::CArchive archive(file, Vtrl::CArchive::Load, bufferSize);
    if (polymorphic) {
        return archive.ReadObjectAs<Image::IAuxiliaryImage>();
    }
    TAuxiliary aux = Vtrl::CreateObject<Image::IAuxiliaryImage>(Image::AuxiliaryImageName);
    try {
        aux->Serialize(archive);
    } catch (const Vtrl::CCheckException&) {
        // A refused record leaves the factory's object as it was: without image.
        bool holdsImage = true;
        try {
            aux->GetImage();
        } catch (const Vtrl::CInternalError&) {
            holdsImage = false;
        }
        if (holdsImage) {
            std::abort();
        }
        throw;
    }
    return aux;
}

// Every line of the image, through the reader of its colour type.
void ReadEveryLine(const Vtrl::CPtr<Image::IImage>& image)
{
    const int32_t height = image->GetImageInfo()->GetHeight();
    switch (image->GetColorType()) {
    case Image::ICT_RLE: {
        const Vtrl::CPtr<Image::IRLEImageReader> reader = Image::CreateRLEImageReader(image);
        for (int32_t y = 0; y < height; ++y) {
            reader->LockLine(y);
            reader->UnlockLine(y);
        }
        break;
    }
    case Image::ICT_Gray: {
        const Vtrl::CPtr<Image::IGrayImageReader> reader = Image::CreateGrayImageReader(image);
        for (int32_t y = 0; y < height; ++y) {
            reader->LockLine(y);
            reader->UnlockLine(y);
        }
        break;
    }
    default: {
        const Vtrl::CPtr<Image::IRGBImageReader> reader = Image::CreateRGBImageReader(image);
        for (int32_t y = 0; y < height; ++y) {
            reader->LockLine(y);
            reader->UnlockLine(y);
        }
        break;
    }
    }
}

bool IsNotAvailableYet(const Vtrl::CInternalError& error)
{
    return error.GetCondition() == Vtrl::CUnicodeString(u"not available yet");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // The cap keeps every image small; larger ones take the same paths.
    if (size < 1 || size > (1u << 20)) {
        return 0;
    }
    FuzzSupport::LoadPropertiesModule();
    static constexpr int BufferSizes[] = {1, 2, 7, 16, 64, 512, 4096, 65536};
    const uint8_t control = data[0];
    const int bufferSize = BufferSizes[(control >> 1) & 7];
    const bool polymorphic = (control & 0x10) != 0;
    const int64_t length = static_cast<int64_t>(size - 1);
    TAuxiliary aux;
    try {
        if ((control & 1) != 0) {
            TestSupport::CStreamFile file(data + 1, length);
            aux = Load(file, bufferSize, polymorphic);
        } else {
            Vtrl::CMemoryFile file(Vtrl::ViewOfBytes, data + 1, length);
            aux = Load(file, bufferSize, polymorphic);
        }
    } catch (const Vtrl::CCheckException&) {
        return 0;
    } catch (const Vtrl::CInternalError& error) {
        if (IsNotAvailableYet(error)) {
            return 0;
        }
        throw;
    }
    if (aux.IsNull()) {
        return 0;
    }
    const Vtrl::CPtr<Image::IImage> image = aux->GetImage();
    ReadEveryLine(image);
    const Vtrl::CPtr<Image::IImageInfo> info = image->GetImageInfo();
    if (!aux->MatchesImageSize({info->GetWidth(), info->GetHeight()})) {
        std::abort();
    }
    const std::vector<uint8_t> first = Store(*aux);
    Vtrl::CMemoryFile file(Vtrl::ViewOfBytes, first.data(), static_cast<int64_t>(first.size()));
    const TAuxiliary again = Load(file, 4096, false);
    if (Store(*again) != first) {
        std::abort();
    }
    return 0;
}
