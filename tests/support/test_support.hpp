// Shared fixtures: an in-memory file served through a host I/O block or as a
// byte source, bit strings, and an allocation hook that fails a chosen
// allocation (allocation_failer.hpp).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "allocation_failer.hpp"
#include "decode/changing_elements.hpp"
#include "entropy/bit_reader.hpp"
#include "entropy/byte_source.hpp"
#include "entropy/code_tree.hpp"
#include "host/host_records.hpp"
#include "host/thread_context.hpp"

namespace quib::test {
using namespace quib::core;

using quib::core::HostWord;

// Bytes from a string of '0' and '1' (other characters ignored), most
// significant bit first, padded with 0 bits.
std::vector<std::uint8_t> bitsToBytes(const std::string& bits);

// A file in memory, opened by any name through its own host callbacks. Reads
// can be cut to at most maxRead bytes per call; counts opens, closes and reads.
struct MemoryFile {
    std::vector<std::uint8_t> data;
    std::size_t position = 0;
    std::int32_t maxRead = 0x7FFFFFFF;
    int opens = 0, closes = 0, reads = 0;
    int failOpen = 0;     // open gives -1
    int failReadAt = -1;  // the read with this 0-based number gives -1
    HostWord block[quib::core::HostIoBlock::kWords] = {};

    MemoryFile();
    MemoryFile(const MemoryFile&) = delete;
    MemoryFile& operator=(const MemoryFile&) = delete;
    explicit MemoryFile(std::vector<std::uint8_t> bytes);
    // Installs this file's callbacks into the calling thread's context.
    void install();
    HostWord* hostIo() { return block; }
    // The same reads (cut, failed and counted alike) as the codec's byte source.
    quib::core::ByteSource source() { return quib::core::ByteSource{&readSource, this}; }

  private:
    static std::int32_t readSource(void* user, std::uint8_t* dst, std::int32_t n);
};

// A BitReader over a MemoryFile's byte source, with a block of bufferSize bytes.
struct MemoryBitReader {
    MemoryFile file;
    std::vector<std::uint8_t> buffer;
    quib::core::BitReader reader{};
    MemoryBitReader(std::vector<std::uint8_t> bytes, std::int32_t bufferSize);
};

// The code of a symbol in a tree, as the walk reads it from the root.
template <int S>
std::string codeOf(const quib::core::CodeTree<S>& tree, int symbol) {
    std::string code;
    int k = tree.leafOf[symbol];
    if (k < 0) return "-";
    while (k != 0) {
        const int parent = tree.nodes[k].parent;
        code.insert(code.begin(), k == tree.nodes[parent].childOrSymbol ? '0' : '1');
        k = parent;
    }
    return code;
}

// The change lists that a row decode takes and writes: the reference row's
// from its pixels, and room for the decoded row's, each after its guard entry.
struct RowChangeLists {
    std::vector<std::uint32_t> reference;
    std::vector<std::uint32_t> coding;
    RowChangeLists(const std::uint8_t* referenceRow, std::uint32_t width)
        : reference(quib::core::changeListEntries(width)),
          coding(quib::core::changeListEntries(width)) {
        quib::core::listChanges(referenceRow, width, reference.data() + 1);
    }
    const std::uint32_t* referenceList() const { return reference.data() + 1; }
    std::uint32_t* codingList() { return coding.data() + 1; }
    // The decoded row's list up to its two ends, and the list of its pixels:
    // equal when the decoder wrote the list of the row it decoded.
    std::vector<std::uint32_t> written(std::uint32_t width) const {
        std::vector<std::uint32_t> list;
        for (std::size_t i = 1; i < coding.size(); ++i) {
            list.push_back(coding[i]);
            if (list.size() >= 2 && list[list.size() - 2] == width && coding[i] == width) break;
        }
        return list;
    }
    static std::vector<std::uint32_t> ofPixels(const std::uint8_t* row, std::uint32_t width) {
        std::vector<std::uint32_t> list(quib::core::changeListEntries(width));
        quib::core::listChanges(row, width, list.data());
        std::size_t n = 0;
        while (list[n] != width) ++n;
        list.resize(n + 2);
        return list;
    }
};

}  // namespace quib::test
