// The line-collection handshake: what readers are told while collections run, on this and other threads.
#include "imagemodel/cache/linereclaim.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace {

TEST(LineReclaim, ReadersSeeACollectionFromItsStartToItsEndOnAnyThread)
{
    for (const bool fence : {false, true}) {
        Image::SetLineReadersFenceForTests(fence);
        EXPECT_TRUE(Image::NoLineCollectionRunning());
        {
            const Image::CLineCollectionScope collection;
            EXPECT_FALSE(Image::NoLineCollectionRunning());
            bool otherThreadSaw = true;
            std::thread([&] { otherThreadSaw = Image::NoLineCollectionRunning(); }).join();
            EXPECT_FALSE(otherThreadSaw);
            {
                // A collection's FreeMemory nests a scope of its own: it ends with the inner one only.
                const Image::CLineCollectionScope visit;
                EXPECT_FALSE(Image::NoLineCollectionRunning());
            }
            EXPECT_FALSE(Image::NoLineCollectionRunning());
        }
        EXPECT_TRUE(Image::NoLineCollectionRunning());
    }
    Image::SetLineReadersFenceForTests(false);
}

TEST(LineReclaim, CollectionsOfTwoThreadsCountApart)
{
    std::atomic<int> phase{0};
    std::thread other([&] {
        const Image::CLineCollectionScope collection;
        phase = 1;
        while (phase.load() != 2) {
            std::this_thread::yield();
        }
    });
    while (phase.load() != 1) {
        std::this_thread::yield();
    }
    {
        const Image::CLineCollectionScope collection;
        EXPECT_FALSE(Image::NoLineCollectionRunning());
    }
    // This thread's collection is over; the other thread's still runs.
    EXPECT_FALSE(Image::NoLineCollectionRunning());
    phase = 2;
    other.join();
    EXPECT_TRUE(Image::NoLineCollectionRunning());
}

} // namespace
