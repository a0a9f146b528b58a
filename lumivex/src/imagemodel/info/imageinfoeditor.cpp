// The image information editor: in-place edits of the library's information, and images wrapped with edited copies.
#include "Image/imageinfoeditor.h"

#include "Vtrl/errors.h"
#include "imagemodel/info/imageinfoimpl.h"
#include "imagemodel/info/imagewithmodifiedinfo.h"

namespace Image {

// Edits image information in two ways. The setters change a given information object in place,
// reaching its concrete type through EditableInfo. The methods that create an image put a
// CImageWithModifiedInfo around the given one and make the change in the wrapper's information
// instead. Both ways share the Install helpers for the copy flags, and a change to a single
// metadata entry is made on a fresh root copy that then replaces the old tree. The editor has no
// fields, so nothing carries over from one call to the next.
class CImageInfoEditor : public IImageInfoEditor {
public:
    Vtrl::CPtr<IImage> CreateImageWithInfo(const Vtrl::CPtr<IImage>& image, const Vtrl::CPtr<IImageInfo>& info,
                                           bool copyPropertySet) override;
    void SetResolution(const Vtrl::CPtr<IImageInfo>& info, int32_t dpi) override;
    void SetResolutions(const Vtrl::CPtr<IImageInfo>& info, int32_t horizontalDpi, int32_t verticalDpi) override;
    Vtrl::CPtr<IImage> CreateImageWithResolutions(const Vtrl::CPtr<IImage>& image, int32_t horizontalDpi,
                                                  int32_t verticalDpi) override;
    Vtrl::CPtr<IImage> CreateImageWithResolution(const Vtrl::CPtr<IImage>& image, int32_t dpi) override;
    void SetHorizontalResolution(const Vtrl::CPtr<IImageInfo>& info, int32_t dpi) override;
    Vtrl::CPtr<IImage> CreateImageWithHorizontalResolution(const Vtrl::CPtr<IImage>& image, int32_t dpi) override;
    void SetVerticalResolution(const Vtrl::CPtr<IImageInfo>& info, int32_t dpi) override;
    Vtrl::CPtr<IImage> CreateImageWithVerticalResolution(const Vtrl::CPtr<IImage>& image, int32_t dpi) override;
    void SetMetadata(const Vtrl::CPtr<IImageInfo>& info, const Vtrl::CPtr<IMetadata>& metadata, bool copy) override;
    Vtrl::CPtr<IImage> CreateImageWithMetadata(const Vtrl::CPtr<IImage>& image, const Vtrl::CPtr<IMetadata>& metadata,
                                               bool copy) override;
    void SetMetadataEntry(const Vtrl::CPtr<IImageInfo>& info, const Vtrl::CUnicodeString& path,
                          const Vtrl::CPtr<IMetadataEntry>& entry) override;
    Vtrl::CPtr<IImage> CreateImageWithMetadataEntry(const Vtrl::CPtr<IImage>& image, const Vtrl::CUnicodeString& path,
                                                    const Vtrl::CPtr<IMetadataEntry>& entry) override;
    void RemoveMetadataEntry(const Vtrl::CPtr<IImageInfo>& info, const Vtrl::CUnicodeString& path) override;
    Vtrl::CPtr<IImage> CreateImageWithoutMetadataEntry(const Vtrl::CPtr<IImage>& image,
                                                       const Vtrl::CUnicodeString& path) override;
    void SetPropertySet(const Vtrl::CPtr<IImageInfo>& info, const Vtrl::CPtr<IPropertySet>& propertySet,
                        bool copy) override;
    Vtrl::CPtr<IImage> CreateImageWithPropertySet(const Vtrl::CPtr<IImage>& image,
                                                  const Vtrl::CPtr<IPropertySet>& propertySet, bool copy) override;
    Vtrl::CPtr<IImageInfo> CreateImageInfo(int32_t width, int32_t height, int32_t horizontalDpi,
                                           int32_t verticalDpi) override;
    Vtrl::CPtr<IImageInfo> CreateImageInfoWithResolution(int32_t width, int32_t height, int32_t dpi) override;
    Vtrl::CPtr<IImageInfo> CopyImageInfo(const Vtrl::CPtr<IImageInfo>& source, bool copyPropertySet,
                                         bool copyMetadata) override;
    void SetWidth(const Vtrl::CPtr<IImageInfo>& info, int32_t width) override;
    void SetHeight(const Vtrl::CPtr<IImageInfo>& info, int32_t height) override;
    void SetImageSize(const Vtrl::CPtr<IImageInfo>& info, const Vtrl::CSize& size) override;
    void SetWidthAndHeight(const Vtrl::CPtr<IImageInfo>& info, int32_t width, int32_t height) override;
};

namespace {

// In-place edits reach the setters, which only the library's own information has.
CImageInfo& EditableInfo(const Vtrl::CPtr<IImageInfo>& info,
                         Vtrl::CSourceLocation where = Vtrl::CSourceLocation::current())
{
    // The default argument is evaluated where EditableInfo is called, so the place handed to
    // CheckedCast is the editing method and not this helper.
    return *Vtrl::CheckedCast<CImageInfo>(info.Get(), where);
}

// Returns the concrete type because the callers still need the wrapper's setters; it becomes a
// plain IImage only when they return it.
Vtrl::CPtr<CImageWithModifiedInfo> NewWrapper(const Vtrl::CPtr<IImage>& image)
{
    return Vtrl::CPtr<CImageWithModifiedInfo>(new CImageWithModifiedInfo(image));
}

// A new root holding a copy of `metadata` (or nothing): the tree the editor changes instead
// of one that other images may share.
Vtrl::CPtr<IMetadata> NewRootCopy(const Vtrl::CPtr<IMetadata>& metadata)
{
    // With null metadata the new root stays as created, which lets an entry be added to
    // information that had no metadata before.
    Vtrl::CPtr<IMetadata> root = Vtrl::CreateObject<IMetadata>(u"Image.RootMetadata");
    if (!metadata.IsNull()) {
        root->CopyFrom(metadata.Get());
    }
    return root;
}

// SetMetadata, CreateImageWithMetadata and CopyImageInfo all come through here, so the copy flag
// means the same in each. Null is not tested here; a caller that needs metadata has to check it
// first.
void InstallMetadata(CImageInfo& info, const Vtrl::CPtr<IMetadata>& metadata, bool copy)
{
    if (copy) {
        info.SetMetadataCopy(metadata);
    } else {
        info.SetMetadata(metadata);
    }
}

// The property set counterpart of InstallMetadata. None of its callers tests for null, so a null
// set reaches the setter of the information.
void InstallPropertySet(CImageInfo& info, const Vtrl::CPtr<IPropertySet>& propertySet, bool copy)
{
    if (copy) {
        info.SetPropertySetCopy(propertySet);
    } else {
        info.SetPropertySet(propertySet);
    }
}

} // namespace

Vtrl::CPtr<IImage> CImageInfoEditor::CreateImageWithInfo(const Vtrl::CPtr<IImage>& image,
                                                         const Vtrl::CPtr<IImageInfo>& info, bool copyPropertySet)
{
    Vtrl::CheckInternal(!image.IsNull());
    Vtrl::CheckInternal(!info.IsNull());
    Vtrl::CPtr<CImageWithModifiedInfo> wrapper = NewWrapper(image);
    // A new CImageInfo is built from `info` rather than `info` being installed itself: the wrapper
    // takes the concrete type, while the caller may pass any implementation of the interface.
    wrapper->SetImageInfo(Vtrl::CPtr<CImageInfo>(new CImageInfo(info.Get(), copyPropertySet)));
    return wrapper;
}

void CImageInfoEditor::SetResolution(const Vtrl::CPtr<IImageInfo>& info, int32_t dpi)
{
    EditableInfo(info).SetResolution(dpi);
}

void CImageInfoEditor::SetResolutions(const Vtrl::CPtr<IImageInfo>& info, int32_t horizontalDpi, int32_t verticalDpi)
{
    // One cast serves both setters, so the type is checked before either resolution changes.
    CImageInfo& editable = EditableInfo(info);
    editable.SetHorizontalResolution(horizontalDpi);
    editable.SetVerticalResolution(verticalDpi);
}

Vtrl::CPtr<IImage> CImageInfoEditor::CreateImageWithResolutions(const Vtrl::CPtr<IImage>& image, int32_t horizontalDpi,
                                                                int32_t verticalDpi)
{
    Vtrl::CheckInternal(!image.IsNull());
    Vtrl::CPtr<CImageWithModifiedInfo> wrapper = NewWrapper(image);
    wrapper->SetResolutions(horizontalDpi, verticalDpi);
    return wrapper;
}

Vtrl::CPtr<IImage> CImageInfoEditor::CreateImageWithResolution(const Vtrl::CPtr<IImage>& image, int32_t dpi)
{
    Vtrl::CheckInternal(!image.IsNull());
    Vtrl::CPtr<CImageWithModifiedInfo> wrapper = NewWrapper(image);
    wrapper->SetResolution(dpi);
    return wrapper;
}

void CImageInfoEditor::SetHorizontalResolution(const Vtrl::CPtr<IImageInfo>& info, int32_t dpi)
{
    EditableInfo(info).SetHorizontalResolution(dpi);
}

Vtrl::CPtr<IImage> CImageInfoEditor::CreateImageWithHorizontalResolution(const Vtrl::CPtr<IImage>& image, int32_t dpi)
{
    Vtrl::CheckInternal(!image.IsNull());
    Vtrl::CPtr<CImageWithModifiedInfo> wrapper = NewWrapper(image);
    // The wrapper takes both resolutions together, so the vertical one is carried over from the
    // image: 300 x 200 with a dpi of 600 becomes 600 x 200.
    wrapper->SetResolutions(dpi, image->GetImageInfo()->GetVerticalResolution());
    return wrapper;
}

void CImageInfoEditor::SetVerticalResolution(const Vtrl::CPtr<IImageInfo>& info, int32_t dpi)
{
    EditableInfo(info).SetVerticalResolution(dpi);
}

Vtrl::CPtr<IImage> CImageInfoEditor::CreateImageWithVerticalResolution(const Vtrl::CPtr<IImage>& image, int32_t dpi)
{
    Vtrl::CheckInternal(!image.IsNull());
    Vtrl::CPtr<CImageWithModifiedInfo> wrapper = NewWrapper(image);
    // Here the horizontal resolution is the one carried over: 300 x 200 with a dpi of 600 becomes
    // 300 x 600.
    wrapper->SetResolutions(image->GetImageInfo()->GetHorizontalResolution(), dpi);
    return wrapper;
}

void CImageInfoEditor::SetMetadata(const Vtrl::CPtr<IImageInfo>& info, const Vtrl::CPtr<IMetadata>& metadata, bool copy)
{
    InstallMetadata(EditableInfo(info), metadata, copy);
}

Vtrl::CPtr<IImage> CImageInfoEditor::CreateImageWithMetadata(const Vtrl::CPtr<IImage>& image,
                                                             const Vtrl::CPtr<IMetadata>& metadata, bool copy)
{
    Vtrl::CheckInternal(!image.IsNull());
    // Null metadata is refused here, while the in-place SetMetadata hands it on to the
    // information.
    Vtrl::CheckInternal(!metadata.IsNull());
    Vtrl::CPtr<CImageWithModifiedInfo> wrapper = NewWrapper(image);
    InstallMetadata(wrapper->GetOwnImageInfo(), metadata, copy);
    return wrapper;
}

void CImageInfoEditor::SetMetadataEntry(const Vtrl::CPtr<IImageInfo>& info, const Vtrl::CUnicodeString& path,
                                        const Vtrl::CPtr<IMetadataEntry>& entry)
{
    CImageInfo& editable = EditableInfo(info);
    // The current tree may be shared with other images, so the entry is set in a copy; a change to
    // the tree itself would show in them too. The copy is installed last, so an exception from
    // SetEntry leaves the information with its old tree.
    Vtrl::CPtr<IMetadata> root = NewRootCopy(editable.GetMetadata());
    root->SetEntry(path, entry);
    editable.SetMetadata(root);
}

Vtrl::CPtr<IImage> CImageInfoEditor::CreateImageWithMetadataEntry(const Vtrl::CPtr<IImage>& image,
                                                                  const Vtrl::CUnicodeString& path,
                                                                  const Vtrl::CPtr<IMetadataEntry>& entry)
{
    Vtrl::CheckInternal(!image.IsNull());
    // A missing entry is refused before any wrapper is made; the in-place SetMetadataEntry passes
    // the entry on without this check.
    Vtrl::CheckInternal(!entry.IsNull());
    Vtrl::CPtr<CImageWithModifiedInfo> wrapper = NewWrapper(image);
    CImageInfo& info = wrapper->GetOwnImageInfo();
    // The copy starts from the wrapper's information, so the other entries found there are kept
    // beside the new one.
    Vtrl::CPtr<IMetadata> root = NewRootCopy(info.GetMetadata());
    root->SetEntry(path, entry);
    info.SetMetadata(root);
    return wrapper;
}

void CImageInfoEditor::RemoveMetadataEntry(const Vtrl::CPtr<IImageInfo>& info, const Vtrl::CUnicodeString& path)
{
    CImageInfo& editable = EditableInfo(info);
    // No look-up comes first, unlike in CreateImageWithoutMetadataEntry: the tree is copied and
    // replaced even when it holds nothing at `path`.
    Vtrl::CPtr<IMetadata> root = NewRootCopy(editable.GetMetadata());
    root->RemoveEntry(path);
    editable.SetMetadata(root);
}

Vtrl::CPtr<IImage> CImageInfoEditor::CreateImageWithoutMetadataEntry(const Vtrl::CPtr<IImage>& image,
                                                                     const Vtrl::CUnicodeString& path)
{
    Vtrl::CheckInternal(!image.IsNull());
    const Vtrl::CPtr<IMetadata> metadata = image->GetImageInfo()->GetMetadata();
    // With nothing to remove the caller gets the same image back, not a wrapper, so the result may
    // be the argument itself. The null test must stand first, since GetEntry is called through
    // that pointer.
    if (metadata.IsNull() || metadata->GetEntry(path).IsNull()) {
        return image;
    }
    Vtrl::CPtr<CImageWithModifiedInfo> wrapper = NewWrapper(image);
    Vtrl::CPtr<IMetadata> root = NewRootCopy(metadata);
    root->RemoveEntry(path);
    // The root is already a private copy, so it is installed directly, with no second copy.
    wrapper->GetOwnImageInfo().SetMetadata(root);
    return wrapper;
}

void CImageInfoEditor::SetPropertySet(const Vtrl::CPtr<IImageInfo>& info, const Vtrl::CPtr<IPropertySet>& propertySet,
                                      bool copy)
{
    InstallPropertySet(EditableInfo(info), propertySet, copy);
}

Vtrl::CPtr<IImage> CImageInfoEditor::CreateImageWithPropertySet(const Vtrl::CPtr<IImage>& image,
                                                                const Vtrl::CPtr<IPropertySet>& propertySet, bool copy)
{
    Vtrl::CheckInternal(!image.IsNull());
    Vtrl::CPtr<CImageWithModifiedInfo> wrapper = NewWrapper(image);
    InstallPropertySet(wrapper->GetOwnImageInfo(), propertySet, copy);
    return wrapper;
}

Vtrl::CPtr<IImageInfo> CImageInfoEditor::CreateImageInfo(int32_t width, int32_t height, int32_t horizontalDpi,
                                                         int32_t verticalDpi)
{
    // The object behind the interface is a CImageInfo, so the in-place setters of this editor
    // accept it.
    return Vtrl::CPtr<IImageInfo>(new CImageInfo(width, height, horizontalDpi, verticalDpi));
}

Vtrl::CPtr<IImageInfo> CImageInfoEditor::CreateImageInfoWithResolution(int32_t width, int32_t height, int32_t dpi)
{
    // The same dpi goes to both axes, which is what GetImageResolution demands of the information
    // it is given.
    return Vtrl::CPtr<IImageInfo>(new CImageInfo(width, height, dpi, dpi));
}

Vtrl::CPtr<IImageInfo> CImageInfoEditor::CopyImageInfo(const Vtrl::CPtr<IImageInfo>& source, bool copyPropertySet,
                                                       bool copyMetadata)
{
    // A null source is allowed and gives information in its default state.
    Vtrl::CPtr<CImageInfo> copy(new CImageInfo());
    if (source.IsNull()) {
        return copy;
    }
    // Everything is read through the interface, so the source may be of any implementation, while
    // the result is one that the in-place setters can edit.
    copy->SetWidth(source->GetWidth());
    copy->SetHeight(source->GetHeight());
    copy->SetHorizontalResolution(source->GetHorizontalResolution());
    copy->SetVerticalResolution(source->GetVerticalResolution());
    // The two flags work independently. Mind their order: the parameters name the property set
    // first, the calls here install the metadata first.
    InstallMetadata(*copy, source->GetMetadata(), copyMetadata);
    InstallPropertySet(*copy, source->GetPropertySet(), copyPropertySet);
    return copy;
}

void CImageInfoEditor::SetWidth(const Vtrl::CPtr<IImageInfo>& info, int32_t width)
{
    EditableInfo(info).SetWidth(width);
}

void CImageInfoEditor::SetHeight(const Vtrl::CPtr<IImageInfo>& info, int32_t height)
{
    EditableInfo(info).SetHeight(height);
}

void CImageInfoEditor::SetImageSize(const Vtrl::CPtr<IImageInfo>& info, const Vtrl::CSize& size)
{
    // cx is the width and cy the height; the type check is left to SetWidthAndHeight.
    SetWidthAndHeight(info, size.cx, size.cy);
}

void CImageInfoEditor::SetWidthAndHeight(const Vtrl::CPtr<IImageInfo>& info, int32_t width, int32_t height)
{
    // As in SetResolutions, a single cast comes before both changes, so width and height go to the
    // same checked object.
    CImageInfo& editable = EditableInfo(info);
    editable.SetWidth(width);
    editable.SetHeight(height);
}

namespace {

// The class is declared only in this .cpp, so other code gets an editor by this name and uses it
// through IImageInfoEditor; a changed name would break that creation.
const Vtrl::CClassRegistration<CImageInfoEditor, IImageInfoEditor> g_registration(u"Image.ImageInfoEditor");

} // namespace

} // namespace Image
