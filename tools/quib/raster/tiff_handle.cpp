/*
 * Opens TIFFs through libtiff, either on a file descriptor or on a byte buffer that the callbacks
 * here present as a seekable file. Both ways install handlers that store messages in the caller's
 * TiffErrors instead of printing them. The handle keeps pointers to that object and to the buffer,
 * so both must stay in place until it is closed.
 */
#include "raster/tiff_handle.hpp"

#include <unistd.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace quib::cli {

namespace {

// "module: text", the module left out where the text names it.
std::string report(const char* module, const char* format, va_list args) {
    // Longer messages are cut to 511 characters by vsnprintf.
    char text[512];
    std::vsnprintf(text, sizeof text, format, args);
    if (module != nullptr && *module != '\0' && std::strstr(text, module) == nullptr)
        return std::string(module) + ": " + text;
    return text;
}

extern "C" int onTiffError(TIFF*, void* user, const char* module, const char* format,
                           va_list args) {
    auto* errors = static_cast<TiffErrors*>(user);
    // Keeps the first error, since later ones are often just its consequences.
    if (errors->message.empty()) errors->message = report(module, format, args);
    // Non-zero stops libtiff from also calling its global handler.
    return 1;
}

// The fax decoder's modules (Fax3Decode1D, Fax3Decode2D, Fax4Decode,
// Fax3DecodeRLE) warn of premature ends, bad code words and rows of the
// wrong length; other warnings (unknown tags and the like) are no damage.
extern "C" int onTiffWarning(TIFF*, void* user, const char* module, const char* format,
                             va_list args) {
    auto* errors = static_cast<TiffErrors*>(user);
    if (errors->damage.empty() && module != nullptr && std::strncmp(module, "Fax", 3) == 0)
        errors->damage = report(module, format, args);
    return 1;
}

TIFFOpenOptions* reportingTo(TiffErrors& errors, const char* mode) {
    TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
    TIFFOpenOptionsSetErrorHandlerExtR(options, onTiffError, &errors);
    TIFFOpenOptionsSetWarningHandlerExtR(options, onTiffWarning, &errors);
    // The cap applies to reading, where sizes come from the file itself.
    if (mode[0] == 'r')
        TIFFOpenOptionsSetMaxSingleMemAlloc(options, static_cast<tmsize_t>(kTiffLargestAllocation));
    return options;
}

TiffMemory& memoryOf(thandle_t handle) {
    return *static_cast<TiffMemory*>(handle);
}

extern "C" tmsize_t readMemory(thandle_t handle, void* buffer, tmsize_t size) {
    TiffMemory& m = memoryOf(handle);
    // A seek may leave the position past the end; the subtraction would then wrap, so nothing is
    // left to read. With 100 bytes and the position at 90, a request for 20 returns 10.
    const std::uint64_t left = m.at < m.bytes.size() ? m.bytes.size() - m.at : 0;
    const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(left, size));
    std::memcpy(buffer, m.bytes.data() + m.at, n);
    m.at += n;
    return static_cast<tmsize_t>(n);
}

extern "C" tmsize_t writeMemory(thandle_t handle, void* buffer, tmsize_t size) {
    TiffMemory& m = memoryOf(handle);
    const auto n = static_cast<std::size_t>(size);
    // Grows only when the write ends past the current size, so rewriting earlier bytes, such as a
    // directory offset, keeps what follows them.
    if (m.bytes.size() < m.at + n) m.bytes.resize(static_cast<std::size_t>(m.at + n));
    std::memcpy(m.bytes.data() + m.at, buffer, n);
    m.at += n;
    return size;
}

extern "C" toff_t seekMemory(thandle_t handle, toff_t offset, int whence) {
    TiffMemory& m = memoryOf(handle);
    // offset is unsigned, so a negative move arrives as a huge value and the addition wraps round
    // to the right position.
    if (whence == SEEK_CUR) offset += m.at;
    if (whence == SEEK_END) offset += m.bytes.size();
    m.at = offset;
    return offset;
}

// The buffer belongs to the caller and keeps its bytes after the TIFF is closed.
extern "C" int closeMemory(thandle_t) {
    return 0;
}

extern "C" toff_t sizeOfMemory(thandle_t handle) {
    return memoryOf(handle).bytes.size();
}

// Zero means no mapping, so libtiff falls back to readMemory.
extern "C" int mapMemory(thandle_t, void**, toff_t*) {
    return 0;
}

extern "C" void unmapMemory(thandle_t, void*, toff_t) {}

}  // namespace

TiffHandle openTiffOnFd(int fd, const std::string& name, const char* mode, TiffErrors& errors) {
    // Closing a TIFF closes its descriptor, so it gets a duplicate and the caller's stays open.
    // The two share one file position. If dup fails, the result is null with nothing added to
    // errors.
    const int own = ::dup(fd);
    if (own < 0) return nullptr;
    TIFFOpenOptions* options = reportingTo(errors, mode);
    TIFF* tiff = TIFFFdOpenExt(own, name.c_str(), mode, options);
    TIFFOpenOptionsFree(options);
    // A failed open leaves the duplicate with this function, which must close it.
    if (tiff == nullptr) ::close(own);
    return TiffHandle(tiff);
}

TiffHandle openTiffInMemory(TiffMemory& memory, const std::string& name, const char* mode,
                            TiffErrors& errors) {
    // Rewinds but keeps the bytes, so a buffer just written can be reopened for reading.
    memory.at = 0;
    TIFFOpenOptions* options = reportingTo(errors, mode);
    TIFF* tiff = TIFFClientOpenExt(name.c_str(), mode, &memory, readMemory, writeMemory, seekMemory,
                                   closeMemory, sizeOfMemory, mapMemory, unmapMemory, options);
    TIFFOpenOptionsFree(options);
    return TiffHandle(tiff);
}

}  // namespace quib::cli
