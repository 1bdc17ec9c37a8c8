/*
 * Measures how long the filter's load entry point takes on a file held in memory, which keeps the
 * disk out of the figures. runTiming reads the file once, asks the info entry point for the
 * image's size, and then loads the image repeatedly between two clock readings; timingJson reduces
 * those readings to a median and a minimum. The I/O callbacks find their MemoryFile through the
 * user-data word of the I/O block, so they need no global state. The info call has to come first,
 * because its width and height fill the records of the loads.
 */
#include "host_timing.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>

namespace quib::harness {

using quib::core::HostIoBlock;
using quib::core::LoadInfo;
using quib::core::LoadRequest;
using quib::core::TargetBitmap;

namespace {

// The one file the filter opens, served from memory.
struct MemoryFile {
    std::vector<std::uint8_t> bytes;
    // Stays between 0 and bytes.size(): memoryRead subtracts it from the size without a test, and
    // memorySeek refuses any target outside that range.
    std::size_t position = 0;
};
constexpr std::int32_t kHandle = 7000;

// Rewinds on every open, because all the rounds share one MemoryFile and a load would otherwise
// inherit the position the previous one left.
std::int32_t QUIB_CALL memoryOpen(HostWord, HostWord, HostWord, HostWord userData) {
    quib::core::wordAsPointer<MemoryFile>(userData)->position = 0;
    return kHandle;
}

// Gives a short count near the end: with 10 bytes, position 8 and a request for 5, it copies 2 and
// returns 2, and the next read returns 0.
std::int32_t QUIB_CALL memoryRead(HostWord, HostWord buffer, HostWord count, HostWord userData) {
    MemoryFile& f = *quib::core::wordAsPointer<MemoryFile>(userData);
    const std::int32_t n = quib::core::wordAsInt32(count);
    // Cast to size_t, a negative count would turn into a huge one and pass for a request for the
    // whole rest.
    if (n < 0) return -1;
    const std::size_t take = std::min(static_cast<std::size_t>(n), f.bytes.size() - f.position);
    std::memcpy(quib::core::wordAsPointer<void>(buffer), f.bytes.data() + f.position, take);
    f.position += take;
    return static_cast<std::int32_t>(take);
}

std::int32_t QUIB_CALL memoryWrite(HostWord, HostWord, HostWord, HostWord) {
    return -1;
}

// Origin 0 counts from the start, 1 from the current position, and any other value from the end.
// The new position is the result; a refused seek leaves the old one in place.
std::int32_t QUIB_CALL memorySeek(HostWord, HostWord distance, HostWord origin, HostWord userData) {
    MemoryFile& f = *quib::core::wordAsPointer<MemoryFile>(userData);
    const std::int64_t base = quib::core::wordAsUint32(origin) == 0 ? 0
                              : quib::core::wordAsUint32(origin) == 1
                                  ? static_cast<std::int64_t>(f.position)
                                  : static_cast<std::int64_t>(f.bytes.size());
    // Summed in 64 bits with a signed distance, so seeking backwards works: in 100 bytes, distance
    // -10 from the end gives 90. A target equal to the size is allowed.
    const std::int64_t to = base + quib::core::wordAsInt32(distance);
    if (to < 0 || to > static_cast<std::int64_t>(f.bytes.size())) return -1;
    f.position = static_cast<std::size_t>(to);
    return static_cast<std::int32_t>(to);
}

std::int32_t QUIB_CALL memoryClose(HostWord, HostWord) {
    return 0;
}

// Touches none of its arguments, so a delivered row adds only the cost of the call to the timed
// span.
std::int32_t QUIB_CALL takeRow(HostWord, HostWord, HostWord, HostWord, HostWord, HostWord,
                               HostWord) {
    return 1;
}

}  // namespace

TimingOutcome runTiming(const FilterApi& api, const std::string& path, int rounds) {
    TimingOutcome out;
    MemoryFile file;
    if (std::FILE* f = std::fopen(path.c_str(), "rb")) {
        std::uint8_t chunk[1 << 16];
        std::size_t got;
        while ((got = std::fread(chunk, 1, sizeof chunk, f)) > 0)
            file.bytes.insert(file.bytes.end(), chunk, chunk + got);
        std::fclose(f);
    } else {
        out.error = "cannot open " + path;
        return out;
    }
    HostWord block[HostIoBlock::kWords] = {};
    block[HostIoBlock::kOpen] = quib::core::pointerWord(&memoryOpen);
    block[HostIoBlock::kRead] = quib::core::pointerWord(&memoryRead);
    block[HostIoBlock::kWrite] = quib::core::pointerWord(&memoryWrite);
    block[HostIoBlock::kSeek] = quib::core::pointerWord(&memorySeek);
    block[HostIoBlock::kClose] = quib::core::pointerWord(&memoryClose);
    block[HostIoBlock::kUserData] = quib::core::pointerWord(&file);

    // The image's size, as fltInfo reports it.
    HostWord fileInfo[quib::core::FileInfo::kWords] = {};
    HostWord info[quib::core::InfoRequest::kWords] = {};
    info[quib::core::InfoRequest::kFile] = quib::core::handleWord(kHandle);
    info[quib::core::InfoRequest::kInfo] = quib::core::pointerWord(fileInfo);
    info[quib::core::InfoRequest::kHostIo] = quib::core::pointerWord(block);
    if (api.info(info) != 1) {
        out.error = path + ": not a file of this format";
        return out;
    }
    const std::uint32_t width = quib::core::wordAsUint32(fileInfo[quib::core::FileInfo::kWidth]);
    const std::uint32_t height = quib::core::wordAsUint32(fileInfo[quib::core::FileInfo::kHeight]);

    HostWord loadInfo[LoadInfo::kWords] = {};
    HostWord target[TargetBitmap::kWords] = {};
    HostWord request[LoadRequest::kWords] = {};
    request[LoadRequest::kFileName] = quib::core::pointerWord(path.c_str());
    request[LoadRequest::kLoadInfo] = quib::core::pointerWord(loadInfo);
    request[LoadRequest::kRowCallback] = quib::core::pointerWord(&takeRow);
    request[LoadRequest::kTargetBitmap] = quib::core::pointerWord(target);
    request[LoadRequest::kHostIo] = quib::core::pointerWord(block);
    for (int i = 0; i <= rounds; ++i) {
        // Filled again before each load, outside the timed span, so that a round does not depend
        // on what the last load wrote into these words.
        loadInfo[LoadInfo::kWidth] = width;
        loadInfo[LoadInfo::kHeight] = height;
        // Rows are padded to whole 32-bit words: width 32 gives 4 bytes, width 33 gives 8.
        loadInfo[LoadInfo::kBytesPerLine] = ((width + 31) / 32) * 4;
        loadInfo[LoadInfo::kPaletteSize] = 2;
        target[TargetBitmap::kHeight] = height;
        const auto t0 = std::chrono::steady_clock::now();
        out.result = api.load(request);
        const auto t1 = std::chrono::steady_clock::now();
        // Released after the second clock reading, so it is not timed, and before the result is
        // tested, so the early return does not leak it.
        if (loadInfo[LoadInfo::kPalette] != 0) freePalette(loadInfo[LoadInfo::kPalette]);
        if (out.result != 1) {
            out.error = path + ": fltLoad gave " + std::to_string(out.result);
            return out;
        }
        // Round 0 only warms up: with rounds at 15 the loop loads 16 times and keeps 15 times.
        if (i > 0)
            out.roundsMs.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
    }
    return out;
}

std::string timingJson(const std::string& path, const TimingOutcome& outcome) {
    std::vector<double> v = outcome.roundsMs;
    std::sort(v.begin(), v.end());
    // An even count averages the two middle values: 1, 2, 4, 9 gives 3. The vector must be sorted
    // by now, as v.front() below also serves as the minimum.
    const double median = v.empty()           ? 0
                          : v.size() % 2 == 1 ? v[v.size() / 2]
                                              : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
    char buffer[256];
    std::snprintf(buffer, sizeof buffer, "\"rounds\": %zu, \"medianMs\": %.4f, \"minMs\": %.4f",
                  v.size(), median, v.empty() ? 0 : v.front());
    std::string name;
    for (char c : path) {
        if (c == '"' || c == '\\') name += '\\';
        name += c;
    }
    return "{\"file\": \"" + name + "\", \"result\": " + std::to_string(outcome.result) + ", " +
           buffer + "}";
}

}  // namespace quib::harness
