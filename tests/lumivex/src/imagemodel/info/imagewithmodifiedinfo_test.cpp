// The image with modified information: own information over the source's pixels, readers and writers.
#include "imagemodel/info/imagewithmodifiedinfo.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "imageinfotesting.h"

namespace {

using namespace ImageInfoTesting;
using Image::CImageInfo;
using Image::CImageWithModifiedInfo;
using Vtrl::CPtr;

// Names the source file expected to raise the error. A null source and a refused SetImageInfo are
// reported from there, whereas negative resolutions and a source without information are reported
// from imageinfoimpl.cpp.
constexpr char ModifiedInfoUnit[] = "imagewithmodifiedinfo.cpp";

CPtr<CTestGrayImage> NewSource()
{
    // Metadata and property set are both filled in, so the sharing test compares real objects and
    // not two nulls. The sides 6 and 4 differ, which would reveal swapped dimensions.
    CPtr<CTestGrayImage> source(new CTestGrayImage(6, 4, 300));
    source->Info().SetMetadata(NewRoot());
    source->Info().SetPropertySet(NewLiveSet());
    return source;
}

TEST(ImageWithModifiedInfo, StartsWithACopyOfTheSourceInformationSharingItsObjects)
{
    CPtr<CTestGrayImage> source = NewSource();
    CPtr<CImageWithModifiedInfo> wrapper(new CImageWithModifiedInfo(source));
    const CPtr<Image::IImageInfo> info = wrapper->GetImageInfo();
    // The information object must be a separate one, or a change of resolution on the wrapper
    // would reach the source. The metadata and property set inside it are compared by pointer
    // below and are the same objects.
    EXPECT_NE(info, source->GetImageInfo());
    EXPECT_EQ(info->GetWidth(), 6);
    EXPECT_EQ(info->GetHeight(), 4);
    EXPECT_EQ(info->GetHorizontalResolution(), 300);
    EXPECT_EQ(info->GetMetadata(), source->GetImageInfo()->GetMetadata());
    EXPECT_EQ(info->GetPropertySet(), source->GetImageInfo()->GetPropertySet());
    EXPECT_TRUE(wrapper->GetKeepAlive().IsNull());

    // A property set through the wrapper is seen through the source.
    info->GetPropertySet()->SetProperty(u"p", new CTestValue(5));
    EXPECT_EQ(ValueOf(*source->GetImageInfo()->GetPropertySet(), u"p"), 5);
}

TEST(ImageWithModifiedInfo, NewResolutionsStayWithTheWrapper)
{
    CPtr<CTestGrayImage> source = NewSource();
    CPtr<CImageWithModifiedInfo> wrapper(new CImageWithModifiedInfo(source));
    // Two different values show that the axes are not mixed up. SetResolution(0) afterwards sets
    // both axes and proves that zero is accepted.
    wrapper->SetResolutions(150, 75);
    EXPECT_EQ(wrapper->GetImageInfo()->GetHorizontalResolution(), 150);
    EXPECT_EQ(wrapper->GetImageInfo()->GetVerticalResolution(), 75);
    wrapper->SetResolution(0);
    EXPECT_EQ(wrapper->GetImageInfo()->GetHorizontalResolution(), 0);
    EXPECT_EQ(wrapper->GetImageInfo()->GetVerticalResolution(), 0);
    EXPECT_EQ(source->GetImageInfo()->GetHorizontalResolution(), 300);
    EXPECT_EQ(source->GetImageInfo()->GetVerticalResolution(), 300);
    EXPECT_EQ(ReadAllPixels(wrapper), source->Pixels());

    EXPECT_TRUE(RaisesInternalErrorIn("imageinfoimpl.cpp", [&] { wrapper->SetResolution(-1); }));
    EXPECT_TRUE(RaisesInternalErrorIn("imageinfoimpl.cpp", [&] { wrapper->SetResolutions(-1, 10); }));
    // The refused call asked for -1 and 10. The vertical value is still 0, so the horizontal value
    // is checked before either axis is changed.
    EXPECT_EQ(wrapper->GetImageInfo()->GetVerticalResolution(), 0);
}

TEST(ImageWithModifiedInfo, ReadersAndWritersAreTheSourcesOwn)
{
    CPtr<CTestGrayImage> source = NewSource();
    CPtr<Image::IImage> wrapper(new CImageWithModifiedInfo(source));
    EXPECT_EQ(wrapper->GetColorType(), Image::ICT_Gray);
    {
        // The typed function gets the wrapper and accepts it by its colour type, although the
        // writer it returns works on the source's pixels.
        CPtr<Image::IGrayImageWriter> writer = Image::CreateGrayImageWriter(wrapper);
        Image::CGrayColor* line = writer->LockLine(2);
        line[0] = 200;
        line[5] = 201;
        writer->UnlockLine(2);
        // Writing pixels and unlocking the line do not set the mark. It appears after MarkWriter,
        // and the wrapper reports it even when the writer is gone.
        EXPECT_FALSE(wrapper->IsWriterMarked());
        writer->MarkWriter(2);
    }
    EXPECT_TRUE(wrapper->IsWriterMarked());
    EXPECT_EQ(source->Line(2)[0], 200);
    EXPECT_EQ(source->Line(2)[5], 201);
    CPtr<Image::IGrayImageReader> reader = Image::CreateGrayImageReader(wrapper);
    EXPECT_EQ(reader->LockLine(3), source->Line(3)) << "no copy of the pixels";
    reader->UnlockLine(3);
}

TEST(ImageWithModifiedInfo, SetImageInfoKeepsTheSize)
{
    CPtr<CTestGrayImage> source = NewSource();
    CPtr<CImageWithModifiedInfo> wrapper(new CImageWithModifiedInfo(source));
    const CPtr<Image::IImageInfo> before = wrapper->GetImageInfo();
    // A different width, a different height and a negative width are tried one at a time. Each
    // information object is built outside the checked call, so the error can come only from
    // SetImageInfo.
    for (auto [width, height] : {std::pair{7, 4}, std::pair{6, 3}, std::pair{-1, 4}}) {
        CPtr<CImageInfo> other(new CImageInfo(width, height, 1, 1));
        EXPECT_TRUE(RaisesInternalErrorIn(ModifiedInfoUnit, [&] { wrapper->SetImageInfo(other); }))
            << width << "x" << height;
    }
    EXPECT_TRUE(RaisesInternalErrorIn(ModifiedInfoUnit, [&] { wrapper->SetImageInfo(nullptr); }));
    EXPECT_EQ(wrapper->GetImageInfo(), before);

    CPtr<CImageInfo> same(new CImageInfo(6, 4, 10, 20));
    wrapper->SetImageInfo(same);
    // The wrapper takes over the given object itself and does not copy it, unlike the constructor,
    // which copies the source's information.
    EXPECT_EQ(wrapper->GetImageInfo(), CPtr<Image::IImageInfo>(same));
    EXPECT_EQ(before->GetRefCount(), 1) << "the old information is released";
}

TEST(ImageWithModifiedInfo, RefusesAMissingSourceOrSourceInformation)
{
    EXPECT_TRUE(RaisesInternalErrorIn(ModifiedInfoUnit,
                                      [] { CPtr<CImageWithModifiedInfo> w(new CImageWithModifiedInfo(nullptr)); }));

    // Overrides only GetImageInfo, so the constructor gets a valid source and fails at the next
    // step, when it finds no information to copy.
    class CNoInfoImage : public CTestGrayImage {
    public:
        CNoInfoImage() : CTestGrayImage(1, 1, 0) {}
        CPtr<Image::IImageInfo> GetImageInfo() const override { return nullptr; }
    };
    CPtr<Image::IImage> noInfo(new CNoInfoImage());
    EXPECT_TRUE(RaisesInternalErrorIn("imageinfoimpl.cpp",
                                      [&] { CPtr<CImageWithModifiedInfo> w(new CImageWithModifiedInfo(noInfo)); }));
    // The constructor throws when the source has already been passed in. A count of 1 shows that
    // the unfinished wrapper gave back any reference it had taken.
    EXPECT_EQ(noInfo->GetRefCount(), 1) << "nothing is left holding the source";
}

// Records the order in which objects are destroyed.
std::vector<std::string> Destroyed;

class CRecordingImage : public CTestGrayImage {
public:
    CRecordingImage() : CTestGrayImage(2, 2, 100) {}
    ~CRecordingImage() override { Destroyed.push_back("source"); }
};

class CRecordingOwner : public Vtrl::IObject {
public:
    ~CRecordingOwner() override { Destroyed.push_back("keep-alive"); }
};

TEST(ImageWithModifiedInfo, KeepAliveOutlivesTheSource)
{
    // The list is global, so entries from an earlier run of the test would spoil the comparison.
    Destroyed.clear();
    {
        // The image is handed over without a local pointer. The wrapper is then its last holder,
        // and its destruction falls exactly at the end of this block.
        CPtr<CImageWithModifiedInfo> wrapper(new CImageWithModifiedInfo(new CRecordingImage()));
        CPtr<Vtrl::IObject> owner(new CRecordingOwner());
        wrapper->SetKeepAlive(owner);
        EXPECT_EQ(wrapper->GetKeepAlive(), owner);
        // Drops the test's own reference, which leaves the wrapper as the one holder. The empty
        // list that follows proves that SetKeepAlive took a reference of its own.
        owner.Release();
        EXPECT_TRUE(Destroyed.empty());
    }
    // The source has to go first, because its destructor may still need what the keep-alive object
    // holds.
    EXPECT_EQ(Destroyed, (std::vector<std::string>{"source", "keep-alive"}));
}

} // namespace
