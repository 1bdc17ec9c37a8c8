#include "host_harness.hpp"

#include <cstdio>
#include <cstring>
#include <memory>

#include "sha256.hpp"

namespace quibhost {

using quib::FileInfo;
using quib::HostIoBlock;
using quib::InfoRequest;
using quib::LoadInfo;
using quib::LoadRequest;
using quib::TargetBitmap;

namespace {

// Every word the host does not set holds this, so that a stray write shows.
constexpr HostWord kFiller = static_cast<HostWord>(0xA5A5A5A5u);
constexpr HostWord kUserDataTag = 0x51554942;  // what userData must come back as

// The host's own files. Handles are slot numbers offset so that they are never
// mistaken for file descriptors of the default callbacks.
struct HostFiles {
    static constexpr std::int32_t kHandleBase = 7000;
    HostWord tag = kUserDataTag;
    std::vector<std::FILE*> slots;
    std::vector<std::string> faults;
    int opens = 0, closes = 0;

    std::FILE* lookup(HostWord handle) {
        const std::int32_t slot = quib::wordAsInt32(handle) - kHandleBase;
        if (slot < 0 || slot >= static_cast<std::int32_t>(slots.size())) return nullptr;
        return slots[static_cast<std::size_t>(slot)];
    }
    std::int32_t adopt(std::FILE* file) {
        slots.push_back(file);
        return kHandleBase + static_cast<std::int32_t>(slots.size() - 1);
    }
    ~HostFiles() {
        for (std::FILE* f : slots) {
            if (f != nullptr) std::fclose(f);
        }
    }
};

HostFiles* checkedFiles(HostWord userData, const char* callback) {
    auto* files = quib::wordAsPointer<HostFiles>(userData);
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
    if ((quib::wordAsUint32(flags) & 3) != 0)
        files->faults.push_back("open asked for write access");
    std::FILE* f = std::fopen(quib::wordAsPointer<const char>(name), "rb");
    if (f == nullptr) return -1;
    return files->adopt(f);
}

std::int32_t QUIB_CALL hostRead(HostWord handle, HostWord buffer, HostWord count,
                                HostWord userData) {
    HostFiles* files = checkedFiles(userData, "read");
    if (files == nullptr) return -1;
    std::FILE* f = files->lookup(handle);
    const std::int32_t n = quib::wordAsInt32(count);
    if (f == nullptr || n < 0) {
        files->faults.push_back("read on an unknown handle or with a negative count");
        return -1;
    }
    return static_cast<std::int32_t>(
        std::fread(quib::wordAsPointer<void>(buffer), 1, static_cast<std::size_t>(n), f));
}

std::int32_t QUIB_CALL hostWrite(HostWord /*handle*/, HostWord /*buffer*/, HostWord /*count*/,
                                 HostWord userData) {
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
    const int whence = quib::wordAsUint32(origin) == 0   ? SEEK_SET
                       : quib::wordAsUint32(origin) == 1 ? SEEK_CUR
                                                         : SEEK_END;
    if (std::fseek(f, quib::wordAsInt32(distance), whence) != 0) return -1;
    return static_cast<std::int32_t>(std::ftell(f));
}

std::int32_t QUIB_CALL hostClose(HostWord handle, HostWord userData) {
    HostFiles* files = checkedFiles(userData, "close");
    if (files == nullptr) return -1;
    const std::int32_t slot = quib::wordAsInt32(handle) - HostFiles::kHandleBase;
    std::FILE* f = files->lookup(handle);
    if (f == nullptr) {
        files->faults.push_back("close of an unknown or closed handle");
        return -1;
    }
    ++files->closes;
    std::fclose(f);
    files->slots[static_cast<std::size_t>(slot)] = nullptr;
    return 0;
}

void fillHostIo(HostWord (&block)[HostIoBlock::words], HostFiles& files) {
    for (HostWord& w : block) w = kFiller;
    block[HostIoBlock::open] = quib::pointerWord(&hostOpen);
    block[HostIoBlock::read] = quib::pointerWord(&hostRead);
    block[HostIoBlock::write] = quib::pointerWord(&hostWrite);
    block[HostIoBlock::seek] = quib::pointerWord(&hostSeek);
    block[HostIoBlock::close] = quib::pointerWord(&hostClose);
    block[HostIoBlock::userData] = quib::pointerWord(&files);
    block[HostIoBlock::hostWord1] = 7;
    block[HostIoBlock::hostWord2] = 150;
    block[HostIoBlock::hostWord3] = 150;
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

std::int32_t QUIB_CALL hostRow(HostWord bitmap, HostWord info, HostWord row, HostWord flags,
                               HostWord rowIndex, HostWord rowCount, HostWord callbackData) {
    auto* d = quib::wordAsPointer<Delivery>(callbackData);
    if (d == nullptr || d->tag != Delivery::kTag) {
        std::fprintf(stderr, "quib-host: row callback received a wrong callbackData\n");
        return 0;
    }
    LoadOutcome& out = *d->outcome;
    if (bitmap != quib::pointerWord(d->targetBitmap)) out.faults.push_back("row: wrong bitmap");
    if (info != quib::pointerWord(d->loadInfo)) out.faults.push_back("row: wrong info");
    if (rowCount != 1) out.faults.push_back("row: rowCount is not 1");
    if (quib::wordAsUint32(rowIndex) != out.deliveries.size()) {
        out.faults.push_back("row: rowIndex out of sequence");
    }
    const auto* bytes = quib::wordAsPointer<const std::uint8_t>(row);
    if (bytes == nullptr) {
        out.faults.push_back("row: null row pointer");
        return 0;
    }
    d->digest.update(bytes, d->rowBytes);
    if (d->keepRows) out.rows.insert(out.rows.end(), bytes, bytes + d->rowBytes);
    out.deliveries.push_back({quib::wordAsInt32(rowIndex), quib::wordAsInt32(flags)});
    return 1;
}

void appendNumber(std::string& s, std::int64_t v) {
    s += std::to_string(v);
}

}  // namespace

InfoOutcome runInfo(const FilterApi& api, const std::string& path, bool defaultIo) {
    InfoOutcome out;
    HostFiles files;
    HostWord block[HostIoBlock::words];
    fillHostIo(block, files);
    HostWord fileInfo[FileInfo::words];
    for (HostWord& w : fileInfo) w = kFiller;
    HostWord request[InfoRequest::words];
    for (HostWord& w : request) w = kFiller;
    request[InfoRequest::info] = quib::pointerWord(fileInfo);

    HostWord handle = 0;
    if (defaultIo) {
        if (!openDefaultHandle(path, handle)) {
            out.faults.push_back("cannot open " + path);
            out.result = -1;
            return out;
        }
        request[InfoRequest::hostIo] = 0;
    } else {
        std::FILE* f = std::fopen(path.c_str(), "rb");
        if (f == nullptr) {
            out.faults.push_back("cannot open " + path);
            out.result = -1;
            return out;
        }
        // Leave the position elsewhere: the filter must seek to 0 itself.
        std::fseek(f, 3, SEEK_SET);
        handle = quib::handleWord(files.adopt(f));
        request[InfoRequest::hostIo] = quib::pointerWord(block);
    }
    request[InfoRequest::file] = handle;
    out.result = api.info(request);
    if (defaultIo) closeDefaultHandle(handle);

    if (out.result == 1) {
        out.format = quib::wordAsUint32(fileInfo[FileInfo::format]);
        out.width = quib::wordAsUint32(fileInfo[FileInfo::width]);
        out.height = quib::wordAsUint32(fileInfo[FileInfo::height]);
        out.bitsPerPixel = quib::wordAsUint32(fileInfo[FileInfo::bitsPerPixel]);
        out.imageSize = quib::wordAsUint32(fileInfo[FileInfo::imageSize]);
        out.order = quib::wordAsUint32(fileInfo[FileInfo::order]);
        const char* text = reinterpret_cast<const char*>(&fileInfo[FileInfo::compression]);
        out.compression.assign(text, strnlen(text, FileInfo::compressionBytes));
        if (fileInfo[FileInfo::hostZero] != 0 || fileInfo[FileInfo::hostOne] != 1) {
            out.faults.push_back("info: words 16 and 17 are not 0 and 1");
        }
    }
    // Words the filter must leave alone.
    for (std::size_t i = 0; i < FileInfo::words; ++i) {
        const bool written = i == FileInfo::format || i == FileInfo::width ||
                             i == FileInfo::height || i == FileInfo::bitsPerPixel ||
                             i == FileInfo::imageSize || i == FileInfo::order ||
                             i == FileInfo::hostZero || i == FileInfo::hostOne ||
                             (i >= FileInfo::compression &&
                              i * sizeof(HostWord) < FileInfo::compression * sizeof(HostWord) + 17);
        if ((out.result != 1 || !written) && fileInfo[i] != kFiller) {
            out.faults.push_back("info: word " + std::to_string(i) + " was written");
        }
    }
    for (std::string& f : files.faults) out.faults.push_back(std::move(f));
    return out;
}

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
    const std::uint32_t bytesPerLine = options.bytesPerLine.value_or(((width + 31) / 32) * 4);
    const std::uint32_t paletteSize = options.paletteSize.value_or(2);
    const std::uint32_t targetHeight = options.targetHeight.value_or(height);
    out.width = width;
    out.bytesPerLine = bytesPerLine;

    HostFiles files;
    HostWord block[HostIoBlock::words];
    fillHostIo(block, files);
    HostWord loadInfo[LoadInfo::words];
    for (HostWord& w : loadInfo) w = kFiller;
    loadInfo[LoadInfo::width] = width;
    loadInfo[LoadInfo::height] = height;
    loadInfo[LoadInfo::bytesPerLine] = bytesPerLine;
    loadInfo[LoadInfo::paletteSize] = paletteSize;
    HostWord target[TargetBitmap::words];
    for (HostWord& w : target) w = kFiller;
    target[TargetBitmap::height] = targetHeight;

    auto delivery = std::make_unique<Delivery>();
    delivery->targetBitmap = target;
    delivery->loadInfo = loadInfo;
    delivery->rowBytes = static_cast<std::size_t>(bytesPerLine) + 1;
    delivery->keepRows = options.keepRows;
    delivery->outcome = &out;

    HostWord request[LoadRequest::words];
    for (HostWord& w : request) w = kFiller;
    request[LoadRequest::fileName] = quib::pointerWord(path.c_str());
    request[LoadRequest::loadInfo] = quib::pointerWord(loadInfo);
    request[LoadRequest::rowCallback] = quib::pointerWord(&hostRow);
    request[LoadRequest::callbackData] = quib::pointerWord(delivery.get());
    request[LoadRequest::targetBitmap] = quib::pointerWord(target);
    request[LoadRequest::hostIo] = options.defaultIo ? 0 : quib::pointerWord(block);

    out.result = api.load(request);
    out.rowsSha256 = delivery->digest.hexDigest();

    const bool orderWritten = loadInfo[LoadInfo::order] != kFiller;
    const bool paletteWritten = loadInfo[LoadInfo::palette] != kFiller;
    if (orderWritten != paletteWritten) out.faults.push_back("load: order and palette differ");
    if (orderWritten) {
        out.loadInfoWritten = true;
        out.order = quib::wordAsUint32(loadInfo[LoadInfo::order]);
        const HostWord palette = loadInfo[LoadInfo::palette];
        if (palette != 0) {
            out.hasPalette = true;
            out.palette = readPalette(palette);
            freePalette(palette);
        }
    }
    for (std::size_t i = 0; i < LoadInfo::words; ++i) {
        const bool set = i == LoadInfo::width || i == LoadInfo::height ||
                         i == LoadInfo::bytesPerLine || i == LoadInfo::paletteSize ||
                         i == LoadInfo::palette || i == LoadInfo::order;
        if (!set && loadInfo[i] != kFiller) {
            out.faults.push_back("load: LoadInfo word " + std::to_string(i) + " was written");
        }
    }
    if (loadInfo[LoadInfo::width] != width || loadInfo[LoadInfo::height] != height ||
        loadInfo[LoadInfo::bytesPerLine] != bytesPerLine ||
        loadInfo[LoadInfo::paletteSize] != paletteSize) {
        out.faults.push_back("load: a LoadInfo word the host set was changed");
    }
    for (std::size_t i = 0; i < TargetBitmap::words; ++i) {
        if (i != TargetBitmap::height && target[i] != kFiller) {
            out.faults.push_back("load: TargetBitmap word " + std::to_string(i) + " was written");
        }
    }
    if (!options.defaultIo && files.opens != files.closes) {
        out.faults.push_back("load: " + std::to_string(files.opens) + " opens but " +
                             std::to_string(files.closes) + " closes");
    }
    for (std::string& f : files.faults) out.faults.push_back(std::move(f));
    return out;
}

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

bool writePbm(const std::string& path, const LoadOutcome& o) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) return false;
    const std::size_t rowBytes = static_cast<std::size_t>(o.bytesPerLine) + 1;
    const std::size_t pbmBytes = (static_cast<std::size_t>(o.width) + 7) / 8;
    std::fprintf(f, "P4\n%u %zu\n", o.width, o.deliveries.size());
    std::vector<std::uint8_t> line(pbmBytes);
    bool ok = true;
    for (std::size_t r = 0; r < o.deliveries.size() && rowBytes * (r + 1) <= o.rows.size(); ++r) {
        std::memcpy(line.data(), o.rows.data() + r * rowBytes, pbmBytes);
        if ((o.width & 7) != 0)
            line[pbmBytes - 1] &= static_cast<std::uint8_t>(0xFF00 >> (o.width & 7));
        ok = ok && std::fwrite(line.data(), 1, pbmBytes, f) == pbmBytes;
    }
    return std::fclose(f) == 0 && ok;
}

}  // namespace quibhost
