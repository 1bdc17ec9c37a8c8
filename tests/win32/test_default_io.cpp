// The default callbacks and the rest of the Win32 platform layer, linked in
// statically and called directly: how defaults::open maps flags and mode onto
// CreateFileA (access, disposition, attribute, share mode), what defaults::read,
// write, seek and close give, and the GDI palette of palette::create.
// Works on files in a directory of its own under the system's temp directory.
#include <windows.h>

#include <cstring>
#include <string>

#include "host/host_records.hpp"
#include "os/platform.hpp"
#include "win32_check.hpp"

using quib::core::HostWord;
namespace os = quib::core::os;

namespace {

std::string directory;  // ends in a backslash

std::string pathOf(const char* name) {
    return directory + name;
}

HostWord nameWord(const std::string& path) {
    return quib::core::pointerWord(path.c_str());
}

std::int32_t open(const std::string& path, std::uint32_t flags, std::uint32_t mode) {
    return os::defaults::open(nameWord(path), flags, mode, 0);
}

HostWord word(std::int32_t handle) {
    return quib::core::handleWord(handle);
}

HANDLE handleOf(std::int32_t handle) {
    return reinterpret_cast<HANDLE>(static_cast<INT_PTR>(handle));
}

std::int32_t write(std::int32_t handle, const char* text) {
    return os::defaults::write(word(handle), quib::core::pointerWord(text),
                               static_cast<HostWord>(std::strlen(text)), 0);
}

std::int32_t read(std::int32_t handle, char* buffer, std::int32_t count) {
    return os::defaults::read(word(handle), quib::core::pointerWord(buffer),
                              static_cast<HostWord>(count), 0);
}

std::int32_t seek(std::int32_t handle, std::int32_t distance, std::uint32_t origin) {
    return os::defaults::seek(word(handle), quib::core::handleWord(distance), origin, 0);
}

std::int32_t close(std::int32_t handle) {
    return os::defaults::close(word(handle), 0);
}

// A file with the given content, made without the code under test.
void makeFile(const std::string& path, const char* content) {
    SetFileAttributesA(path.c_str(), FILE_ATTRIBUTE_NORMAL);
    const HANDLE h = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                 FILE_ATTRIBUTE_NORMAL, nullptr);
    CHECK(h != INVALID_HANDLE_VALUE);
    DWORD put = 0;
    CHECK(WriteFile(h, content, static_cast<DWORD>(std::strlen(content)), &put, nullptr));
    CloseHandle(h);
}

long long sizeOf(const std::string& path) {
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!GetFileAttributesExA(path.c_str(), GetFileExInfoStandard, &data)) return -1;
    return (static_cast<long long>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
}

bool isReadOnly(const std::string& path) {
    const DWORD attributes = GetFileAttributesA(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY) != 0;
}

void removeFile(const std::string& path) {
    SetFileAttributesA(path.c_str(), FILE_ATTRIBUTE_NORMAL);
    DeleteFileA(path.c_str());
}

// Whether a second, fully sharing open of the file with this access succeeds
// while the handle under test is open; false only for a sharing violation.
bool othersMayOpen(const std::string& path, DWORD access) {
    const HANDLE h = CreateFileA(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                 OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        CHECK_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
        return false;
    }
    CloseHandle(h);
    return true;
}

void testOpenExisting() {
    const std::string missing = pathOf("missing.bin");
    CHECK_EQ(open(missing, 0, 0x100), -1);
    CHECK_EQ(GetFileAttributesA(missing.c_str()), INVALID_FILE_ATTRIBUTES);  // not created
    CHECK_EQ(open(missing, 2, 0x180), -1);
    CHECK_EQ(os::defaults::open(0, 0, 0x100, 0), -1);  // no name

    // Flags 0: read access, existing file only; the attribute is not applied
    // to a file that exists.
    const std::string path = pathOf("existing.bin");
    makeFile(path, "0123456789");
    const std::int32_t h = open(path, 0, 0x100);
    CHECK(h > 0);
    char buffer[16] = {};
    CHECK_EQ(read(h, buffer, 4), 4);
    CHECK(std::memcmp(buffer, "0123", 4) == 0);
    CHECK_EQ(write(h, "x"), -1);  // no write access
    CHECK_EQ(close(h), 0);
    CHECK(!isReadOnly(path));
    CHECK_EQ(sizeOf(path), 10);

    // The decode driver's request: flags 0x8000 (no effect) and mode 0x100.
    const std::int32_t d = open(path, quib::core::kOpenFlagsDecode, quib::core::kOpenModeDecode);
    CHECK(d > 0);
    CHECK_EQ(read(d, buffer, 16), 10);
    CHECK_EQ(write(d, "x"), -1);
    CHECK_EQ(close(d), 0);
    removeFile(path);
}

void testAccess() {
    const std::string path = pathOf("access.bin");
    makeFile(path, "abcdef");
    char buffer[16] = {};

    // 1: write only.
    std::int32_t h = open(path, 1, 0x100);
    CHECK(h > 0);
    CHECK_EQ(read(h, buffer, 1), -1);
    CHECK_EQ(write(h, "XY"), 2);
    CHECK_EQ(close(h), 0);
    CHECK_EQ(sizeOf(path), 6);  // opened, not truncated

    // 2 and 3: read and write.
    for (std::uint32_t flags : {2u, 3u}) {
        h = open(path, flags, 0x100);
        CHECK(h > 0);
        CHECK_EQ(read(h, buffer, 3), 3);
        CHECK(std::memcmp(buffer, "XYc", 3) == 0);
        CHECK_EQ(write(h, "Z"), 1);
        CHECK_EQ(close(h), 0);
    }
    h = open(path, 0, 0x100);
    CHECK_EQ(read(h, buffer, 16), 6);
    CHECK(std::memcmp(buffer, "XYcZef", 6) == 0);
    CHECK_EQ(close(h), 0);
    CHECK(!isReadOnly(path));
    removeFile(path);
}

void testCreate() {
    // 0x100 with read access: created (CREATE_ALWAYS) with the read-only attribute.
    const std::string readOnly = pathOf("created-read-only.bin");
    std::int32_t h = open(readOnly, 0x100, 0x100);
    CHECK(h > 0);
    CHECK_EQ(close(h), 0);
    CHECK(isReadOnly(readOnly));
    CHECK_EQ(sizeOf(readOnly), 0);
    // (That Windows then refuses write access is the system's business, and
    // wine running as root does not refuse it.)
    removeFile(readOnly);

    // 0x101 and 0x102: created with the normal attribute, and an existing
    // file is truncated.
    for (std::uint32_t flags : {0x101u, 0x102u, 0x103u}) {
        const std::string path = pathOf("created.bin");
        removeFile(path);
        h = open(path, flags, 0x100);
        CHECK(h > 0);
        CHECK_EQ(write(h, "hello"), 5);
        CHECK_EQ(close(h), 0);
        CHECK(!isReadOnly(path));
        CHECK_EQ(sizeOf(path), 5);
        h = open(path, flags, 0x100);
        CHECK(h > 0);
        CHECK_EQ(sizeOf(path), 0);
        CHECK_EQ(close(h), 0);
        removeFile(path);
    }

    // 0x100 wins over 0x200: a missing file is created.
    const std::string both = pathOf("create-and-truncate.bin");
    h = open(both, 0x302, 0x100);
    CHECK(h > 0);
    CHECK_EQ(close(h), 0);
    CHECK_EQ(sizeOf(both), 0);
    removeFile(both);
}

void testTruncate() {
    const std::string path = pathOf("truncate.bin");
    makeFile(path, "abcdef");
    // 0x200: TRUNCATE_EXISTING, which needs write access.
    std::int32_t h = open(path, 0x202, 0x100);
    CHECK(h > 0);
    CHECK_EQ(sizeOf(path), 0);
    CHECK_EQ(write(h, "xyz"), 3);
    CHECK_EQ(close(h), 0);
    CHECK_EQ(sizeOf(path), 3);
    CHECK(!isReadOnly(path));
    h = open(path, 0x201, 0x100);
    CHECK(h > 0);
    CHECK_EQ(sizeOf(path), 0);
    CHECK_EQ(close(h), 0);
    // Nothing to truncate: it fails and creates nothing.
    const std::string missing = pathOf("truncate-missing.bin");
    CHECK_EQ(open(missing, 0x202, 0x100), -1);
    CHECK_EQ(GetFileAttributesA(missing.c_str()), INVALID_FILE_ATTRIBUTES);
    removeFile(path);
}

void testShareModes() {
    const std::string path = pathOf("share.bin");
    makeFile(path, "shared");
    struct Case {
        std::uint32_t mode;
        bool othersRead;
        bool othersWrite;
    };
    const Case cases[] = {
        {0x180, true, true},    // FILE_SHARE_READ | FILE_SHARE_WRITE
        {0x080, false, false},  // no sharing
        {0x100, true, false},   // FILE_SHARE_READ
        {0x000, true, false},   // neither bit: FILE_SHARE_READ, our choice
        {0x8100, true, false},  // other bits have no effect
        {0x7E7F, true, false},  // every bit but 0x80 and 0x100: as 0
    };
    for (const Case& c : cases) {
        const std::int32_t h = open(path, 0, c.mode);
        if (!CHECK(h > 0)) continue;
        if (CHECK_EQ(othersMayOpen(path, GENERIC_READ), c.othersRead) == false ||
            CHECK_EQ(othersMayOpen(path, GENERIC_WRITE), c.othersWrite) == false) {
            std::fprintf(stderr, "  (mode 0x%x)\n", c.mode);
        }
        CHECK_EQ(close(h), 0);
    }
    removeFile(path);
}

void testSeekReadWrite() {
    const std::string path = pathOf("seek.bin");
    makeFile(path, "0123456789");
    const std::int32_t h = open(path, 2, 0x100);
    CHECK(h > 0);
    char c = 0;
    CHECK_EQ(seek(h, 3, 0), 3);  // FILE_BEGIN
    CHECK_EQ(read(h, &c, 1), 1);
    CHECK_EQ(c, '3');
    CHECK_EQ(seek(h, 2, 1), 6);  // FILE_CURRENT
    CHECK_EQ(read(h, &c, 1), 1);
    CHECK_EQ(c, '6');
    CHECK_EQ(seek(h, -1, 2), 9);  // FILE_END
    CHECK_EQ(seek(h, -4, 5), 6);  // every other origin: FILE_END
    CHECK_EQ(seek(h, -2, 0xFFFFFFFFu), 8);
    CHECK_EQ(seek(h, -20, 0), -1);  // before the start
    CHECK_EQ(seek(h, 0, 2), 10);
    char buffer[4] = {};
    CHECK_EQ(read(h, buffer, 4), 0);  // at the end
    CHECK_EQ(os::defaults::read(word(h), quib::core::pointerWord(buffer), 0xFFFFFFFFu, 0), -1);

    // A count of 0 truncates at the current position and gives 0.
    CHECK_EQ(seek(h, 4, 0), 4);
    CHECK_EQ(os::defaults::write(word(h), 0, 0, 0), 0);
    CHECK_EQ(sizeOf(path), 4);
    CHECK_EQ(seek(h, 0, 1), 4);
    CHECK_EQ(write(h, "ab"), 2);
    CHECK_EQ(sizeOf(path), 6);
    CHECK_EQ(close(h), 0);
    CHECK_EQ(close(h), -1);  // closed already
    CHECK_EQ(os::defaults::close(0, 0), -1);
    removeFile(path);
}

void testHandleIsAWindowsHandle() {
    // The handle word works with the Windows file API, and a Windows handle
    // works with the default callbacks.
    const std::string path = pathOf("handle.bin");
    makeFile(path, "windows");
    const std::int32_t h = open(path, 0, 0x100);
    CHECK(h > 0);
    char buffer[8] = {};
    DWORD got = 0;
    CHECK(ReadFile(handleOf(h), buffer, 3, &got, nullptr));
    CHECK_EQ(got, 3);
    CHECK_EQ(read(h, buffer, 8), 4);
    CHECK(std::memcmp(buffer, "dows", 4) == 0);
    CHECK(CloseHandle(handleOf(h)));
    removeFile(path);
}

void testPalette() {
    const os::PaletteEntry two[2] = {{10, 20, 30, 0}, {200, 150, 100, 4}};
    HostWord handle = os::palette::create(os::kPaletteVersion, 2, two);
    CHECK(handle != 0);
    PALETTEENTRY entries[256] = {};
    auto palette = reinterpret_cast<HPALETTE>(handle);
    CHECK_EQ(GetPaletteEntries(palette, 0, 0, nullptr), 2);
    CHECK_EQ(GetPaletteEntries(palette, 0, 256, entries), 2);
    CHECK_EQ(entries[0].peRed, 10);
    CHECK_EQ(entries[0].peGreen, 20);
    CHECK_EQ(entries[0].peBlue, 30);
    CHECK_EQ(entries[0].peFlags, 0);
    CHECK_EQ(entries[1].peRed, 200);
    CHECK_EQ(entries[1].peGreen, 150);
    CHECK_EQ(entries[1].peBlue, 100);
    CHECK_EQ(entries[1].peFlags, 4);
    CHECK(DeleteObject(palette));

    os::PaletteEntry many[256];
    for (int i = 0; i < 256; ++i) {
        many[i] = {static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(255 - i),
                   static_cast<std::uint8_t>(i / 2), 0};
    }
    handle = os::palette::create(os::kPaletteVersion, 256, many);
    CHECK(handle != 0);
    palette = reinterpret_cast<HPALETTE>(handle);
    CHECK_EQ(GetPaletteEntries(palette, 0, 256, entries), 256);
    CHECK_EQ(entries[255].peRed, 255);
    CHECK_EQ(entries[255].peGreen, 0);
    CHECK_EQ(entries[255].peBlue, 127);
    CHECK(DeleteObject(palette));

    CHECK_EQ(os::palette::create(os::kPaletteVersion, 257, many), 0);
}

void testThreadsLocksNames() {
    CHECK_EQ(os::currentThreadId(), GetCurrentThreadId());
    os::LockWord lock = 0;
    CHECK_EQ(os::interlockedIncrement(&lock), 1);
    CHECK_EQ(os::interlockedIncrement(&lock), 2);
    CHECK_EQ(os::interlockedDecrement(&lock), 1);
    CHECK_EQ(os::interlockedDecrement(&lock), 0);
    CHECK_EQ(os::interlockedDecrement(&lock), -1);
    char name[20];
    std::memset(name, 'x', sizeof name);
    os::copyName(name, "QUIB Proprietary");
    CHECK(std::memcmp(name, "QUIB Proprietary", 17) == 0);
    CHECK_EQ(name[17], 'x');
}

bool makeDirectory() {
    char temp[MAX_PATH];
    const DWORD n = GetTempPathA(MAX_PATH, temp);
    if (n == 0 || n >= MAX_PATH) return false;
    directory = std::string(temp) + "quib-default-io-" + std::to_string(GetCurrentProcessId());
    if (!CreateDirectoryA(directory.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS) {
        return false;
    }
    directory += "\\";
    return true;
}

}  // namespace

int main() {
    if (!CHECK(makeDirectory())) return quib::test::finish("quib_win32_default_io");
    testOpenExisting();
    testAccess();
    testCreate();
    testTruncate();
    testShareModes();
    testSeekReadWrite();
    testHandleIsAWindowsHandle();
    testPalette();
    testThreadsLocksNames();
    CHECK(RemoveDirectoryA(directory.c_str()));  // every test removed its files
    return quib::test::finish("quib_win32_default_io");
}
