// Algorithms and algorithm arrays: value holding, indexes, and their archive forms with the checks
// that keep a loaded algorithm runnable.
#include "transforms/algorithm.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "Image/transformfunctions.h"
#include "Vtrl/archive.h"
#include "Vtrl/errors.h"
#include "Vtrl/memoryfile.h"
#include "streamfile.h"
#include "transformtesting.h"

namespace {

using namespace TransformTesting;
using TestSupport::LoadBytes;
using TestSupport::StoredBytes;

// Every test starts with the test transformers registered, because algorithms are created, and
// checked on loading, by the class names of their transformer and parameters.
class Algorithms : public ::testing::Test {
protected:
    void SetUp() override { RegisterTestTransformers(); }
};

// Bytes written by `write` into a storing archive.
std::vector<uint8_t> Bytes(const std::function<void(Vtrl::CArchive&)>& write)
{
    // The file and the archive live only in this call, so the bytes are copied out into a vector.
    // The archive is closed first, so that everything written is in the file when its buffer is
    // read.
    Vtrl::CMemoryFile file;
    Vtrl::CArchive archive(file, Vtrl::CArchive::Store);
    write(archive);
    archive.Close();
    return std::vector<uint8_t>(file.GetBuffer(), file.GetBuffer() + file.GetLength());
}

// The header of a polymorphic object of the class `name`; its own archive form follows.
void ObjectHeader(Vtrl::CArchive& archive, const char16_t* name)
{
    // The tag 1 says that a class name follows. A reader refuses a higher tag, as the last row of
    // the damaged algorithms shows.
    archive.WriteSmallValue(1);
    archive << Vtrl::CUnicodeString(name);
}

// Writes the header and the body by hand, so that a case can put well-formed add parameters after
// any name, or where an array expects an algorithm.
void WriteAddParams(Vtrl::CArchive& archive, int32_t amount)
{
    CTestAddParams params;
    params.SetAmount(amount);
    ObjectHeader(archive, AddParamsName);
    params.Serialize(archive);
}

// The name of the check error loading `bytes` into `object` raised, or "" when it loaded.
template <class T> std::string LoadError(T& object, const std::vector<uint8_t>& bytes)
{
    return CheckErrorOf([&] { LoadBytes(object, bytes, u"algorithms.dat"); });
}

// With the default `pad` the step keeps the image size and only adds `amount` to the pixels.
Vtrl::CPtr<Image::IAlgorithm> AddAlgorithm(int32_t amount, Vtrl::CSize pad = {})
{
    return Image::CreateAlgorithm(AddTransformerName, AddParams(amount, pad));
}

// --- Values -----------------------------------------------------------------------------------------

TEST_F(Algorithms, ANewAlgorithmHoldsNothing)
{
    const Vtrl::CPtr<Image::IAlgorithm> algorithm = Vtrl::CreateObject<Image::IAlgorithm>(Image::AlgorithmClassName);
    EXPECT_TRUE(algorithm->GetTransformerName().IsEmpty());
    EXPECT_TRUE(algorithm->GetParams().IsNull());
    // Creating by name gives a new object each time. The first one is still alive here, so the two
    // pointers could be equal only if the object were shared.
    EXPECT_NE(Vtrl::CreateObject<Image::IAlgorithm>(Image::AlgorithmClassName), algorithm);
}

TEST_F(Algorithms, TheParametersAreHeldByReferenceAndReleasedWhenReplaced)
{
    const Vtrl::CPtr<ITestAddParams> first = AddParams(1);
    const Vtrl::CPtr<ITestAddParams> second = AddParams(2);
    // The count is measured rather than taken to be 1, so the checks below depend only on what
    // SetParams adds and releases.
    const int32_t base = first->GetRefCount();
    Image::CAlgorithm algorithm;
    algorithm.SetParams(first.Get());
    EXPECT_EQ(first->GetRefCount(), base + 1);
    // Replacing must release the old object as well as hold the new one: `first` goes back from
    // base + 1 to base while `second` rises to base + 1.
    algorithm.SetParams(second.Get());
    EXPECT_EQ(first->GetRefCount(), base);
    EXPECT_EQ(second->GetRefCount(), base + 1);
    algorithm.SetParams(nullptr);
    EXPECT_EQ(second->GetRefCount(), base);
    // The name is accepted while the parameters are null, so the setters do not check that the two
    // fit together. That check comes with loading, in the damaged cases below.
    algorithm.SetTransformerName(u"Any.Name");
    EXPECT_EQ(algorithm.GetTransformerName(), Vtrl::CUnicodeString(u"Any.Name"));
}

TEST_F(Algorithms, AnArrayKeepsTheOrderOfAdditionAndChecksItsIndexes)
{
    const Vtrl::CPtr<Image::IAlgorithmArray> array =
        Vtrl::CreateObject<Image::IAlgorithmArray>(Image::AlgorithmArrayClassName);
    EXPECT_EQ(array->GetSize(), 0);
    // The vector holds a second reference to each algorithm, so the loop below can compare the
    // array's elements with the very objects that were added.
    std::vector<Vtrl::CPtr<Image::IAlgorithm>> added;
    for (int32_t i = 0; i < 20; ++i) {
        added.push_back(AddAlgorithm(i));
        array->Add(added.back().Get());
    }
    ASSERT_EQ(array->GetSize(), 20);
    for (int32_t i = 0; i < 20; ++i) {
        // Smart pointers compare by identity, not by content: this must be the object that was
        // added and not a copy of it.
        EXPECT_EQ(array->GetAt(i), added[static_cast<size_t>(i)]);
    }
    EXPECT_EQ(added[0]->GetRefCount(), 2) << "the vector's and the array's";
    // The valid indexes are 0 to 19. The values are the nearest one on each side and the two
    // extremes, where a check that does arithmetic on the index could overflow.
    for (const int32_t index : {-1, 20, INT32_MIN, INT32_MAX}) {
        EXPECT_TRUE(RaisesInternalError([&] { array->GetAt(index); })) << index;
    }
    // A null element is refused before the array changes, so the size is still 20 afterwards.
    EXPECT_TRUE(RaisesInternalError([&] { array->Add(nullptr); }));
    EXPECT_EQ(array->GetSize(), 20);
}

// --- Archive round trips ----------------------------------------------------------------------------

TEST_F(Algorithms, AnAlgorithmRoundTripsThroughAnArchive)
{
    // The amount and both parts of the padding are nonzero and differ from each other, so a value
    // that is lost or swapped on the way shows up.
    const Vtrl::CPtr<Image::IAlgorithm> stored = AddAlgorithm(17, {3, 4});
    const std::vector<uint8_t> bytes = StoredBytes(*stored);
    // No version mark: the name first.
    EXPECT_EQ(bytes, Bytes([&](Vtrl::CArchive& archive) {
                  archive << Vtrl::CUnicodeString(AddTransformerName);
                  archive.WriteObject(stored->GetParams().Get());
              }));

    const Vtrl::CPtr<Image::CAlgorithm> loaded(new Image::CAlgorithm());
    LoadBytes(*loaded, bytes, u"algorithm.dat");
    EXPECT_EQ(loaded->GetTransformerName(), Vtrl::CUnicodeString(AddTransformerName));
    // Loading builds its own parameters object: a different pointer, but with the same serialized
    // content.
    EXPECT_NE(loaded->GetParams(), stored->GetParams());
    EXPECT_TRUE(Vtrl::IsEqualBySerialization(loaded->GetParams().Get(), stored->GetParams().Get()));
    EXPECT_EQ(StoredBytes(*loaded), bytes);

    // Equal bytes are not enough; the loaded algorithm must also run. The padding of (3, 4) turns
    // the 9 x 4 source into 12 x 8, and the added amount must agree in every pixel.
    const Vtrl::CPtr<Image::IImage> source = GrayImage(9, 4, 2);
    EXPECT_EQ(GrayPixels(Image::RunAlgorithm(source, loaded)), GrayPixels(Image::RunAlgorithm(source, stored)));
}

TEST_F(Algorithms, AnArrayRoundTripsWithNestedCompoundsAndEmpty)
{
    // The inner array becomes the parameters of a compound algorithm, so storing the outer array
    // goes from array to algorithm to array again.
    const Vtrl::CPtr<Image::IAlgorithmArray> inner =
        Vtrl::CreateObject<Image::IAlgorithmArray>(Image::AlgorithmArrayClassName);
    inner->Add(AddAlgorithm(2, {1, 1}).Get());
    inner->Add(AddAlgorithm(3).Get());
    Image::CAlgorithmArray outer;
    outer.Add(AddAlgorithm(1).Get());
    outer.Add(Image::CreateAlgorithm(Image::CompoundTransformerName, inner).Get());
    const std::vector<uint8_t> bytes = StoredBytes(outer);

    // The same bytes are loaded once from memory, where the length is known, and once from a
    // stream that cannot tell it. The count can be compared with the remaining bytes only in the
    // first case, yet both must give the same array.
    for (const bool unknownLength : {false, true}) {
        Image::CAlgorithmArray loaded;
        if (unknownLength) {
            TestSupport::CStreamFile file(bytes);
            TestSupport::LoadFrom(loaded, file, 3);
        } else {
            LoadBytes(loaded, bytes, u"array.dat");
        }
        ASSERT_EQ(loaded.GetSize(), 2);
        // Storing again compares the nested levels too, which the size of 2 alone would not.
        EXPECT_EQ(StoredBytes(loaded), bytes);

        const Vtrl::CPtr<Image::IImage> source = GrayImage(6, 5, 8);
        const Vtrl::CPtr<Image::IImageTransformer> compound =
            Vtrl::CreateObject<Image::IImageTransformer>(Image::CompoundTransformerName);
        // Both arrays run as the parameters of a compound transformer: source pixels gain 1 + 2 +
        // 3 = 6, and the border made by the step that adds 2 gains only the 3 of the step after
        // it.
        EXPECT_EQ(GrayPixels(compound->Transform(source.Get(), &loaded, nullptr)),
                  GrayPixels(compound->Transform(source.Get(), &outer, nullptr)));
    }

    Image::CAlgorithmArray empty;
    const std::vector<uint8_t> emptyBytes = StoredBytes(empty);
    // Unlike a single algorithm, an array starts with a version, here 0, and then its count.
    EXPECT_EQ(emptyBytes, Bytes([](Vtrl::CArchive& archive) {
                  archive.SerializeVersion(0);
                  archive << int32_t{0};
              }));
    LoadBytes(outer, emptyBytes, u"array.dat");
    EXPECT_EQ(outer.GetSize(), 0) << "loading replaces what the array held";
}

// --- Damaged algorithms -----------------------------------------------------------------------------

struct CDamagedCase {
    // Names the row in the trace of a failed check.
    const char* what;
    // Writes the whole archive form of the object under test, an algorithm or an array, with the
    // damage in it.
    std::function<void(Vtrl::CArchive&)> write;
    // The error name that LoadError must return. The rows differ in it, so a refusal for another
    // reason than the intended one can fail the test.
    const char* error;
};

TEST_F(Algorithms, ADamagedAlgorithmIsRefusedAndTheOldValuesKept)
{
    const CDamagedCase cases[] = {
        {"a name that is not registered",
         [](Vtrl::CArchive& a) {
             // Well-formed parameters follow in this row and the next two, so the name alone is
             // what loading can object to.
             a << Vtrl::CUnicodeString(u"Test.NoSuchTransformer");
             WriteAddParams(a, 1);
         },
         "ERR_BAD_ARCHIVE"},
        {"the empty name",
         [](Vtrl::CArchive& a) {
             a << Vtrl::CUnicodeString();
             WriteAddParams(a, 1);
         },
         "ERR_BAD_ARCHIVE"},
        {"a registered class that is not a transformer",
         [](Vtrl::CArchive& a) {
             // Being registered is not enough: the name must belong to a class that is an image
             // transformer.
             a << Vtrl::CUnicodeString(u"Image.Region");
             WriteAddParams(a, 1);
         },
         "ERR_BAD_ARCHIVE"},
        {"no parameters",
         [](Vtrl::CArchive& a) {
             a << Vtrl::CUnicodeString(AddTransformerName);
             // A null object can be written, but an algorithm must not load one. The error is the
             // version error here, as it is for a null element of an array.
             a.WriteObject(nullptr);
         },
         "ERR_BAD_ARCHIVE_VERSION"},
        {"parameters of another transformer",
         [](Vtrl::CArchive& a) {
             a << Vtrl::CUnicodeString(AddTransformerName);
             // The object is readable and of a known class, but the add transformer does not take
             // an array as its parameters.
             const Vtrl::CPtr<Vtrl::IObject> array = Vtrl::DoCreateObject(Image::AlgorithmArrayClassName);
             a.WriteObject(array.Get());
         },
         "ERR_BAD_ARCHIVE"},
        {"the compound transformer with add parameters",
         [](Vtrl::CArchive& a) {
             // The reverse of the row before: the compound transformer exists, but it accepts only
             // an algorithm array.
             a << Vtrl::CUnicodeString(Image::CompoundTransformerName);
             WriteAddParams(a, 1);
         },
         "ERR_BAD_ARCHIVE"},
        {"parameters of an unknown class",
         [](Vtrl::CArchive& a) {
             a << Vtrl::CUnicodeString(AddTransformerName);
             ObjectHeader(a, u"Test.NoSuchParams");
             // Some bytes follow the header, so the error comes from the unknown class and not
             // from the end of the archive.
             a << int32_t{0};
         },
         "ERR_BAD_ARCHIVE"},
        {"parameters of a class without an archive form",
         [](Vtrl::CArchive& a) {
             a << Vtrl::CUnicodeString(AddTransformerName);
             // Serializing a compound transformer directly is an internal error. When an archive
             // names the class, it must be reported as bad data instead.
             ObjectHeader(a, Image::CompoundTransformerName);
         },
         "ERR_BAD_ARCHIVE"},
        {"a polymorphic tag above 1",
         [](Vtrl::CArchive& a) {
             a << Vtrl::CUnicodeString(AddTransformerName);
             a.WriteSmallValue(2);
         },
         "ERR_BAD_ARCHIVE"},
    };
    for (const CDamagedCase& damaged : cases) {
        SCOPED_TRACE(damaged.what);
        Image::CAlgorithm algorithm;
        // Loading must take over both values or neither. In the row without parameters, for
        // example, the name is good, but it must not replace the old one when the parameters fail.
        algorithm.SetTransformerName(u"Kept.Name");
        const Vtrl::CPtr<ITestAddParams> kept = AddParams(99);
        algorithm.SetParams(kept.Get());
        EXPECT_EQ(LoadError(algorithm, Bytes(damaged.write)), damaged.error);
        EXPECT_EQ(algorithm.GetTransformerName(), Vtrl::CUnicodeString(u"Kept.Name"));
        // Compares addresses: the old object itself must still be held, not an equal one.
        EXPECT_EQ(algorithm.GetParams().Get(), static_cast<Vtrl::IObject*>(kept.Get()));
    }
}

TEST_F(Algorithms, EveryTruncationOfAnArrayIsADataError)
{
    Image::CAlgorithmArray stored;
    stored.Add(AddAlgorithm(5, {1, 2}).Get());
    stored.Add(AddAlgorithm(6).Get());
    const std::vector<uint8_t> bytes = StoredBytes(stored);
    // Goes from no bytes at all to one byte short of the whole. The full length is left out
    // because it loads.
    for (size_t length = 0; length < bytes.size(); ++length) {
        const std::vector<uint8_t> prefix(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(length));
        Image::CAlgorithmArray loaded;
        loaded.Add(AddAlgorithm(1).Get());
        // Which error is raised depends on where the cut falls, so the test asks only that there
        // is one. The element added beforehand must survive each failed load.
        EXPECT_NE(LoadError(loaded, prefix), "") << length;
        EXPECT_EQ(loaded.GetSize(), 1) << length;
    }
}

// --- Damaged arrays ---------------------------------------------------------------------------------

TEST_F(Algorithms, ADamagedArrayIsRefusedAndTheOldContentKept)
{
    const CDamagedCase cases[] = {
        {"a version above 0",
         [](Vtrl::CArchive& a) {
             // The rest is a valid empty array, so only the version can be the reason for the
             // refusal.
             a.SerializeVersion(1);
             a << int32_t{0};
         },
         "ERR_BAD_ARCHIVE_VERSION"},
        {"a null element",
         [](Vtrl::CArchive& a) {
             a.SerializeVersion(0);
             a << int32_t{1};
             a.WriteObject(nullptr);
         },
         "ERR_BAD_ARCHIVE_VERSION"},
        {"an element that is not an algorithm",
         [](Vtrl::CArchive& a) {
             a.SerializeVersion(0);
             a << int32_t{1};
             // The class is known and its body is complete, but the object is not an algorithm.
             WriteAddParams(a, 3);
         },
         "ERR_BAD_ARCHIVE"},
        {"a damaged algorithm",
         [](Vtrl::CArchive& a) {
             a.SerializeVersion(0);
             a << int32_t{1};
             // The header of the element is right and the damage lies one level deeper. The error
             // of the algorithm must come out of the array's loading unchanged.
             ObjectHeader(a, Image::AlgorithmClassName);
             a << Vtrl::CUnicodeString(u"Test.NoSuchTransformer");
             WriteAddParams(a, 1);
         },
         "ERR_BAD_ARCHIVE"},
        {"more elements than bytes",
         [](Vtrl::CArchive& a) {
             a.SerializeVersion(0);
             // The count is refused before an element is read. Reading the null element that
             // follows would give the version error of the row for null elements instead.
             a << int32_t{INT32_MAX};
             a.WriteObject(nullptr);
         },
         "ERR_BAD_ARCHIVE"},
        {"fewer elements than the count",
         [](Vtrl::CArchive& a) {
             a.SerializeVersion(0);
             // A count of 2 is small enough to pass the check against the bytes left, because one
             // stored algorithm takes more than that. The archive ends when the second element is
             // read.
             a << int32_t{2};
             a.WriteObject(AddAlgorithm(1).Get());
         },
         "ERR_END_OF_ARCHIVE"},
    };
    for (const CDamagedCase& damaged : cases) {
        SCOPED_TRACE(damaged.what);
        Image::CAlgorithmArray array;
        array.Add(AddAlgorithm(42).Get());
        EXPECT_EQ(LoadError(array, Bytes(damaged.write)), damaged.error);
        ASSERT_EQ(array.GetSize(), 1);
        // The amount of 42 shows that the old element is still there; a size of 1 could also come
        // from a newly loaded one.
        EXPECT_EQ(dynamic_cast<ITestAddParams*>(array.GetAt(0)->GetParams().Get())->GetAmount(), 42);
    }
}

TEST_F(Algorithms, ACountOfZeroOrLessLoadsAnEmptyArray)
{
    // A negative count is not an error. It loads like 0, and the element held before is dropped as
    // in any other successful load.
    for (const int32_t count : {0, -1, INT32_MIN}) {
        Image::CAlgorithmArray array;
        array.Add(AddAlgorithm(1).Get());
        EXPECT_EQ(LoadError(array, Bytes([&](Vtrl::CArchive& a) {
                                a.SerializeVersion(0);
                                a << count;
                            })),
                  "")
            << count;
        EXPECT_EQ(array.GetSize(), 0) << count;
    }
}

TEST_F(Algorithms, AHugeCountOfAStreamOfUnknownLengthEndsWithTheBytes)
{
    // One good element follows the huge count. With no length to compare the count with, loading
    // reads that element and fails at the second.
    const std::vector<uint8_t> bytes = Bytes([](Vtrl::CArchive& a) {
        a.SerializeVersion(0);
        a << int32_t{INT32_MAX};
        a.WriteObject(AddAlgorithm(1).Get());
    });
    Image::CAlgorithmArray array;
    TestSupport::CStreamFile file(bytes);
    EXPECT_EQ(CheckErrorOf([&] { TestSupport::LoadFrom(array, file); }), "ERR_END_OF_ARCHIVE");
    // The element that was read before the failure must not be left in the array.
    EXPECT_EQ(array.GetSize(), 0);
}

} // namespace
