// The default POSIX callbacks, called the way a context calls them.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "context_fixture.hpp"
#include "core/memory.hpp"
#include "host/entry_points.hpp"
#include "host/registry.hpp"
#include "host/thread_context.hpp"
#include "os/platform.hpp"
#include "test_support.hpp"

using namespace quib;
using namespace quib::core;
using namespace quib::test;

namespace {

// The default callbacks, called the way a context calls them: one word each.
class DefaultCallbacks : public ::testing::Test {
  protected:
    void SetUp() override {
        // The process id and the test's name keep tests that run at the same time in separate
        // folders, and removing the folder first clears what an aborted run with the same id left.
        dir = std::filesystem::temp_directory_path() /
              ("quib-default-io-" + std::to_string(::getpid()) + "-" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::remove_all(dir);
        std::filesystem::create_directories(dir);
        path = (dir / "file").string();
    }
    void TearDown() override { std::filesystem::remove_all(dir); }

    // The stream is a temporary, so it is flushed and closed at the end of the statement, and the
    // text is on disk before a test opens the file.
    void writeFile(const std::string& text) { std::ofstream(path, std::ios::binary) << text; }
    std::int32_t open(std::uint32_t flags) {
        return os::defaults::open(pointerWord(path.c_str()), flags, kOpenModeDecode, 0);
    }
    std::uintmax_t size() { return std::filesystem::file_size(path); }

    std::filesystem::path dir;
    std::string path;
};

// POSIX can only report the umask by replacing it, so it is set to 0 and put straight back. The
// mask belongs to the whole process: no other thread may create files in between.
mode_t currentUmask() {
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return mask;
}

// Each case opens the file, tries a one-byte write to learn whether the descriptor is writable,
// then checks what is left on disk.
TEST_F(DefaultCallbacks, OpenMapsAccessCreationAndTruncation) {
    struct Case {
        const char* name;
        std::uint32_t flags;
        bool exists;
        bool opens;
        bool writable;
        // Size before the one-byte write. A truncated file counts 0 here and ends at 1, while
        // "hello" stays at 5 because the byte overwrites its first letter.
        std::uintmax_t sizeAfter;  // when the file is there afterwards
        mode_t createdMode;        // 0: not created
    };
    // In the flags, the low digit is the access (0 read, 1 write, 2 or 3 both), 0x100 creates and
    // 0x200 truncates.
    const Case cases[] = {
        {"read access, existing file", 0x0, true, true, false, 5, 0},
        {"the decode driver's flags", kOpenFlagsDecode, true, true, false, 5, 0},
        {"write access, existing file", 0x1, true, true, true, 5, 0},
        {"missing file, no creation", 0x0, false, false, false, 0, 0},
        {"create with read access", 0x100, false, true, false, 0, 0444},
        {"create with write access", 0x101, false, true, true, 0, 0666},
        {"create with read and write access", 0x103, false, true, true, 0, 0666},
        {"truncate with write access", 0x201, true, true, true, 0, 0},
        {"truncate with read and write access", 0x202, true, true, true, 0, 0},
        {"truncate with read access fails", 0x200, true, false, false, 5, 0},
        {"truncate a missing file fails", 0x201, false, false, false, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts without the file, so one that an earlier case created or truncated
        // cannot decide this one.
        std::filesystem::remove(path);
        if (c.exists) writeFile("hello");
        const std::int32_t fd = open(c.flags);
        EXPECT_EQ(fd >= 0, c.opens);
        if (fd >= 0) {
            const char byte = 'x';
            const std::int32_t wrote =
                os::defaults::write(handleWord(fd), pointerWord(&byte), 1, 0);
            EXPECT_EQ(wrote, c.writable ? 1 : -1);
            EXPECT_EQ(os::defaults::close(handleWord(fd), 0), 0);
        }
        // Checked after failed opens too: a refused truncation must leave all 5 bytes, and a
        // refused open must not create the file.
        const bool there = std::filesystem::exists(path);
        EXPECT_EQ(there, c.exists || c.createdMode != 0);
        if (there) {
            // The byte written at position 0 replaces the first one or makes the file.
            EXPECT_EQ(size(), std::max<std::uintmax_t>(c.sizeAfter, c.writable ? 1 : 0));
        }
        if (c.createdMode != 0) {
            struct stat st {};
            ASSERT_EQ(::stat(path.c_str(), &st), 0);
            // The system takes the umask's bits off the requested mode: with a umask of 022, 0666
            // becomes 0644.
            EXPECT_EQ(st.st_mode & 0777, c.createdMode & ~currentUmask());
        }
    }
}

TEST_F(DefaultCallbacks, SeekTakesEveryOtherOriginAsTheEnd) {
    struct Case {
        std::int32_t distance;
        std::uint32_t origin;
        std::int32_t expected;
    };
    // Every seek starts at position 4 of 10 bytes: 2 from origin 1 gives 6, and -3 from the end
    // gives 7. Origins 5 and 0x7FFFFFFF count from the end as 2 does, and a target before the
    // start gives -1.
    const Case cases[] = {
        {2, 0, 2}, {2, 1, 6}, {-3, 2, 7}, {-3, 5, 7}, {0, 0x7FFFFFFF, 10}, {-1, 0, -1},
    };
    writeFile("0123456789");
    const std::int32_t fd = open(0);
    ASSERT_GE(fd, 0);
    for (const Case& c : cases) {
        // Going back to 4 keeps the origin 1 case independent of where the previous seek ended.
        ASSERT_EQ(os::defaults::seek(handleWord(fd), 4, 0, 0), 4);
        EXPECT_EQ(os::defaults::seek(handleWord(fd), handleWord(c.distance), c.origin, 0),
                  c.expected)
            << "distance " << c.distance << " origin " << c.origin;
    }
    char byte = 0;
    // Reading the digit at 7 shows that the descriptor really moved there, not just that the right
    // number was returned.
    ASSERT_EQ(os::defaults::seek(handleWord(fd), handleWord(-3), 5, 0), 7);
    EXPECT_EQ(os::defaults::read(handleWord(fd), pointerWord(&byte), 1, 0), 1);
    EXPECT_EQ(byte, '7');
    EXPECT_EQ(os::defaults::close(handleWord(fd), 0), 0);
}

TEST_F(DefaultCallbacks, WriteOfZeroBytesTruncatesAtThePosition) {
    writeFile("0123456789");
    const std::int32_t fd = open(0x2);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(os::defaults::seek(handleWord(fd), 4, 0, 0), 4);
    // With a count of 0 the buffer word may be 0 too. The call returns 0 and cuts the 10 bytes to
    // the 4 before the position.
    EXPECT_EQ(os::defaults::write(handleWord(fd), 0, 0, 0), 0);
    EXPECT_EQ(size(), 4u);
    // A distance of 0 from origin 1 reports the position without moving it: truncating left it at
    // 4.
    EXPECT_EQ(os::defaults::seek(handleWord(fd), 0, 1, 0), 4);
    EXPECT_EQ(os::defaults::close(handleWord(fd), 0), 0);
}

TEST_F(DefaultCallbacks, ReadWriteAndCloseGiveCountsOrMinusOne) {
    // SetUp leaves the folder empty, so the create flag is needed here, and access 2 lets one
    // descriptor both write and read back.
    const std::int32_t fd = open(0x102);
    ASSERT_GE(fd, 0);
    const char text[] = "abcdef";
    EXPECT_EQ(os::defaults::write(handleWord(fd), pointerWord(text), 6, 0), 6);
    ASSERT_EQ(os::defaults::seek(handleWord(fd), 0, 0, 0), 0);
    char back[16] = {};
    // Asking for 16 bytes when 6 remain gives a short count, not an error. The zeroed buffer ends
    // the text for the string comparison.
    EXPECT_EQ(os::defaults::read(handleWord(fd), pointerWord(back), 16, 0), 6);
    EXPECT_STREQ(back, "abcdef");
    EXPECT_EQ(os::defaults::read(handleWord(fd), pointerWord(back), 16, 0), 0);  // end of file
    EXPECT_EQ(os::defaults::close(handleWord(fd), 0), 0);
    // The descriptor number is now stale, and this close and the read after it must both report
    // -1. Nothing may be opened in between, since the system could hand out the same number again.
    EXPECT_EQ(os::defaults::close(handleWord(fd), 0), -1);
    EXPECT_EQ(os::defaults::read(handleWord(fd), pointerWord(back), 1, 0), -1);
    EXPECT_EQ(os::defaults::open(0, 0, 0, 0), -1);  // no name
}

}  // namespace
