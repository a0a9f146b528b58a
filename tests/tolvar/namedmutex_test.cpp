// Tests of the named mutex with real processes: exclusion, recursion, release and
// take-over when the holder dies, threads of one process, and the lock files.
#include "tolvar/namedmutex.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "Vtrl/errors.h"

namespace {

using Tolvar::CMutex;
using Tolvar::CMutexLock;

// A name no other test process uses; its lock files are removed by the fixture.
class NamedMutex : public ::testing::Test {
protected:
    void SetUp() override
    {
        static int counter = 0;
        m_name = Vtrl::CUnicodeString::FromUtf8("Global\\lumivex-test-" + std::to_string(::getpid()) + "-" +
                                                std::to_string(++counter));
    }
    void TearDown() override
    {
        std::string base = Tolvar::GetMutexLockDirectory().ToUtf8() + "/" + Tolvar::MapMutexName(m_name).ToUtf8();
        ::unlink((base + ".lock").c_str());
        ::unlink((base + ".open").c_str());
    }
    Vtrl::CUnicodeString m_name;
};

// A child process that runs one step per command byte and answers with one byte.
// It ends with _exit, so nothing of the parent's test state runs twice.
class Child {
public:
    explicit Child(std::function<char(char)> step)
    {
        int toChild[2];
        int toParent[2];
        if (::pipe(toChild) != 0 || ::pipe(toParent) != 0) {
            ADD_FAILURE() << "pipe";
            return;
        }
        m_pid = ::fork();
        if (m_pid == 0) {
            ::close(toChild[1]);
            ::close(toParent[0]);
            char command;
            while (::read(toChild[0], &command, 1) == 1) {
                char answer = 'E';
                try {
                    answer = step(command);
                } catch (...) {
                }
                if (::write(toParent[1], &answer, 1) != 1 || answer == 'X') {
                    break;
                }
            }
            ::_exit(0);
        }
        ::close(toChild[0]);
        ::close(toParent[1]);
        m_out = toChild[1];
        m_in = toParent[0];
    }
    ~Child()
    {
        if (m_out >= 0) {
            ::close(m_out);
        }
        if (m_in >= 0) {
            ::close(m_in);
        }
        Wait();
    }
    void Send(char command) { ASSERT_EQ(::write(m_out, &command, 1), 1); }
    // The answer to the last command; 0 when the child ended without one.
    char Receive()
    {
        char answer = 0;
        return ::read(m_in, &answer, 1) == 1 ? answer : 0;
    }
    char Ask(char command)
    {
        Send(command);
        return Receive();
    }
    // Whether an answer arrives within `ms` milliseconds.
    bool AnswerWithin(int ms)
    {
        pollfd p{m_in, POLLIN, 0};
        return ::poll(&p, 1, ms) == 1;
    }
    void Wait()
    {
        if (m_pid > 0) {
            int status = 0;
            ::waitpid(m_pid, &status, 0);
            m_pid = -1;
        }
    }

private:
    pid_t m_pid = -1;
    int m_out = -1;
    int m_in = -1;
};

TEST_F(NamedMutex, OtherProcessIsExcludedUntilRelease)
{
    CMutex mutex;
    EXPECT_TRUE(mutex.Create(m_name));
    ASSERT_TRUE(mutex.Lock());
    EXPECT_FALSE(mutex.WasAbandoned());

    CMutex childMutex;
    Child child([&](char command) -> char {
        switch (command) {
        case 'c':
            // The parent has it open: the child opens the existing mutex.
            return childMutex.Create(m_name) ? 'n' : 'e';
        case 't':
            return childMutex.TryLock(0) ? 'y' : 'n';
        case 'w':
            return childMutex.TryLock(100) ? 'y' : 'n';
        case 'l':
            return childMutex.Lock() ? 'y' : 'n';
        case 'u':
            childMutex.Unlock();
            return 'u';
        default:
            return 'X';
        }
    });
    EXPECT_EQ(child.Ask('c'), 'e');
    EXPECT_EQ(child.Ask('t'), 'n');
    EXPECT_EQ(child.Ask('w'), 'n');

    // A blocked Lock in the child returns only after the parent released.
    child.Send('l');
    EXPECT_FALSE(child.AnswerWithin(150));
    mutex.Unlock();
    EXPECT_EQ(child.Receive(), 'y');
    EXPECT_FALSE(mutex.TryLock(0));
    EXPECT_EQ(child.Ask('u'), 'u');
    EXPECT_TRUE(mutex.TryLock(1000));
    EXPECT_FALSE(mutex.WasAbandoned());
    mutex.Unlock();
    EXPECT_EQ(child.Ask('q'), 'X');
}

TEST_F(NamedMutex, RecursionHoldsUntilTheLastUnlock)
{
    CMutex mutex;
    mutex.Create(m_name);
    CMutex childMutex;
    Child child([&](char command) -> char {
        if (command == 'c') {
            childMutex.Create(m_name);
            return 'c';
        }
        if (command == 't') {
            bool got = childMutex.TryLock(0);
            if (got) {
                childMutex.Unlock();
            }
            return got ? 'y' : 'n';
        }
        return 'X';
    });
    child.Ask('c');

    ASSERT_TRUE(mutex.Lock());
    ASSERT_TRUE(mutex.Lock());
    ASSERT_TRUE(mutex.TryLock(0));
    mutex.Unlock();
    mutex.Unlock();
    EXPECT_EQ(child.Ask('t'), 'n');
    mutex.Unlock();
    EXPECT_EQ(child.Ask('t'), 'y');
    // One unlock too many is refused.
    EXPECT_THROW(mutex.Unlock(), Vtrl::CSystemException);
    child.Ask('q');
}

TEST_F(NamedMutex, DeadHolderIsTakenOverAndReported)
{
    CMutex mutex;
    mutex.Create(m_name);
    {
        CMutex childMutex;
        Child child([&](char command) -> char {
            if (command == 'l') {
                childMutex.Create(m_name);
                return childMutex.Lock() ? 'y' : 'n';
            }
            // Dies holding the mutex, without any release.
            ::_exit(3);
        });
        ASSERT_EQ(child.Ask('l'), 'y');
        EXPECT_FALSE(mutex.TryLock(0));
        child.Send('d');
        EXPECT_EQ(child.Receive(), 0);
        child.Wait();
    }
    ASSERT_TRUE(mutex.TryLock(1000));
    EXPECT_TRUE(mutex.WasAbandoned());
    mutex.Unlock();
    // A clean release leaves no record: the next acquisition is an ordinary one.
    ASSERT_TRUE(mutex.Lock());
    EXPECT_FALSE(mutex.WasAbandoned());
    mutex.Unlock();
}

TEST_F(NamedMutex, BlockedWaiterGetsMutexWhenHolderDies)
{
    CMutex mutex;
    mutex.Create(m_name);
    CMutex childMutex;
    Child child([&](char command) -> char {
        childMutex.Create(m_name);
        childMutex.Lock();
        if (command == 'h') {
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            ::_exit(0);
        }
        return 'X';
    });
    child.Send('h');
    // Wait until the child holds it, then block in Lock until the child is gone.
    while (mutex.TryLock(0)) {
        mutex.Unlock();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_TRUE(mutex.Lock());
    EXPECT_TRUE(mutex.WasAbandoned());
    mutex.Unlock();
}

TEST_F(NamedMutex, ThreadsOfOneProcessExcludeEachOther)
{
    CMutex first;
    CMutex second;
    EXPECT_TRUE(first.Create(m_name));
    EXPECT_FALSE(second.Create(m_name));
    ASSERT_TRUE(first.Lock());

    std::atomic<int> stage{0};
    bool triedWhileHeld = true;
    std::thread other([&] {
        // The same object and another handle are both excluded.
        triedWhileHeld = first.TryLock(0) || second.TryLock(50);
        stage = 1;
        second.Lock();
        stage = 2;
        second.Unlock();
    });
    while (stage.load() < 1) {
        std::this_thread::yield();
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(stage.load(), 1);
    // Another thread cannot release what this one holds.
    std::thread thief([&] { EXPECT_THROW(second.Unlock(), Vtrl::CSystemException); });
    thief.join();
    first.Unlock();
    other.join();
    EXPECT_FALSE(triedWhileHeld);
    EXPECT_EQ(stage.load(), 2);
}

// Regression: a thread that ended while holding the mutex kept it, so another handle
// of the same name in the same process never got it (TryLock(2000) false).
TEST_F(NamedMutex, ThreadThatEndsHoldingTheMutexAbandonsIt)
{
    CMutex held;
    CMutex other;
    held.Create(m_name);
    other.Create(m_name);
    std::thread([&] {
        ASSERT_TRUE(held.Lock());
        ASSERT_TRUE(held.Lock());
    }).join();
    ASSERT_TRUE(other.TryLock(2000));
    EXPECT_TRUE(other.WasAbandoned());
    // Taken over with one level of ownership, whatever the ended thread held.
    other.Unlock();
    EXPECT_THROW(other.Unlock(), Vtrl::CSystemException);

    // A clean release in between: the next acquisition is an ordinary one, also
    // through the handle the ended thread used.
    std::thread([&] {
        held.Lock();
        held.Unlock();
    }).join();
    ASSERT_TRUE(held.TryLock(0));
    EXPECT_FALSE(held.WasAbandoned());
    held.Unlock();
}

TEST_F(NamedMutex, WaiterIsWokenWhenTheOwnerThreadEnds)
{
    for (const bool named : {true, false}) {
        SCOPED_TRACE(named ? "named" : "unnamed");
        CMutex mutex;
        mutex.Create(named ? m_name : Vtrl::CUnicodeString());
        std::atomic<bool> locked{false};
        std::thread owner([&] {
            mutex.Lock();
            locked = true;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        });
        while (!locked.load()) {
            std::this_thread::yield();
        }
        // Waits until the owner thread has ended.
        ASSERT_TRUE(mutex.TryLock(10000));
        EXPECT_TRUE(mutex.WasAbandoned());
        owner.join();
        mutex.Unlock();
        ASSERT_TRUE(mutex.TryLock(0));
        EXPECT_FALSE(mutex.WasAbandoned());
        mutex.Unlock();
    }
}

TEST_F(NamedMutex, OtherProcessIsToldOfAThreadThatEndedHoldingIt)
{
    CMutex mutex;
    mutex.Create(m_name);
    std::thread([&] { mutex.Lock(); }).join();
    CMutex childMutex;
    Child child([&](char command) -> char {
        if (command != 't') {
            return 'X';
        }
        childMutex.Create(m_name);
        if (!childMutex.TryLock(2000)) {
            return 'n';
        }
        const bool abandoned = childMutex.WasAbandoned();
        childMutex.Unlock();
        return abandoned ? 'a' : 'y';
    });
    EXPECT_EQ(child.Ask('t'), 'a');
    EXPECT_EQ(child.Ask('q'), 'X');
    child.Wait();
    // The child took the abandonment over and released cleanly.
    ASSERT_TRUE(mutex.TryLock(1000));
    EXPECT_FALSE(mutex.WasAbandoned());
    mutex.Unlock();
}

TEST_F(NamedMutex, ManyThreadsCountWithoutLosingUpdates)
{
    CMutex mutex;
    mutex.Create(m_name);
    int counter = 0;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 200; ++i) {
                CMutexLock lock(mutex);
                int seen = counter;
                std::this_thread::yield();
                counter = seen + 1;
            }
        });
    }
    for (std::thread& t : threads) {
        t.join();
    }
    EXPECT_EQ(counter, 800);
}

TEST_F(NamedMutex, CreateReportsWhetherAnyProcessHadItOpen)
{
    CMutex mutex;
    EXPECT_TRUE(mutex.Create(m_name));
    mutex.Close();
    EXPECT_FALSE(mutex.IsCreated());
    EXPECT_TRUE(mutex.Create(m_name));
    mutex.Close();

    CMutex childMutex;
    Child child([&](char command) -> char {
        if (command == 'c') {
            return childMutex.Create(m_name) ? 'n' : 'e';
        }
        return 'X';
    });
    EXPECT_EQ(child.Ask('c'), 'n');
    // The child holds it open now.
    EXPECT_FALSE(mutex.Create(m_name));
    child.Ask('q');
    child.Wait();
    mutex.Close();
    EXPECT_TRUE(mutex.Create(m_name));
}

TEST_F(NamedMutex, GuardReleasesOnEveryPath)
{
    CMutex mutex;
    mutex.Create(m_name);
    try {
        CMutexLock lock(mutex);
        EXPECT_TRUE(lock.IsHeld());
        throw 1;
    } catch (int) {
    }
    Child child([&](char) -> char {
        CMutex childMutex;
        childMutex.Create(m_name);
        bool got = childMutex.TryLock(0);
        return got ? 'y' : 'n';
    });
    EXPECT_EQ(child.Ask('t'), 'y');
}

TEST_F(NamedMutex, UnnamedMutexIsPrivateAndRecursive)
{
    CMutex a;
    CMutex b;
    EXPECT_TRUE(a.Create(u""));
    EXPECT_TRUE(b.Create(u""));
    ASSERT_TRUE(a.Lock());
    ASSERT_TRUE(a.Lock());
    bool otherThreadGotA = true;
    bool otherThreadGotB = false;
    std::thread other([&] {
        otherThreadGotA = a.TryLock(20);
        otherThreadGotB = b.TryLock(0);
        if (otherThreadGotB) {
            b.Unlock();
        }
    });
    other.join();
    EXPECT_FALSE(otherThreadGotA);
    EXPECT_TRUE(otherThreadGotB);
    a.Unlock();
    a.Unlock();
    EXPECT_FALSE(a.WasAbandoned());
}

TEST_F(NamedMutex, ArgumentErrors)
{
    CMutex mutex;
    EXPECT_THROW(mutex.Lock(), Vtrl::CInternalError);
    EXPECT_THROW(mutex.TryLock(0), Vtrl::CInternalError);
    EXPECT_THROW(mutex.Unlock(), Vtrl::CInternalError);
    mutex.Create(m_name);
    EXPECT_THROW(mutex.Create(m_name), Vtrl::CInternalError);
    EXPECT_THROW(mutex.TryLock(-1), Vtrl::CInternalError);
    EXPECT_THROW(mutex.Unlock(), Vtrl::CSystemException);
}

TEST(NamedMutexFiles, NameMappingIsSafeAndOneToOne)
{
    struct Case {
        Vtrl::CUnicodeString name;
        const char* mapped;
    };
    const Case cases[] = {
        {u"Global\\0A1B", "Global%005C0A1B"},
        {u"plain_Name-9", "plain_Name-9"},
        {u".", "%002E"},
        {u"..", "%002E%002E"},
        {u"a/b", "a%002Fb"},
        {u"%", "%0025"},
        {u"\u00E9\U0001F600", "%00E9%D83D%DE00"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Tolvar::MapMutexName(c.name).ToUtf8(), c.mapped);
    }
    // Long names become a fixed-length digest that no escaped name can equal.
    Vtrl::CUnicodeString longName(u'x', 201);
    std::string mapped = Tolvar::MapMutexName(longName).ToUtf8();
    EXPECT_EQ(mapped.rfind("%long-", 0), 0u);
    EXPECT_EQ(mapped.size(), 6u + 40u);
    EXPECT_NE(mapped, Tolvar::MapMutexName(Vtrl::CUnicodeString(u'x', 202)).ToUtf8());
    EXPECT_EQ(Tolvar::MapMutexName(Vtrl::CUnicodeString(u'x', 200)).ToUtf8(), std::string(200, 'x'));
}

TEST(NamedMutexFiles, LockDirectoryIsPrivate)
{
    std::string directory = Tolvar::GetMutexLockDirectory().ToUtf8();
    struct stat info {};
    ASSERT_EQ(::lstat(directory.c_str(), &info), 0);
    EXPECT_TRUE(S_ISDIR(info.st_mode));
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    EXPECT_EQ(info.st_uid, ::geteuid());
}

} // namespace
