// What a format module needs of the library besides its own format.
#include "formatsupport.h"

#include <algorithm>

#include "Vtrl/errors.h"
#include "Vtrl/filesystem.h"
#include "Vtrl/unicodestring.h"

namespace FormatSupport {

Vtrl::CPtr<Image::IImageServices> ImageServices()
{
    return Vtrl::CreateObject<Image::IImageServices>(u"Image.ImageServices");
}

// The entry gets its value and type before it is attached, so the tree never receives a
// half-filled one.
void SetIntegerEntry(Image::IMetadata& metadata, const Vtrl::CUnicodeString& path, int64_t value, int32_t type)
{
    Vtrl::CPtr<Image::IMetadataEntry> entry = Vtrl::CreateObject<Image::IMetadataEntry>(u"Image.MetadataEntry");
    entry->SetInteger(value, type);
    metadata.SetEntry(path, entry);
}

Vtrl::CPtr<Image::IMetadata> NewFormatMetadata(int32_t formatId)
{
    Vtrl::CPtr<Image::IMetadata> root = Vtrl::CreateObject<Image::IMetadata>(u"Image.RootMetadata");
    SetIntegerEntry(*root, u"img/sourceFileFormat", formatId, Image::MT_Long);
    return root;
}

Vtrl::CPtr<Image::IMetadata> CopyMetadata(const Vtrl::CPtr<Image::IMetadata>& source)
{
    // Copying into a fresh root lets the caller change the result without touching `source`.
    Vtrl::CPtr<Image::IMetadata> root = Vtrl::CreateObject<Image::IMetadata>(u"Image.RootMetadata");
    root->CopyFrom(source.Get());
    return root;
}

bool HasExtension(const Vtrl::CUnicodeString& fileName, std::initializer_list<const char16_t*> extensions)
{
    // Keeps the text alive: `extension` below is only a view into it.
    const Vtrl::CUnicodeString withDot = Vtrl::FileSystem::GetExt(fileName);
    std::u16string_view extension = withDot.View();
    while (!extension.empty() && extension.front() == u'.') {
        extension.remove_prefix(1);
    }
    // No extension, or dots alone, matches nothing, even if the list holds an empty string.
    if (extension.empty()) {
        return false;
    }
    const Vtrl::CUnicodeString bare(extension);
    return std::any_of(extensions.begin(), extensions.end(),
                       [&bare](const char16_t* candidate) { return bare.EqualsNoCase(candidate); });
}

int32_t FetchBandHeight(Image::TImageColorType colorType, int32_t width)
{
    // A zero width would make the gray and colour cases divide by zero below.
    Vtrl::CheckInternal(width > 0);
    int64_t lineBytes = 0;
    switch (colorType) {
    case Image::ICT_Gray:
        lineBytes = width;
        break;
    case Image::ICT_RGB:
        lineBytes = 3 * int64_t{width};
        break;
    case Image::ICT_RLE:
        // Room for (width + 3) / 2 words of four bytes: width 100 gives 51 words, 204 bytes.
        lineBytes = 4 * ((int64_t{width} + 3) / 2);
        break;
    default:
        Vtrl::InternalError();
    }
    // Gray at width 1000 gives 260 lines, colour 86. Colour at width 100000 takes 300000 bytes a
    // line, so the quotient is 0 and max raises it to 1.
    return static_cast<int32_t>(std::max<int64_t>(1, 260000 / lineBytes));
}

void CSaveParameters::SetCompression(int32_t compression)
{
    // Relies on the accepted constants lying in one run from IC_Default to IC_Deflate.
    Vtrl::CheckInternal(compression >= Image::IC_Default && compression <= Image::IC_Deflate);
    m_compression = compression;
}

void CSaveParameters::SetQuality(int32_t quality)
{
    Vtrl::CheckInternal(quality >= 1 && quality <= 100);
    m_quality = quality;
}

void CSaveParameters::SetCompressionLevel(int32_t level)
{
    Vtrl::CheckInternal(level >= 1 && level <= 9);
    m_level = level;
}

} // namespace FormatSupport
