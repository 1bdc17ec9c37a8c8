/*
 * Plays the imaging host for a filter reached through a FilterApi, and records what the filter did
 * with what it was handed. runInfo and runLoad fill the records with a filler word, set the
 * inputs, make the call, then read the results and look for words that should still hold the
 * filler. During the call the filter comes back through the file callbacks, which find their
 * HostFiles by userData, and through hostRow, which finds its Delivery by callbackData. Breaches
 * are collected as fault strings in the outcome, so one run can report several. infoJson, loadJson
 * and writePbm turn a finished outcome into text or an image.
 */
#include "host_harness.hpp"

#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <new>

#include "sha256.hpp"

namespace quib::harness {

using quib::core::FileInfo;
using quib::core::HostIoBlock;
using quib::core::InfoRequest;
using quib::core::LoadInfo;
using quib::core::LoadRequest;
using quib::core::TargetBitmap;

namespace {

// Every word the host does not set holds this, so that a stray write shows,
// and so does a store of 32 bits into a 64-bit word (filler stays above it).
constexpr HostWord kFiller = static_cast<HostWord>(0xA5A5A5A5A5A5A5A5u);
constexpr HostWord kUserDataTag = 0x51554942;  // what userData must come back as

// The host's own files. Handles are slot numbers offset so that they are never
// mistaken for file descriptors of the default callbacks.
struct HostFiles {
    // The first file adopted gets handle 7000 and the second 7001; lookup subtracts the base
    // again, so 7001 finds slot 1.
    static constexpr std::int32_t kHandleBase = 7000;
    HostWord tag = kUserDataTag;
    // Slots are only appended. A closed one stays as null and its number is not given out again,
    // so later use of that handle is caught instead of reaching another file.
    std::vector<std::FILE*> slots;
    std::vector<std::string> faults;
    int opens = 0, closes = 0;

    // Null stands for both a handle that was not given out and one already closed; the callbacks
    // treat the two alike.
    std::FILE* lookup(HostWord handle) {
        const std::int32_t slot = quib::core::wordAsInt32(handle) - kHandleBase;
        if (slot < 0 || slot >= static_cast<std::int32_t>(slots.size())) return nullptr;
        return slots[static_cast<std::size_t>(slot)];
    }
    std::int32_t adopt(std::FILE* file) {
        slots.push_back(file);
        return kHandleBase + static_cast<std::int32_t>(slots.size() - 1);
    }
    // Closes what is still open when the records go away. The file that runInfo adopts is normally
    // closed here, since the harness opened it itself.
    ~HostFiles() {
        for (std::FILE* f : slots) {
            if (f != nullptr) std::fclose(f);
        }
    }
};

// A wrong userData leaves no fault list to write to, so this is reported on stderr and the
// callback then fails with -1.
HostFiles* checkedFiles(HostWord userData, const char* callback) {
    auto* files = quib::core::wordAsPointer<HostFiles>(userData);
    if (files == nullptr || files->tag != kUserDataTag) {
        std::fprintf(stderr, "quib-host: %s callback received a wrong userData\n", callback);
        return nullptr;
    }
    return files;
}

std::int32_t QUIB_CALL hostOpen(HostWord name, HostWord flags, HostWord /*mode*/,
                                HostWord userData) {
    HostFiles* files = checkedFiles(userData, "open");
    if (files == nullptr) return -1;
    ++files->opens;
    // The low two bits of the flags are the access mode, where 0 is read only. Other modes are
    // recorded as a fault, but the file is still opened for reading so that the run goes on.
    if ((quib::core::wordAsUint32(flags) & 3) != 0)
        files->faults.push_back("open asked for write access");
    std::FILE* f = std::fopen(quib::core::wordAsPointer<const char>(name), "rb");
    if (f == nullptr) return -1;
    return files->adopt(f);
}

std::int32_t QUIB_CALL hostRead(HostWord handle, HostWord buffer, HostWord count,
                                HostWord userData) {
    HostFiles* files = checkedFiles(userData, "read");
    if (files == nullptr) return -1;
    std::FILE* f = files->lookup(handle);
    const std::int32_t n = quib::core::wordAsInt32(count);
    if (f == nullptr || n < 0) {
        files->faults.push_back("read on an unknown handle or with a negative count");
        return -1;
    }
    // At the end of the file this is a short count, and then 0, not an error. A request for 100
    // bytes with 30 left returns 30.
    return static_cast<std::int32_t>(
        std::fread(quib::core::wordAsPointer<void>(buffer), 1, static_cast<std::size_t>(n), f));
}

std::int32_t QUIB_CALL hostWrite(HostWord /*handle*/, HostWord /*buffer*/, HostWord /*count*/,
                                 HostWord userData) {
    // A filter that loads has no reason to write, so the callback exists only to record the
    // attempt and refuse it.
    if (HostFiles* files = checkedFiles(userData, "write")) {
        files->faults.push_back("the filter wrote to a file");
    }
    return -1;
}

std::int32_t QUIB_CALL hostSeek(HostWord handle, HostWord distance, HostWord origin,
                                HostWord userData) {
    HostFiles* files = checkedFiles(userData, "seek");
    if (files == nullptr) return -1;
    std::FILE* f = files->lookup(handle);
    if (f == nullptr) {
        files->faults.push_back("seek on an unknown handle");
        return -1;
    }
    // Origin 0 is the start and 1 the current position; every other value is taken as the end of
    // the file.
    const int whence = quib::core::wordAsUint32(origin) == 0   ? SEEK_SET
                       : quib::core::wordAsUint32(origin) == 1 ? SEEK_CUR
                                                               : SEEK_END;
    if (std::fseek(f, quib::core::wordAsInt32(distance), whence) != 0) return -1;
    // The result is the new position counted from the start of the file, whichever origin was
    // used.
    return static_cast<std::int32_t>(std::ftell(f));
}

std::int32_t QUIB_CALL hostClose(HostWord handle, HostWord userData) {
    HostFiles* files = checkedFiles(userData, "close");
    if (files == nullptr) return -1;
    // The slot is computed before it is known to be valid; it is used as an index only after
    // lookup has accepted the same handle.
    const std::int32_t slot = quib::core::wordAsInt32(handle) - HostFiles::kHandleBase;
    std::FILE* f = files->lookup(handle);
    if (f == nullptr) {
        files->faults.push_back("close of an unknown or closed handle");
        return -1;
    }
    ++files->closes;
    std::fclose(f);
    // Clearing the slot keeps the destructor from closing the file twice and lets a second close
    // of this handle be recorded as a fault.
    files->slots[static_cast<std::size_t>(slot)] = nullptr;
    return 0;
}

// The block keeps the address of files, so files must stay where it is for as long as the filter
// may call back. In both callers the two lie in the same host record.
void fillHostIo(HostWord (&block)[HostIoBlock::kWords], HostFiles& files) {
    for (HostWord& w : block) w = kFiller;
    block[HostIoBlock::kOpen] = quib::core::pointerWord(&hostOpen);
    block[HostIoBlock::kRead] = quib::core::pointerWord(&hostRead);
    block[HostIoBlock::kWrite] = quib::core::pointerWord(&hostWrite);
    block[HostIoBlock::kSeek] = quib::core::pointerWord(&hostSeek);
    block[HostIoBlock::kClose] = quib::core::pointerWord(&hostClose);
    block[HostIoBlock::kUserData] = quib::core::pointerWord(&files);
    block[HostIoBlock::kHostWord1] = 7;
    block[HostIoBlock::kHostWord2] = 150;
    block[HostIoBlock::kHostWord3] = 150;
}

// What the row callback checks and collects.
struct Delivery {
    static constexpr HostWord kTag = 0x524F5753;
    HostWord tag = kTag;
    HostWord* targetBitmap = nullptr;
    HostWord* loadInfo = nullptr;
    HostWord callbackData = 0;
    std::size_t rowBytes = 0;
    bool keepRows = false;
    Sha256 digest;
    LoadOutcome* outcome = nullptr;
};

// Mismatched arguments are recorded but the row is still taken, so that one bad word does not hide
// the rest of the load. It returns 1 for a row it took and 0 when the callback data or the row
// pointer cannot be used.
std::int32_t QUIB_CALL hostRow(HostWord bitmap, HostWord info, HostWord row, HostWord flags,
                               HostWord rowIndex, HostWord rowCount, HostWord callbackData) {
    auto* d = quib::core::wordAsPointer<Delivery>(callbackData);
    if (d == nullptr || d->tag != Delivery::kTag) {
        std::fprintf(stderr, "quib-host: row callback received a wrong callbackData\n");
        return 0;
    }
    LoadOutcome& out = *d->outcome;
    if (bitmap != quib::core::pointerWord(d->targetBitmap))
        out.faults.push_back("row: wrong bitmap");
    if (info != quib::core::pointerWord(d->loadInfo)) out.faults.push_back("row: wrong info");
    if (rowCount != 1) out.faults.push_back("row: rowCount is not 1");
    // The number of rows taken so far is the index expected next: after two rows, the third must
    // come with index 2.
    if (quib::core::wordAsUint32(rowIndex) != out.deliveries.size()) {
        out.faults.push_back("row: rowIndex out of sequence");
    }
    const auto* bytes = quib::core::wordAsPointer<const std::uint8_t>(row);
    if (bytes == nullptr) {
        out.faults.push_back("row: null row pointer");
        return 0;
    }
    // The digest runs over the rows in delivery order, rowBytes of each, whether or not the rows
    // themselves are kept.
    d->digest.update(bytes, d->rowBytes);
    if (d->keepRows) out.rows.insert(out.rows.end(), bytes, bytes + d->rowBytes);
    out.deliveries.push_back({quib::core::wordAsInt32(rowIndex), quib::core::wordAsInt32(flags)});
    return 1;
}

// A 32-bit value that the filter wrote fills its whole word.
bool isWholeWord(HostWord word) {
    // With 64-bit words on a little-endian machine, a 32-bit store of 5 over the filler leaves
    // 0xA5A5A5A500000005. Its upper half is not 0, so the word counts as written in part.
    return (static_cast<std::uint64_t>(word) >> 32) == 0;
}

// An object of the host's in the memory of allocateHostMemory, where a host's
// heap would put it; null when there is none.
template <typename T>
class HostObject {
  public:
    HostObject() {
        // The object is built in place in memory that new did not allocate. When the allocation
        // fails object_ stays null, so callers must test get() before they use the arrow.
        if (void* memory = allocateHostMemory(sizeof(T))) object_ = new (memory) T();
    }
    ~HostObject() {
        if (object_ == nullptr) return;
        // The destructor must be called by hand before the memory is released; for the records
        // this is also what closes files left open in HostFiles.
        object_->~T();
        freeHostMemory(object_);
    }
    // A copy would destroy the object and free its memory a second time.
    HostObject(const HostObject&) = delete;
    HostObject& operator=(const HostObject&) = delete;
    T* get() const { return object_; }
    T* operator->() const { return object_; }

  private:
    T* object_ = nullptr;
};

// What fltInfo and fltLoad are handed, all in the host's memory.
struct InfoRecords {
    HostFiles files;
    HostWord block[HostIoBlock::kWords];
    HostWord fileInfo[FileInfo::kWords];
    HostWord request[InfoRequest::kWords];
};
struct LoadRecords {
    HostFiles files;
    HostWord block[HostIoBlock::kWords];
    HostWord loadInfo[LoadInfo::kWords];
    HostWord target[TargetBitmap::kWords];
    HostWord request[LoadRequest::kWords];
    Delivery delivery;
};

// A 64-bit parameter takes both the signed results and the unsigned 32-bit fields unchanged:
// 4294967295 is printed as such and not as -1.
void appendNumber(std::string& s, std::int64_t v) {
    s += std::to_string(v);
}

}  // namespace

// The filter gets an open handle and not a name. With defaultIo the handle comes from
// openDefaultHandle and the callback block is passed as 0; otherwise it is a HostFiles handle with
// the host's own callbacks.
InfoOutcome runInfo(const FilterApi& api, const std::string& path, bool defaultIo) {
    InfoOutcome out;
    HostObject<InfoRecords> records;
    if (records.get() == nullptr) {
        out.faults.push_back("out of host memory");
        out.result = -1;
        return out;
    }
    HostFiles& files = records->files;
    HostWord(&block)[HostIoBlock::kWords] = records->block;
    fillHostIo(block, files);
    HostWord(&fileInfo)[FileInfo::kWords] = records->fileInfo;
    for (HostWord& w : fileInfo) w = kFiller;
    HostWord(&request)[InfoRequest::kWords] = records->request;
    for (HostWord& w : request) w = kFiller;
    request[InfoRequest::kInfo] = quib::core::pointerWord(fileInfo);

    HostWord handle = 0;
    if (defaultIo) {
        if (!openDefaultHandle(path, handle)) {
            out.faults.push_back("cannot open " + path);
            out.result = -1;
            return out;
        }
        request[InfoRequest::kHostIo] = 0;
    } else {
        std::FILE* f = std::fopen(path.c_str(), "rb");
        if (f == nullptr) {
            out.faults.push_back("cannot open " + path);
            out.result = -1;
            return out;
        }
        // Leave the position elsewhere: the filter must seek to 0 itself.
        std::fseek(f, 3, SEEK_SET);
        // From here HostFiles owns the file. It was not opened through hostOpen, so it is not
        // counted in opens.
        handle = quib::core::handleWord(files.adopt(f));
        request[InfoRequest::kHostIo] = quib::core::pointerWord(block);
    }
    request[InfoRequest::kFile] = handle;
    out.result = api.info(request);
    if (defaultIo) closeDefaultHandle(handle);

    // The output words are read only after success; on any other result they are expected to hold
    // the filler still.
    if (out.result == 1) {
        out.format = quib::core::wordAsUint32(fileInfo[FileInfo::kFormat]);
        out.width = quib::core::wordAsUint32(fileInfo[FileInfo::kWidth]);
        out.height = quib::core::wordAsUint32(fileInfo[FileInfo::kHeight]);
        out.bitsPerPixel = quib::core::wordAsUint32(fileInfo[FileInfo::kBitsPerPixel]);
        out.imageSize = quib::core::wordAsUint32(fileInfo[FileInfo::kImageSize]);
        out.order = quib::core::wordAsUint32(fileInfo[FileInfo::kOrder]);
        // The text begins in this word and runs on through the following ones as plain bytes.
        // strnlen keeps the read within the field when no terminator was written.
        const char* text = reinterpret_cast<const char*>(&fileInfo[FileInfo::kCompression]);
        out.compression.assign(text, strnlen(text, FileInfo::kCompressionBytes));
        if (fileInfo[FileInfo::kHostZero] != 0 || fileInfo[FileInfo::kHostOne] != 1) {
            out.faults.push_back("info: words 16 and 17 are not 0 and 1");
        }
        for (const std::size_t i :
             {FileInfo::kFormat, FileInfo::kWidth, FileInfo::kHeight, FileInfo::kBitsPerPixel,
              FileInfo::kImageSize, FileInfo::kOrder}) {
            if (!isWholeWord(fileInfo[i]))
                out.faults.push_back("info: word " + std::to_string(i) + " is written in part");
        }
    }
    // Words the filter must leave alone.
    for (std::size_t i = 0; i < FileInfo::kWords; ++i) {
        // The compression text covers 17 bytes from its first word. With 8-byte words that is
        // three words, at byte offsets 0, 8 and 16; with 4-byte words it is five.
        const bool written =
            i == FileInfo::kFormat || i == FileInfo::kWidth || i == FileInfo::kHeight ||
            i == FileInfo::kBitsPerPixel || i == FileInfo::kImageSize || i == FileInfo::kOrder ||
            i == FileInfo::kHostZero || i == FileInfo::kHostOne ||
            (i >= FileInfo::kCompression &&
             i * sizeof(HostWord) < FileInfo::kCompression * sizeof(HostWord) + 17);
        // After a failed call even the result words count as off limits, so a filter that fills
        // some of them and then fails is reported.
        if ((out.result != 1 || !written) && fileInfo[i] != kFiller) {
            out.faults.push_back("info: word " + std::to_string(i) + " was written");
        }
    }
    for (std::string& f : files.faults) out.faults.push_back(std::move(f));
    return out;
}

// A width or height missing from the options is asked of the filter first through runInfo, as a
// host would do. If that call fails, the missing size stays 0 and the load is still tried.
LoadOutcome runLoad(const FilterApi& api, const std::string& path, const LoadOptions& options) {
    LoadOutcome out;
    std::uint32_t width = options.width.value_or(0);
    std::uint32_t height = options.height.value_or(0);
    if (!options.width || !options.height) {
        const InfoOutcome info = runInfo(api, path, options.defaultIo);
        if (info.result == 1) {
            if (!options.width) width = info.width;
            if (!options.height) height = info.height;
        }
    }
    // Unless the options say otherwise, a line of one bit per pixel is padded to whole 32-bit
    // units: width 32 gives 4 bytes and width 33 gives 8.
    const std::uint32_t bytesPerLine = options.bytesPerLine.value_or(((width + 31) / 32) * 4);
    const std::uint32_t paletteSize = options.paletteSize.value_or(2);
    const std::uint32_t targetHeight = options.targetHeight.value_or(height);
    out.width = width;
    out.bytesPerLine = bytesPerLine;

    HostObject<LoadRecords> records;
    const std::size_t nameBytes = path.size() + 1;
    // The name lies in host memory like the records, so that its pointer is tested too, and is
    // released by freeHostMemory on every return.
    const std::unique_ptr<char, void (*)(void*)> fileName(
        static_cast<char*>(allocateHostMemory(nameBytes)), &freeHostMemory);
    if (records.get() == nullptr || fileName == nullptr) {
        out.faults.push_back("out of host memory");
        out.result = -1;
        return out;
    }
    std::memcpy(fileName.get(), path.c_str(), nameBytes);
    HostFiles& files = records->files;
    HostWord(&block)[HostIoBlock::kWords] = records->block;
    fillHostIo(block, files);
    HostWord(&loadInfo)[LoadInfo::kWords] = records->loadInfo;
    for (HostWord& w : loadInfo) w = kFiller;
    loadInfo[LoadInfo::kWidth] = width;
    loadInfo[LoadInfo::kHeight] = height;
    loadInfo[LoadInfo::kBytesPerLine] = bytesPerLine;
    loadInfo[LoadInfo::kPaletteSize] = paletteSize;
    HostWord(&target)[TargetBitmap::kWords] = records->target;
    for (HostWord& w : target) w = kFiller;
    target[TargetBitmap::kHeight] = targetHeight;

    Delivery* delivery = &records->delivery;
    delivery->targetBitmap = target;
    delivery->loadInfo = loadInfo;
    // One byte more than the line is hashed and kept, so each row the filter passes must be
    // readable that far. Width 33 gives lines of 8 bytes and rows of 9.
    delivery->rowBytes = static_cast<std::size_t>(bytesPerLine) + 1;
    delivery->keepRows = options.keepRows;
    // hostRow writes straight into the local outcome, so this must be set before the load call and
    // the pointer is of use only until this function returns.
    delivery->outcome = &out;

    HostWord(&request)[LoadRequest::kWords] = records->request;
    for (HostWord& w : request) w = kFiller;
    request[LoadRequest::kFileName] = quib::core::pointerWord(fileName.get());
    request[LoadRequest::kLoadInfo] = quib::core::pointerWord(loadInfo);
    request[LoadRequest::kRowCallback] = quib::core::pointerWord(&hostRow);
    request[LoadRequest::kCallbackData] = quib::core::pointerWord(delivery);
    request[LoadRequest::kTargetBitmap] = quib::core::pointerWord(target);
    request[LoadRequest::kHostIo] = options.defaultIo ? 0 : quib::core::pointerWord(block);

    out.result = api.load(request);
    out.rowsSha256 = delivery->digest.hexDigest();

    // A word that no longer holds the filler has been written. The filter must write both order
    // and palette or neither.
    const bool orderWritten = loadInfo[LoadInfo::kOrder] != kFiller;
    const bool paletteWritten = loadInfo[LoadInfo::kPalette] != kFiller;
    if (orderWritten != paletteWritten) out.faults.push_back("load: order and palette differ");
    if (orderWritten) {
        out.loadInfoWritten = true;
        out.order = quib::core::wordAsUint32(loadInfo[LoadInfo::kOrder]);
        if (!isWholeWord(loadInfo[LoadInfo::kOrder]))
            out.faults.push_back("load: the order word is written in part");
        const HostWord palette = loadInfo[LoadInfo::kPalette];
        // A zero palette word is a valid answer meaning no palette. Otherwise the host has to
        // release the palette, so it is copied out before it is freed.
        if (palette != 0) {
            out.hasPalette = true;
            out.palette = readPalette(palette);
            freePalette(palette);
        }
    }
    // The words left out here are the four inputs, which are compared with their own values below,
    // and the two results read above.
    for (std::size_t i = 0; i < LoadInfo::kWords; ++i) {
        const bool set = i == LoadInfo::kWidth || i == LoadInfo::kHeight ||
                         i == LoadInfo::kBytesPerLine || i == LoadInfo::kPaletteSize ||
                         i == LoadInfo::kPalette || i == LoadInfo::kOrder;
        if (!set && loadInfo[i] != kFiller) {
            out.faults.push_back("load: LoadInfo word " + std::to_string(i) + " was written");
        }
    }
    if (loadInfo[LoadInfo::kWidth] != width || loadInfo[LoadInfo::kHeight] != height ||
        loadInfo[LoadInfo::kBytesPerLine] != bytesPerLine ||
        loadInfo[LoadInfo::kPaletteSize] != paletteSize) {
        out.faults.push_back("load: a LoadInfo word the host set was changed");
    }
    // The height word is skipped because it holds targetHeight and not the filler.
    for (std::size_t i = 0; i < TargetBitmap::kWords; ++i) {
        if (i != TargetBitmap::kHeight && target[i] != kFiller) {
            out.faults.push_back("load: TargetBitmap word " + std::to_string(i) + " was written");
        }
    }
    // With the default callbacks the filter does not go through hostOpen and hostClose, so both
    // counters stay 0 and say nothing.
    if (!options.defaultIo && files.opens != files.closes) {
        out.faults.push_back("load: " + std::to_string(files.opens) + " opens but " +
                             std::to_string(files.closes) + " closes");
    }
    for (std::string& f : files.faults) out.faults.push_back(std::move(f));
    return out;
}

// For any result but 1 the other fields were not filled in, so only the result is given.
std::string infoJson(const InfoOutcome& o) {
    if (o.result != 1) return "{\"result\":" + std::to_string(o.result) + "}";
    std::string s = "{\"result\":1,\"format\":";
    appendNumber(s, o.format);
    s += ",\"width\":";
    appendNumber(s, o.width);
    s += ",\"height\":";
    appendNumber(s, o.height);
    s += ",\"bitsPerPixel\":";
    appendNumber(s, o.bitsPerPixel);
    s += ",\"imageSize\":";
    appendNumber(s, o.imageSize);
    s += ",\"compression\":\"" + o.compression + "\",\"order\":";
    appendNumber(s, o.order);
    s += "}";
    return s;
}

// Order and palette appear only if the filter wrote them, and a palette of null means it wrote 0.
// Deliveries and digest are always present, so a load that failed midway still shows the rows that
// came before.
std::string loadJson(const LoadOutcome& o) {
    std::string s = "{\"result\":";
    appendNumber(s, o.result);
    if (o.loadInfoWritten) {
        s += ",\"order\":";
        appendNumber(s, o.order);
        s += ",\"palette\":";
        if (!o.hasPalette) {
            s += "null";
        } else {
            s += "[";
            for (std::size_t i = 0; i < o.palette.size(); ++i) {
                if (i != 0) s += ",";
                s += "[";
                for (int k = 0; k < 4; ++k) {
                    if (k != 0) s += ",";
                    appendNumber(s, o.palette[i][static_cast<std::size_t>(k)]);
                }
                s += "]";
            }
            s += "]";
        }
    }
    s += ",\"deliveries\":[";
    for (std::size_t i = 0; i < o.deliveries.size(); ++i) {
        if (i != 0) s += ",";
        s += "[";
        appendNumber(s, o.deliveries[i][0]);
        s += ",";
        appendNumber(s, o.deliveries[i][1]);
        s += "]";
    }
    s += "],\"rowsSha256\":\"" + o.rowsSha256 + "\"}";
    return s;
}

// The load must have run with keepRows, since the pixels come from o.rows. The height in the
// header is the number of rows delivered, not the height asked for.
bool writePbm(const std::string& path, const LoadOutcome& o) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) return false;
    const std::size_t rowBytes = static_cast<std::size_t>(o.bytesPerLine) + 1;
    // Rows lie bytesPerLine + 1 bytes apart in o.rows, but a PBM line has no such padding: width
    // 12 takes 2 bytes of a 5-byte row.
    const std::size_t pbmBytes = (static_cast<std::size_t>(o.width) + 7) / 8;
    std::fprintf(f, "P4\n%u %zu\n", o.width, o.deliveries.size());
    std::vector<std::uint8_t> line(pbmBytes);
    bool ok = true;
    for (std::size_t r = 0; r < o.deliveries.size() && rowBytes * (r + 1) <= o.rows.size(); ++r) {
        std::memcpy(line.data(), o.rows.data() + r * rowBytes, pbmBytes);
        // Clears the bits past the width in the last byte. For width 12, 0xFF00 >> 4 is 0x0FF0,
        // whose low byte 0xF0 keeps the four leftmost pixels. A width divisible by 8 must skip
        // this, because a shift of 0 would give the mask 0x00 and blank the byte.
        if ((o.width & 7) != 0)
            line[pbmBytes - 1] &= static_cast<std::uint8_t>(0xFF00 >> (o.width & 7));
        ok = ok && std::fwrite(line.data(), 1, pbmBytes, f) == pbmBytes;
    }
    // fclose comes first in the condition so that the file is closed even after a failed write,
    // and so that an error in flushing the last data also gives false.
    return std::fclose(f) == 0 && ok;
}

}  // namespace quib::harness
