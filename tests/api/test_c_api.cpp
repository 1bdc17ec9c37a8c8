// The C API of quib/quib.h against its contract: the conformance vectors read
// every way a decoder can read them, the sticky end codes, bad arguments,
// limits, messages, out of memory, the encoder's outputs and options, and
// distinct handles on distinct threads. Expectations come from the vectors'
// JSON and PBM files and from hand-made byte strings. (Each allocation failing
// in turn: AllocationFailures, in host/test_driver.cpp; a header claiming
// 65535 x 65535 from a few bytes: LargestClaim, in robustness/test_limits.cpp.)
#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "allocation_failer.hpp"
#include "core/memory.hpp"
#include "data_dirs.hpp"
#include "files.hpp"
#include "images.hpp"
#include "new_watch.hpp"
#include "quib/quib.h"
#include "test_pbm.hpp"
#include "vector_index.hpp"

namespace fs = std::filesystem;
using nlohmann::json;
using quib::test::AllocationFailer;
using quib::test::NewWatch;
using quib::test::readAll;
using quib::test::vectorPath;
using Bytes = std::vector<std::uint8_t>;

namespace {

std::size_t strideOf(std::uint32_t width) {
    // Adding 7 before the division rounds up to whole bytes: a width of 8 gives 15 / 8 = 1, a
    // width of 9 gives 16 / 8 = 2 and a width of 0 gives 0. The sum is made in 32 bits, which is
    // ample for the format's widths up to 65535.
    return (width + 7) / 8;
}

// A header as the format lays it out: the magic, twelve bytes of 0, width and
// height (16 bits, little-endian), the version byte (1), the coding flags and
// the pair flag word (little-endian).
Bytes header(std::uint16_t width, std::uint16_t height, std::uint8_t version = 1,
             const char* magic = "QUIB") {
    Bytes h = quib::test::headerBytes(width, height);
    // Copies four characters and leaves out the string's terminating zero, so a magic passed in
    // needs at least four characters. This and byte 20 are the parts changed here; the sizes stay
    // as headerBytes laid them out.
    std::memcpy(h.data(), magic, 4);
    h[20] = version;
    return h;
}

// Lets a unique_ptr own the C handle, so that it is freed also when a failing ASSERT returns from
// the test early. Freeing is part of what some tests check, for example that a decoder's file is
// closed at the end of the scope.
struct DecoderFree {
    void operator()(quib_decoder* d) const { quib_decoder_free(d); }
};
using Decoder = std::unique_ptr<quib_decoder, DecoderFree>;
// The encoder's counterpart of DecoderFree. The path tests lean on it: an encoder that goes out of
// scope before its finish must leave the old file in place and no temporary next to it.
struct EncoderFree {
    void operator()(quib_encoder* e) const { quib_encoder_free(e); }
};
using Encoder = std::unique_ptr<quib_encoder, EncoderFree>;

// A reader that gives the data in pieces of 1 byte, then 7, then odd sizes,
// and fails every call once failAt bytes are given (never, by default).
struct PieceReader {
    // Borrowed, not owned: the file's bytes must outlive the reads. A reader made with empty
    // braces has a null pointer here until setSource fills it in.
    const Bytes* data;
    // The offset at which calls begin to fail. Bytes before it are still given, so a value of 300
    // means that exactly 300 bytes can arrive before the error. SIZE_MAX lies beyond the end of
    // the test files, where the reader reports the end of the data.
    std::size_t failAt = SIZE_MAX;
    std::size_t position = 0;
    std::size_t calls = 0;

    // Static, with the object passed through user, because the C API takes a plain function
    // pointer. It returns 0 for success and 1 for failure; success with a count of 0 is how the
    // end of the data is told.
    static int read(void* user, void* dst, std::size_t n, std::size_t* got) {
        static constexpr std::size_t kPieces[] = {1, 7, 3, 13, 5, 1, 29, 9, 11};
        auto* r = static_cast<PieceReader*>(user);
        if (r->position >= r->failAt) return 1;
        // The first nine calls walk the table, then the index cycles over entries 2 to 8: call 9
        // gives 2 + 7 % 7 = 2, a piece of 3, call 15 gives 2 + 13 % 7 = 8, a piece of 11, and call
        // 16 is back at 2. The first four pieces, 1 + 7 + 3 + 13, add up to the 24 bytes of a
        // header, so a decoder has to put its header together from several reads.
        const std::size_t piece = kPieces[r->calls < 9 ? r->calls : 2 + (r->calls - 2) % 7];
        ++r->calls;
        std::size_t take = std::min({piece, n, r->data->size() - r->position});
        // The check above has made sure that position is below failAt, so the subtraction cannot
        // wrap. Cutting the piece here keeps position from passing failAt and makes the next call
        // the one that fails.
        take = std::min(take, r->failAt - r->position);
        // An empty file's vector may have a null data pointer, and memcpy must not be given one
        // even for a count of 0.
        if (take != 0) std::memcpy(dst, r->data->data() + r->position, take);
        r->position += take;
        *got = take;
        return 0;
    }
};

// ---- The vectors ------------------------------------------------------------

struct VectorCase {
    // One vector as these tests use it: the bytes and path to feed a decoder, and what must come
    // out. Tests keep references to these objects, which live in the static list of vectorCases
    // until the program ends.
    std::string name;
    std::string path;
    Bytes file;
    std::uint32_t width;     // the header's
    std::uint32_t height;    // the header's
    int end;                 // QUIB_DONE or the error the decode ends with
    std::uint32_t rows;      // rows before the end
    Bytes image;             // those rows, strideOf(width) bytes each, bits past the width 0
    // Stays -1 when the vector gives no palette of two entries or when an entry is a colour rather
    // than a grey; the output mode test then leaves the vector out.
    int grey[2] = {-1, -1};  // the host palette's grey of values 0 and 1; -1 without one
};

// The code a vector's decode ends with: files the format does not recognise
// are refused; the rest end as the JSON's result and covers say.
int expectedEnd(const json& v, const Bytes& file) {
    // Reads up to byte 20, so the caller must have dropped shorter files first. This check comes
    // before the expected result because a refused header overrides whatever a host that takes its
    // sizes elsewhere would make of the data.
    if (std::memcmp(file.data(), "QUIB", 4) != 0 || file[20] != 1) return QUIB_ENOTQUIB;
    if (v["expect"]["result"] == 1) return QUIB_DONE;
    const auto& covers = v["covers"];
    const auto has = [&](const char* tag) {
        return std::find(covers.begin(), covers.end(), tag) != covers.end();
    };
    // The tags are tried in this order and the first match decides, so a vector that is tagged
    // both truncated and corrupt counts as truncated.
    if (has("truncated")) return QUIB_ETRUNCATED;
    if (has("corrupt-tree")) return QUIB_ECORRUPT;
    if (has("stop-mode")) return QUIB_ESTOP;
    // A result other than success without one of the three tags is an error in the vector's
    // description. It is reported here, and QUIB_OK, which means a row was given and not that the
    // decode ended, is returned so that the caller can go on.
    ADD_FAILURE() << v["name"] << ": no expected end";
    return QUIB_OK;
}

// Every vector whose header gives the sizes the host loads it with. Left out:
// files shorter than a header (the message tests have them) and the vectors
// whose host words are refused (result -13), which expect no rows of the file.
const std::vector<VectorCase>& vectorCases() {
    // Built once, on the first call, and const from then on, so the references handed out stay
    // valid and several threads may read them. A failure found while building is reported in
    // whichever test called first.
    static const std::vector<VectorCase> cases = [] {
        std::vector<VectorCase> all;
        for (const quib::test::Vector& vector : quib::test::vectors()) {
            const json& v = vector.doc;
            VectorCase c;
            c.name = vector.name;
            c.path = vector.path();
            c.file = readAll(c.path);
            // Must stay ahead of the reads below: the sizes are in bytes 16 to 19 and expectedEnd
            // looks at byte 20, which a shorter file does not have.
            if (c.file.size() < 24 || v["expect"]["result"] == -13) continue;
            // Low byte first: a width of 400 is stored as 0x90, 0x01 and comes back as 0x90 | 0x01
            // << 8 = 144 + 256 = 400.
            c.width = c.file[16] | c.file[17] << 8;
            c.height = c.file[18] | c.file[19] << 8;
            if (v["load"]["width"] != c.width || v["load"]["height"] != c.height) continue;
            c.end = expectedEnd(v, c.file);
            // The host's deliveries are the rows it received, which for a damaged file is fewer
            // than the height. A refused header gives no rows, whatever the deliveries say.
            c.rows = c.end == QUIB_ENOTQUIB
                         ? 0
                         : static_cast<std::uint32_t>(v["expect"]["deliveries"].size());
            if (c.rows != 0) {
                quib::Bitmap pbm;
                // The image must hold exactly the delivered rows, not the header's height, since
                // the tests compare it byte by byte with what a decoder gave. A vector that does
                // not fit is reported and left out; the failure stands even though the loop goes
                // on.
                if (!quib::test::readPbm(vectorPath(v["expect"]["image"]), pbm) ||
                    pbm.width != c.width || pbm.height != c.rows) {
                    ADD_FAILURE() << c.name << ": its image does not match its deliveries";
                    continue;
                }
                c.image = pbm.bits;
            }
            const json& palette = v["expect"]["palette"];
            if (palette.is_array() && palette.size() == 2) {
                for (int value = 0; value < 2; ++value) {
                    const json& quad = palette[static_cast<std::size_t>(value)];
                    // Taken as a grey only when the entry's three colour parts are equal, as one
                    // number has to stand for the entry.
                    if (quad[0] == quad[1] && quad[1] == quad[2]) c.grey[value] = quad[0];
                }
            }
            all.push_back(std::move(c));
        }
        return all;
    }();
    return cases;
}

const VectorCase& vectorCase(const std::string& name) {
    for (const VectorCase& c : vectorCases()) {
        if (c.name == name) return c;
    }
    // ADD_FAILURE does not leave the function, so there has to be something to return. The static
    // empty case gives a valid reference with sizes of 0 and no bytes, and the test that asked is
    // already marked as failed.
    static const VectorCase none{};
    ADD_FAILURE() << "no vector " << name;
    return none;
}

// The three ways to give a decoder its file and the two ways to take the rows out. The tests
// combine them freely, so decode and setSource are the two places to extend when a way is added.
enum class Source { memory, path, reader };
enum class Method { rows, image };

// The result in one form for both methods: end is QUIB_DONE for a complete image, also where the
// API itself answers QUIB_OK, and image holds only the rows that came before the end.
struct Decoded {
    int end = QUIB_OK;
    std::uint32_t rows = 0;
    Bytes image;
    std::string message;
};

// The reader is the caller's object, because the decoder calls it later, when the header and rows
// are asked for; a reader local to this function would be gone by then. For the other two sources
// it is left untouched.
int setSource(quib_decoder* d, const Bytes& file, const std::string& path, Source source,
              PieceReader& reader) {
    switch (source) {
        case Source::memory:
            return quib_decoder_set_memory(d, file.data(), file.size());
        case Source::path:
            return quib_decoder_set_path(d, path.c_str());
        case Source::reader:
            reader.data = &file;
            return quib_decoder_set_reader(d, &PieceReader::read, &reader);
    }
    return QUIB_EINVAL;
}

// Rows one by one until the end, or the whole image at once (the rows past the
// end checked to be left as they were): the end code (QUIB_DONE for a whole
// image), the rows and the message.
Decoded decode(const Bytes& file, const std::string& path, std::uint32_t width,
               std::uint32_t height, Source source, Method method) {
    Decoded out;
    Decoder d(quib_decoder_new());
    PieceReader reader{};
    out.end = setSource(d.get(), file, path, source, reader);
    // A path that cannot be opened fails here already, before any row is asked for. The decoded
    // result then has no rows and carries the decoder's message.
    if (out.end != QUIB_OK) {
        out.message = quib_decoder_message(d.get());
        return out;
    }
    const std::size_t stride = strideOf(width);
    if (method == Method::rows) {
        // The extra byte keeps data() non-null for a width of 0, where stride is 0: a null row is
        // a bad argument and would hide the code under test.
        Bytes row(stride + 1);
        // One call more than there are rows: an image of 11 rows needs 11 calls for the rows and a
        // twelfth to be told QUIB_DONE. The bound also ends the loop for a decoder that goes on
        // giving rows; end is then still QUIB_OK and fails the caller's comparison.
        for (std::uint32_t calls = 0; calls <= height; ++calls) {
            // Refilled before each call, so a byte that the decoder leaves unwritten shows up as
            // 0xA5 instead of passing as the same byte of the row before.
            std::fill(row.begin(), row.end(), 0xA5);
            out.end = quib_decoder_row(d.get(), row.data(), stride);
            if (out.end != QUIB_OK) break;
            out.image.insert(out.image.end(), row.begin(), row.begin() + stride);
            ++out.rows;
        }
    } else {
        // The decoder is told one byte less than there is. That last byte is a guard that is
        // checked together with the rows past the end, and it also keeps the pointer valid for an
        // image of no bytes.
        Bytes all(stride * height + 1, 0xA5);
        const int code = quib_decoder_image(d.get(), all.data(), all.size() - 1);
        // The whole-image call reports a complete image as QUIB_OK where the row call would end
        // with QUIB_DONE. Mapping it lets both methods be held to the same expected end.
        out.end = code == QUIB_OK ? QUIB_DONE : code;
        out.rows = quib_decoder_rows(d.get());
        // Where the decoded rows stop: with 14 rows of 40 given and a stride of 5, this is byte
        // 70. From there to the guard byte the buffer must still be the 0xA5 it was filled with.
        const auto written = all.begin() + static_cast<std::ptrdiff_t>(out.rows * stride);
        out.image.assign(all.begin(), written);
        EXPECT_TRUE(std::all_of(written, all.end(), [](std::uint8_t b) { return b == 0xA5; }))
            << "rows past the end were written";
    }
    // For the row method this holds the decoder's own count against the calls that returned
    // QUIB_OK; the call that reports the end must not be counted as a row.
    EXPECT_EQ(quib_decoder_rows(d.get()), out.rows);
    out.message = quib_decoder_message(d.get());
    return out;
}

// Starts with a space because the message puts the cause in front of it. The row number is the
// count of rows given, so an error before the first row reads "after row 0".
std::string rowsText(std::uint32_t rows, std::uint32_t height) {
    return " after row " + std::to_string(rows) + " of " + std::to_string(height);
}

TEST(CApiVectors, EverySourceAndMethodGivesTheVectorsRowsAndEnd) {
    const std::vector<VectorCase>& cases = vectorCases();
    ASSERT_FALSE(cases.empty()) << "no vectors in " << quib::test::vectorsDir();
    std::set<int> ends;
    for (const VectorCase& c : cases) ends.insert(c.end);
    // Makes sure that the vectors still cover the five ways a decode of them can end. Without it,
    // a directory that had lost, say, its stop-code vectors would let the loops below pass while
    // testing less.
    EXPECT_EQ(ends, (std::set<int>{QUIB_DONE, QUIB_ENOTQUIB, QUIB_ETRUNCATED, QUIB_ECORRUPT,
                                   QUIB_ESTOP}));
    const struct {
        Source source;
        Method method;
        const char* name;
    } ways[] = {
        {Source::memory, Method::rows, "memory, rows"},
        {Source::memory, Method::image, "memory, image"},
        {Source::path, Method::rows, "path, rows"},
        {Source::path, Method::image, "path, image"},
        {Source::reader, Method::rows, "reader, rows"},
        {Source::reader, Method::image, "reader, image"},
    };
    for (const VectorCase& c : cases) {
        for (const auto& way : ways) {
            SCOPED_TRACE(c.name + " through " + way.name);
            const Decoded got = decode(c.file, c.path, c.width, c.height, way.source, way.method);
            EXPECT_EQ(got.end, c.end) << got.message;
            // An ASSERT, so a wrong number of rows stops the test here with the decoder's message.
            ASSERT_EQ(got.rows, c.rows) << got.message;
            EXPECT_TRUE(got.image == c.image) << "rows differ from " << c.name << ".pbm";
            if (c.end == QUIB_DONE) {
                EXPECT_EQ(got.message, "");
            } else if (c.end != QUIB_ENOTQUIB) {
                // A complete decode has an empty message, and a refused header has no row to name.
                // The other ends must say how far the decode came.
                EXPECT_NE(got.message.find(rowsText(c.rows, c.height)), std::string::npos)
                    << got.message;
            }
            if (way.source == Source::path && c.end != QUIB_DONE) {
                // A search backwards that starts at position 0 can only match at the very start,
                // so this tests for a prefix: the path comes first in the message, not just
                // somewhere in it.
                EXPECT_EQ(got.message.rfind(c.path + ": ", 0), 0u) << got.message;
            }
        }
    }
}

// Decodes through quib_decoder_row up to the end; the end code.
int decodeToEnd(quib_decoder* d, std::size_t stride) {
    // At least one byte, so that data() is not null for a stride of 0. The rows overwrite each
    // other, because callers want the end code alone. The loop has no bound of its own and relies
    // on the decoder to end.
    Bytes row(std::max<std::size_t>(stride, 1));
    for (;;) {
        const int code = quib_decoder_row(d, row.data(), stride);
        if (code != QUIB_OK) return code;
    }
}

// Reaches each kind of end, once by rows and once by the whole image, then asks again through both
// calls. The code, the row count and the message have to stay what they were at the first end.
TEST(CApiDecoder, EndCodesStick) {
    for (const char* name : {"img-width-9", "d1-truncated-later-block", "d2-dup-pair",
                             "stop-in-second-row", "wrong-magic", "file-24-bytes-height-2"}) {
        const VectorCase& c = vectorCase(name);
        for (const Method first : {Method::rows, Method::image}) {
            SCOPED_TRACE(std::string(name) + (first == Method::rows ? " by rows" : " by image"));
            Decoder d(quib_decoder_new());
            ASSERT_EQ(quib_decoder_set_memory(d.get(), c.file.data(), c.file.size()), QUIB_OK);
            const std::size_t stride = strideOf(c.width);
            // One byte more than the image needs: the decoder takes a buffer that is too large,
            // and the pointer is not null if the sizes are 0.
            Bytes image(stride * c.height + 1);
            int end = 0;
            if (first == Method::rows) {
                end = decodeToEnd(d.get(), stride);
            } else {
                end = quib_decoder_image(d.get(), image.data(), image.size());
                if (end == QUIB_OK) end = QUIB_DONE;
            }
            ASSERT_EQ(end, c.end);
            const std::string message = quib_decoder_message(d.get());
            for (int again = 0; again < 2; ++again) {
                Bytes row(stride + 1);
                EXPECT_EQ(quib_decoder_row(d.get(), row.data(), row.size()), end);
                // A finished image is asked for again without harm: the image call answers
                // QUIB_OK, as nothing is left to write, while the row call goes on answering
                // QUIB_DONE. An error comes back as the same error from both.
                EXPECT_EQ(quib_decoder_image(d.get(), image.data(), image.size()),
                          end == QUIB_DONE ? QUIB_OK : end);
            }
            EXPECT_EQ(quib_decoder_rows(d.get()), c.rows);
            EXPECT_EQ(quib_decoder_message(d.get()), message);
            quib_info info{};
            // Damage in the data leaves the header readable, so the info can still be had after a
            // truncated or corrupt decode. Of the ends tried here, only the refused header takes
            // it away.
            EXPECT_EQ(quib_decoder_info(d.get(), &info), end == QUIB_ENOTQUIB ? end : QUIB_OK);
        }
    }
}

TEST(CApiDecoder, BadArgumentsChangeNothing) {
    const VectorCase& c = vectorCase("img-width-9");  // 9 x 11: 2 bytes a row
    ASSERT_EQ(c.width, 9u);
    const std::size_t stride = 2;
    Decoder d(quib_decoder_new());
    // The image starts as 0xA5 so that the later whole-image call can be seen to leave the rows
    // alone that were taken one by one.
    Bytes row(stride), image(stride * c.height, 0xA5);
    quib_info info{};
    // No source yet: refused, and the source can still be set.
    EXPECT_EQ(quib_decoder_row(d.get(), row.data(), stride), QUIB_EINVAL);
    EXPECT_EQ(quib_decoder_image(d.get(), image.data(), image.size()), QUIB_EINVAL);
    EXPECT_EQ(quib_decoder_info(d.get(), &info), QUIB_EINVAL);
    EXPECT_EQ(quib_decoder_set_reader(d.get(), nullptr, nullptr), QUIB_EINVAL);
    EXPECT_EQ(quib_decoder_set_path(d.get(), nullptr), QUIB_EINVAL);
    EXPECT_EQ(quib_decoder_set_memory(d.get(), nullptr, 5), QUIB_EINVAL);
    ASSERT_EQ(quib_decoder_set_memory(d.get(), c.file.data(), c.file.size()), QUIB_OK);
    // One source for a decoder: a second one is refused, whether it is the same again or of
    // another kind, and the first one stays in use for the rows below.
    EXPECT_EQ(quib_decoder_set_memory(d.get(), c.file.data(), c.file.size()), QUIB_EINVAL);
    EXPECT_EQ(quib_decoder_set_path(d.get(), c.path.c_str()), QUIB_EINVAL);

    // Calls that must have no effect, repeated before each of the first three rows. The image call
    // needs room for all 11 rows, 22 bytes, even when some were already given: 21 bytes are
    // refused after two rows just as at the start. The message stays empty, since a bad argument
    // is no end of the decode.
    const auto badCalls = [&] {
        EXPECT_EQ(quib_decoder_row(d.get(), nullptr, stride), QUIB_EINVAL);
        EXPECT_EQ(quib_decoder_row(d.get(), row.data(), stride - 1), QUIB_EINVAL);
        EXPECT_EQ(quib_decoder_image(d.get(), image.data(), image.size() - 1), QUIB_EINVAL);
        EXPECT_EQ(quib_decoder_image(d.get(), nullptr, image.size()), QUIB_EINVAL);
        EXPECT_EQ(quib_decoder_info(d.get(), nullptr), QUIB_EINVAL);
        EXPECT_STREQ(quib_decoder_message(d.get()), "");
    };
    for (std::uint32_t y = 0; y < 3; ++y) {
        badCalls();
        EXPECT_EQ(quib_decoder_rows(d.get()), y);
        ASSERT_EQ(quib_decoder_row(d.get(), row.data(), stride), QUIB_OK);
        // The row that comes is the next one in order, so the refused calls just before it
        // consumed nothing.
        EXPECT_TRUE(std::equal(row.begin(), row.end(), c.image.begin() + y * stride))
            << "row " << y;
    }
    EXPECT_EQ(quib_decoder_set_limits(d.get(), 1, 1, 1), QUIB_EINVAL);  // after the header
    // The rest at their places; the rows already given are left as they were.
    ASSERT_EQ(quib_decoder_image(d.get(), image.data(), image.size()), QUIB_OK);
    EXPECT_TRUE(std::all_of(image.begin(), image.begin() + 3 * stride,
                            [](std::uint8_t b) { return b == 0xA5; }));
    // With three rows of 2 bytes taken one by one, bytes 0 to 5 stay 0xA5 and rows 3 to 10 land at
    // bytes 6 to 21. A row's place in the buffer depends on its number, not on how many rows this
    // call writes.
    EXPECT_TRUE(std::equal(image.begin() + 3 * stride, image.end(), c.image.begin() + 3 * stride));
    EXPECT_EQ(quib_decoder_rows(d.get()), c.height);

    // A null handle.
    EXPECT_EQ(quib_decoder_row(nullptr, row.data(), stride), QUIB_EINVAL);
    EXPECT_EQ(quib_decoder_image(nullptr, image.data(), image.size()), QUIB_EINVAL);
    EXPECT_EQ(quib_decoder_info(nullptr, &info), QUIB_EINVAL);
    EXPECT_EQ(quib_decoder_set_memory(nullptr, c.file.data(), c.file.size()), QUIB_EINVAL);
    EXPECT_EQ(quib_decoder_set_limits(nullptr, 0, 0, 0), QUIB_EINVAL);
    EXPECT_EQ(quib_decoder_rows(nullptr), 0u);
    EXPECT_STREQ(quib_decoder_message(nullptr), "");
    quib_decoder_free(nullptr);
}

// ---- Limits and sizes -------------------------------------------------------

struct LimitsCase {
    // In each of the three limits 0 stands for no limit; the code is what reading the header must
    // give under them.
    std::uint32_t maxWidth, maxHeight;
    std::uint64_t maxPixels;
    int code;
};

// Checks one set of limits on a fresh decoder. An empty path means the file is read from memory,
// otherwise the path is opened; the file's bytes are needed in both cases, as the expected sizes
// are taken from them.
void expectLimits(const Bytes& file, const std::string& path, const LimitsCase& l) {
    SCOPED_TRACE(testing::Message()
                 << "limits " << l.maxWidth << ", " << l.maxHeight << ", " << l.maxPixels);
    Decoder d(quib_decoder_new());
    ASSERT_EQ(path.empty() ? quib_decoder_set_memory(d.get(), file.data(), file.size())
                           : quib_decoder_set_path(d.get(), path.c_str()),
              QUIB_OK);
    // Has to come before the first call that reads the header, which is the info call below; after
    // it, limits are refused.
    ASSERT_EQ(quib_decoder_set_limits(d.get(), l.maxWidth, l.maxHeight, l.maxPixels), QUIB_OK);
    quib_info info{};
    EXPECT_EQ(quib_decoder_info(d.get(), &info), l.code);
    // Over the limits or not, the info is the header's.
    EXPECT_EQ(info.width, std::uint32_t{file[16]} | std::uint32_t{file[17]} << 8);
    EXPECT_EQ(info.height, std::uint32_t{file[18]} | std::uint32_t{file[19]} << 8);
    const std::string message = quib_decoder_message(d.get());
    if (l.code == QUIB_ELIMITS) {
        quib_info again{};
        // The refusal sticks, and the info is filled in again along with the error, so a host can
        // still say how large the refused image is.
        EXPECT_EQ(quib_decoder_info(d.get(), &again), QUIB_ELIMITS);
        EXPECT_EQ(again.width, info.width);
        // The header was read: the limits are not lifted afterwards.
        EXPECT_EQ(quib_decoder_set_limits(d.get(), 0, 0, 0), QUIB_EINVAL);
        EXPECT_NE(message, "");
        EXPECT_EQ(message.find('\n'), std::string::npos) << message;
        if (!path.empty()) {
            EXPECT_EQ(message.rfind(path + ": ", 0), 0u) << message;
        }
        // 8192 bytes hold a packed row of the widest image, (65535 + 7) / 8, so the refusal below
        // comes from the limits and not from a buffer that is too small.
        Bytes row(8192);
        EXPECT_EQ(quib_decoder_row(d.get(), row.data(), row.size()), QUIB_ELIMITS);
        EXPECT_EQ(quib_decoder_rows(d.get()), 0u);
    } else {
        EXPECT_EQ(message, "");
    }
}

TEST(CApiDecoder, LimitsRefuseLargerImagesAndZeroMeansNone) {
    const VectorCase& page = vectorCase("img-text-page");  // 400 x 300, 120000 pixels
    ASSERT_EQ(page.width * page.height, 120000u);
    // Limits equal to the image's sizes admit it and a limit one below refuses it: 399 for the
    // width, 299 for the height, 119999 for the pixels. The pixel limit works on its own, also
    // when both sides are within theirs.
    const LimitsCase pageCases[] = {
        {0, 0, 0, QUIB_OK},
        {400, 300, 120000, QUIB_OK},
        {401, 301, 120001, QUIB_OK},
        {399, 0, 0, QUIB_ELIMITS},
        {0, 299, 0, QUIB_ELIMITS},
        {0, 0, 119999, QUIB_ELIMITS},
        {400, 300, 119999, QUIB_ELIMITS},
        {1, 0, 0, QUIB_ELIMITS},
        // Each side against its own limit: a wide width limit does not admit a
        // height over the height limit, nor the other way round.
        {400, 299, 0, QUIB_ELIMITS},
        {399, 400, 0, QUIB_ELIMITS},
    };
    for (const LimitsCase& l : pageCases) {
        expectLimits(page.file, "", l);
        expectLimits(page.file, page.path, l);
    }
    // The largest header: admitted by default, also past 32 bits of pixel limit.
    const Bytes largest = header(65535, 65535);
    // The ull suffix matters: as plain int the product, 4294836225, would overflow.
    const std::uint64_t pixels = 65535ull * 65535;
    // Limits of 2^32 and above test that the pixel limit is kept in 64 bits: (1 << 32) | 5 cut to
    // 32 bits would be 5 and refuse the image. The limit one below the product, 4294836224, must
    // refuse it.
    const LimitsCase largestCases[] = {
        {0, 0, 0, QUIB_OK},
        {65535, 65535, pixels, QUIB_OK},
        {0, 0, 1ull << 32, QUIB_OK},
        {0, 0, (1ull << 32) | 5, QUIB_OK},
        {0, 0, pixels - 1, QUIB_ELIMITS},
        {65534, 0, 0, QUIB_ELIMITS},
        {0, 65534, 0, QUIB_ELIMITS},
    };
    for (const LimitsCase& l : largestCases) expectLimits(largest, "", l);
    // The same header without a call to set limits at all. The file is a bare header, so this asks
    // for the info and no rows.
    Decoder d(quib_decoder_new());
    ASSERT_EQ(quib_decoder_set_memory(d.get(), largest.data(), largest.size()), QUIB_OK);
    quib_info info{};
    ASSERT_EQ(quib_decoder_info(d.get(), &info), QUIB_OK);
    EXPECT_EQ(info.width, 65535u);
    EXPECT_EQ(info.height, 65535u);
}

// ---- Messages and failures of the source ------------------------------------

TEST(CApiDecoder, FilesOfOtherFormatsAreRefusedWithTheirCause) {
    Bytes wrongMagic = header(20, 4, 1, "QUIX"), lowerMagic = header(20, 4, 1, "quib");
    Bytes version2 = header(20, 4, 2), version0 = header(20, 4, 0);
    // Pads the headers to 57 bytes, well over the 24 of a header, so that the refusal is for the
    // magic or the version byte and not for the length.
    for (Bytes* b : {&wrongMagic, &lowerMagic, &version2, &version0}) b->resize(57, 0x42);
    const struct {
        const char* name;
        Bytes file;
        const char* message;
    } cases[] = {
        {"empty", {}, "not a QUIB file (0 bytes, shorter than its header)"},
        {"3 bytes", {'Q', 'U', 'I'}, "not a QUIB file (3 bytes, shorter than its header)"},
        {"short-file-23", readAll(vectorPath("short-file-23.quib")),
         "not a QUIB file (23 bytes, shorter than its header)"},
        {"magic QUIX", wrongMagic, "not a QUIB file"},
        {"magic quib", lowerMagic, "not a QUIB file"},
        {"byte 20 is 2", version2, "not a QUIB file"},
        {"byte 20 is 0", version0, "not a QUIB file"},
    };
    for (const auto& c : cases) {
        for (const Source source : {Source::memory, Source::reader}) {
            SCOPED_TRACE(std::string(c.name) + (source == Source::memory ? " in memory" : " read"));
            Decoder d(quib_decoder_new());
            PieceReader reader{};
            // Setting the source succeeds even for an empty file: the content is judged when the
            // header is first needed. An empty vector may pass a null pointer here, which is
            // accepted with a size of 0, while null with a size of 5 is a bad argument.
            ASSERT_EQ(setSource(d.get(), c.file, "", source, reader), QUIB_OK);
            quib_info info{};
            EXPECT_EQ(quib_decoder_info(d.get(), &info), QUIB_ENOTQUIB);
            EXPECT_STREQ(quib_decoder_message(d.get()), c.message);
            Bytes row(8);
            EXPECT_EQ(quib_decoder_row(d.get(), row.data(), row.size()), QUIB_ENOTQUIB);
        }
    }
    const std::string path = vectorPath("short-file-23.quib");
    // The bytes are left empty because a path source does not use them, and the sizes 20 and 4
    // just give the buffers a size; the file is too short to have any of its own.
    const Decoded got = decode({}, path, 20, 4, Source::path, Method::rows);
    EXPECT_EQ(got.end, QUIB_ENOTQUIB);
    EXPECT_EQ(got.message, path + ": not a QUIB file (23 bytes, shorter than its header)");
}

TEST(CApiDecoder, MessagesNameTheFileAndWhereTheDecodeEnded) {
    const VectorCase& truncated = vectorCase("d1-truncated-later-block");
    const struct {
        const VectorCase& c;
        const char* text;
    } cases[] = {
        {truncated, "truncated after row 14 of 40"},
        {vectorCase("d2-dup-pair"), "corrupt data after row 5 of 30"},
        {vectorCase("stop-in-second-row"), "stop code after row 19 of 30"},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.c.name);
        // From memory there is no name to give, so the message must equal the text exactly. The
        // second decode takes the other method, the whole image, through a path and must differ by
        // the prefix alone.
        EXPECT_EQ(decode(k.c.file, "", k.c.width, k.c.height, Source::memory, Method::rows).message,
                  k.text);
        EXPECT_EQ(decode({}, k.c.path, k.c.width, k.c.height, Source::path, Method::image).message,
                  k.c.path + ": " + k.text);
    }
}

TEST(CApiDecoder, APathThatCannotBeReadIsAnIoErrorNamingIt) {
    const fs::path dir =
        fs::temp_directory_path() / ("quib-c-api-io-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    const std::string missing = (dir / "missing.quib").string();
    Decoder d(quib_decoder_new());
    // A decoder opens its file when the path is set, so a missing file is reported by this call.
    // The error then stays: the row and info calls below give the same code without a new attempt
    // being needed.
    EXPECT_EQ(quib_decoder_set_path(d.get(), missing.c_str()), QUIB_EIO);
    EXPECT_EQ(std::string(quib_decoder_message(d.get())),
              missing + ": cannot open: No such file or directory");
    Bytes row(8);
    quib_info info{};
    EXPECT_EQ(quib_decoder_row(d.get(), row.data(), row.size()), QUIB_EIO);
    EXPECT_EQ(quib_decoder_info(d.get(), &info), QUIB_EIO);

    // A directory opens, and its first read fails.
    const Decoded got = decode({}, dir.string(), 8, 1, Source::path, Method::rows);
    EXPECT_EQ(got.end, QUIB_EIO);
    EXPECT_EQ(got.message, dir.string() + ": cannot read: Is a directory");
    fs::remove_all(dir);
}

std::size_t openDescriptors() {
    // Linux lists the process's open descriptors in this directory. The iterator's own descriptor
    // is in the list too, but it is there in every count and drops out when two counts are
    // compared.
    return static_cast<std::size_t>(std::distance(fs::directory_iterator("/proc/self/fd"), {}));
}

TEST(CApiDecoder, FreeClosesTheFileItOpened) {
    const VectorCase& c = vectorCase("d1-truncated-later-block");
    const std::size_t stride = strideOf(c.width);
    // Freed after the source is set, after a row, and after the decode ended.
    for (const int rows : {0, 1, -1}) {
        SCOPED_TRACE(testing::Message() << "rows " << rows);
        const std::size_t before = openDescriptors();
        {
            // The inner scope ends the decoder's life before the descriptors are counted again, so
            // the count tests the free and not just the end of the decode.
            Decoder d(quib_decoder_new());
            ASSERT_EQ(quib_decoder_set_path(d.get(), c.path.c_str()), QUIB_OK);
            Bytes row(stride);
            if (rows == 1) {
                ASSERT_EQ(quib_decoder_row(d.get(), row.data(), stride), QUIB_OK);
            } else if (rows == -1) {
                EXPECT_EQ(decodeToEnd(d.get(), stride), QUIB_ETRUNCATED);
            }
        }
        EXPECT_EQ(openDescriptors(), before);
    }
}

TEST(CApiDecoder, AFailingReaderIsAnIoError) {
    const VectorCase& c = vectorCase("img-text-page");
    const std::size_t stride = strideOf(c.width);
    // The first three offsets fall inside the 24 bytes of the header, 24 is the first byte of the
    // data, and the last one lets everything but the final byte through.
    for (const std::size_t failAt : {std::size_t{0}, std::size_t{3}, std::size_t{23},
                                     std::size_t{24}, std::size_t{300}, c.file.size() - 1}) {
        SCOPED_TRACE(testing::Message() << "failing from byte " << failAt);
        Decoder d(quib_decoder_new());
        PieceReader reader{&c.file, failAt};
        ASSERT_EQ(quib_decoder_set_reader(d.get(), &PieceReader::read, &reader), QUIB_OK);
        Bytes row(stride);
        std::uint32_t rows = 0;
        int end;
        while ((end = quib_decoder_row(d.get(), row.data(), stride)) == QUIB_OK) {
            // Stops before the comparison below could run past the end of the expected image if
            // the decoder gave too many rows.
            ASSERT_LT(rows, c.height);
            // Rows given before the failure must be right: an input error may cut the image short
            // but not spoil what was already handed out.
            EXPECT_TRUE(std::equal(row.begin(), row.end(), c.image.begin() + rows * stride));
            ++rows;
        }
        EXPECT_EQ(end, QUIB_EIO);
        const std::string message = quib_decoder_message(d.get());
        // Below 24 bytes there is no header, so there is no height to put in the message. From 24
        // on it names the row: failing right at byte 24 gives "read error after row 0 of 300". The
        // callback returns no cause of its own, so the text is that of a general I/O error.
        if (failAt < 24) {
            EXPECT_EQ(message, "cannot read: Input/output error");
        } else {
            EXPECT_EQ(message, "read error" + rowsText(rows, c.height) + ": Input/output error");
        }
    }
}

// A reader that reports more bytes than asked for, from its call at overrunAt:
// what it wrote went past the buffer, so nothing it gave is trusted.
struct OverrunReader {
    const Bytes* data;
    // Counts calls, not bytes. From this call on, each read reports a false count.
    std::size_t overrunAt;
    std::size_t calls = 0;
    std::size_t position = 0;
    static int read(void* user, void* dst, std::size_t n, std::size_t* got) {
        auto* r = static_cast<OverrunReader*>(user);
        const std::size_t take = std::min({n, std::size_t{16}, r->data->size() - r->position});
        std::memcpy(dst, r->data->data() + r->position, take);
        r->position += take;
        *got = r->calls++ >= r->overrunAt ? n + 1 : take;
        return 0;
    }
};

TEST(CApiDecoder, AReaderReportingMoreThanAskedIsAnIoError) {
    const VectorCase& c = vectorCase("img-text-page");
    for (const std::size_t overrunAt : {std::size_t{0}, std::size_t{1}, std::size_t{40}}) {
        SCOPED_TRACE(testing::Message() << "overrun from call " << overrunAt);
        Decoder d(quib_decoder_new());
        OverrunReader reader{&c.file, overrunAt};
        ASSERT_EQ(quib_decoder_set_reader(d.get(), &OverrunReader::read, &reader), QUIB_OK);
        const int end = decodeToEnd(d.get(), strideOf(c.width));
        EXPECT_EQ(end, QUIB_EIO);
        const std::string message = quib_decoder_message(d.get());
        EXPECT_NE(message.find("more bytes than it was asked for"), std::string::npos) << message;
        quib_info info{};
        // At most 16 bytes come per call, so the 24 bytes of the header take calls 0 and 1. An
        // overrun in either means there is no header to describe; one at call 40 comes during the
        // data, and the info is still given.
        EXPECT_EQ(quib_decoder_info(d.get(), &info), overrunAt < 2 ? QUIB_EIO : QUIB_OK);
    }
}

// A file that ends within its header cannot be told from another format's
// short file: not a QUIB file. One that ends after its header is truncated.
TEST(CApiDecoder, AFileEndingInItsHeaderIsNotQuibAndAfterItTruncated) {
    const VectorCase& c = vectorCase("img-text-page");
    for (const std::size_t size : {std::size_t{4}, std::size_t{20}, std::size_t{23},
                                   std::size_t{24}, std::size_t{25}, std::size_t{200}}) {
        SCOPED_TRACE(testing::Message() << size << " bytes");
        // Copies the start of the file into a vector of just that size, so that a decoder reading
        // past the cut leaves the buffer instead of finding the rest of the real file there.
        const Bytes prefix(c.file.begin(), c.file.begin() + static_cast<std::ptrdiff_t>(size));
        Decoder d(quib_decoder_new());
        ASSERT_EQ(quib_decoder_set_memory(d.get(), prefix.data(), prefix.size()), QUIB_OK);
        const int want = size < 24 ? QUIB_ENOTQUIB : QUIB_ETRUNCATED;
        EXPECT_EQ(decodeToEnd(d.get(), strideOf(c.width)), want) << quib_decoder_message(d.get());
    }
}

// The vectors, made by another encoder, end at the byte of their last bit:
// that is the count the decoder gives once done, through every source, and
// bytes after it change nothing. Before the end and after an error it is 0.
TEST(CApiDecoder, DataBytesAreTheBytesTheImageTookWhateverFollows) {
    const fs::path dir =
        fs::temp_directory_path() / ("quib-c-api-data-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    const std::string path = (dir / "extra.quib").string();
    std::size_t checked = 0;
    for (const VectorCase& c : vectorCases()) {
        // Corrupt and stop-code vectors are left out. Complete ones are checked for the count,
        // truncated ones for a count of 0 after the error.
        if (c.end != QUIB_DONE && c.end != QUIB_ETRUNCATED) continue;
        // A truncated file as it is: bytes added after a cut would be read as data.
        std::vector<std::size_t> extras{0};
        // No extra bytes, one, a thousand, and a number tied to the row size: for a width of 400
        // it is 5 * 50 + 3 = 253.
        if (c.end == QUIB_DONE) extras = {0, 1, 1000, 5 * strideOf(c.width) + 3};
        for (const std::size_t extra : extras) {
            Bytes file = c.file;
            file.insert(file.end(), extra, 0x5A);
            // The stream is a temporary, closed at the end of the statement, so the bytes are in
            // the file before a decoder opens it. The file is written anew for each number of
            // extra bytes.
            std::ofstream(path, std::ios::binary)
                .write(reinterpret_cast<const char*>(file.data()),
                       static_cast<std::streamsize>(file.size()));
            for (const Source source : {Source::memory, Source::path, Source::reader}) {
                SCOPED_TRACE(testing::Message() << c.name << " and " << extra << " bytes, source "
                                                << static_cast<int>(source));
                Decoder d(quib_decoder_new());
                PieceReader reader{};
                ASSERT_EQ(setSource(d.get(), file, path, source, reader), QUIB_OK);
                EXPECT_EQ(quib_decoder_data_bytes(d.get()), 0u);
                Bytes row(strideOf(c.width) + 1);
                const int first = quib_decoder_row(d.get(), row.data(), row.size());
                // A file damaged before its first row ends on this first call, with the vector's
                // end code instead of a row.
                ASSERT_EQ(first, c.rows == 0 ? c.end : QUIB_OK);
                if (first == QUIB_OK) {
                    EXPECT_EQ(quib_decoder_data_bytes(d.get()), 0u) << "before the end";
                }
                // Goes on only if a row was given; otherwise the decode has already ended and the
                // first code is the end.
                const int end = first == QUIB_OK ? decodeToEnd(d.get(), row.size()) : first;
                ASSERT_EQ(end, c.end);
                if (c.end != QUIB_DONE) {
                    EXPECT_EQ(quib_decoder_data_bytes(d.get()), 0u) << "after an error";
                    continue;
                }
                // Held against the vector's own size, not that of the file with the extra bytes.
                // The loop has already moved on for truncated files, so what is counted below are
                // complete decodes.
                EXPECT_EQ(quib_decoder_data_bytes(d.get()), c.file.size());
                ++checked;
            }
        }
    }
    // Three sources times four lengths times twenty vectors, 240 checks, as a floor: a change to
    // the vectors or to the skips above cannot quietly empty this test.
    EXPECT_GE(checked, 3u * 4u * 20u);
    EXPECT_EQ(quib_decoder_data_bytes(nullptr), 0u);
    fs::remove_all(dir);
}

// ---- Output modes -------------------------------------------------------------

// The vectors' rows in each output mode, against the palette a host is given
// for the file: value v shows as the palette's grey of v.
TEST(CApiOutput, EveryModeGivesTheVectorsPixelsAsThePaletteShowsThem) {
    std::size_t checked = 0;
    for (const VectorCase& c : vectorCases()) {
        // Without a grey for both values there is nothing to hold the pixels to, and without rows
        // there are no pixels.
        if (c.rows == 0 || c.grey[0] < 0 || c.grey[1] < 0) continue;
        ++checked;
        const std::size_t stride = strideOf(c.width);
        for (const int mode : {QUIB_OUTPUT_PACKED, QUIB_OUTPUT_PACKED_BLACK, QUIB_OUTPUT_GREY8}) {
            SCOPED_TRACE(c.name + ", mode " + std::to_string(mode));
            // The grey mode takes a byte for each pixel, the two packed modes a bit: a width of 9
            // needs 9 bytes or 2.
            const std::size_t bytes = mode == QUIB_OUTPUT_GREY8 ? c.width : stride;
            Bytes want(bytes * c.rows, 0);
            for (std::uint32_t y = 0; y < c.rows; ++y) {
                for (std::uint32_t x = 0; x < c.width; ++x) {
                    // Pixels run from the top bit down: x = 9 is in byte 1, shifted right by 7 - 1
                    // = 6, and the mask 0x80 >> 1 = 0x40 below sets the same bit.
                    const int value = (c.image[y * stride + x / 8] >> (7 - x % 8)) & 1;
                    const int grey = c.grey[value];
                    // Grey mode writes the palette's grey. Packed mode copies the value as it is,
                    // while packed black sets the bit where the palette shows black. The packed
                    // modes agree when value 1 is the black one and are each other's inverse when
                    // it is value 0.
                    if (mode == QUIB_OUTPUT_GREY8)
                        want[y * bytes + x] = static_cast<std::uint8_t>(grey);
                    else if (mode == QUIB_OUTPUT_PACKED ? value == 1 : grey == 0)
                        want[y * bytes + x / 8] |= static_cast<std::uint8_t>(0x80 >> (x % 8));
                }
            }
            for (const Method method : {Method::rows, Method::image}) {
                Decoder d(quib_decoder_new());
                ASSERT_EQ(quib_decoder_set_memory(d.get(), c.file.data(), c.file.size()), QUIB_OK);
                ASSERT_EQ(quib_decoder_set_option(d.get(), QUIB_OPT_OUTPUT, mode), QUIB_OK);
                int got = -1;
                ASSERT_EQ(quib_decoder_get_option(d.get(), QUIB_OPT_OUTPUT, &got), QUIB_OK);
                EXPECT_EQ(got, mode);
                // The row size follows the mode just set and is known before a row has been
                // decoded, so a caller can size its buffer from it.
                ASSERT_EQ(quib_decoder_row_bytes(d.get()), bytes);
                Bytes out(bytes * c.height + 1, 0xA5);
                int end = QUIB_OK;
                if (method == Method::rows) {
                    std::uint32_t y = 0;
                    // Each row goes straight to its place. The last call, which reports the end,
                    // gets a pointer height * bytes into the buffer; the one extra byte keeps that
                    // inside it.
                    while ((end = quib_decoder_row(d.get(), out.data() + y * bytes, bytes)) ==
                           QUIB_OK)
                        ++y;
                    if (bytes != 0) {
                        // After the end the sticky code is returned even for a buffer that is too
                        // short, so the end is looked at before the arguments. The check around
                        // this keeps bytes - 1 from wrapping for a width of 0.
                        EXPECT_EQ(quib_decoder_row(d.get(), out.data(), bytes - 1), end);
                    }
                } else {
                    end = quib_decoder_image(d.get(), out.data(), out.size() - 1);
                    if (end == QUIB_OK) end = QUIB_DONE;
                }
                EXPECT_EQ(end, c.end);
                ASSERT_EQ(quib_decoder_rows(d.get()), c.rows);
                // Compares the rows that were given and leaves out the rest of the buffer, as want
                // is sized for c.rows and not for the height.
                EXPECT_TRUE(std::equal(want.begin(), want.end(), out.begin()))
                    << (method == Method::rows ? "by rows" : "as an image");
            }
        }
    }
    EXPECT_GT(checked, 20u);
}

TEST(CApiOutput, TheModeIsSetBeforeTheFirstRowToAKnownValue) {
    const VectorCase& c = vectorCase("img-width-9");
    Decoder d(quib_decoder_new());
    ASSERT_EQ(quib_decoder_set_memory(d.get(), c.file.data(), c.file.size()), QUIB_OK);
    for (const int bad : {-1, 3, 255})
        EXPECT_EQ(quib_decoder_set_option(d.get(), QUIB_OPT_OUTPUT, bad), QUIB_EINVAL);
    // Encoder options and keys no version has are not the decoder's.
    for (const quib_option other : {QUIB_OPT_ORDER, QUIB_OPT_WHITE_FIRST,
                                    static_cast<quib_option>(0), static_cast<quib_option>(31)}) {
        int value = 0;
        EXPECT_EQ(quib_decoder_set_option(d.get(), other, 0), QUIB_EINVAL);
        EXPECT_EQ(quib_decoder_get_option(d.get(), other, &value), QUIB_EINVAL);
    }
    int mode = -1;
    ASSERT_EQ(quib_decoder_get_option(d.get(), QUIB_OPT_OUTPUT, &mode), QUIB_OK);
    EXPECT_EQ(mode, QUIB_OUTPUT_PACKED);
    // After the header, before the first row: still allowed.
    quib_info info{};
    ASSERT_EQ(quib_decoder_info(d.get(), &info), QUIB_OK);
    // Nine pixels take 2 bytes packed. The change to grey below takes effect at once, although the
    // header was already read: the size becomes 9.
    EXPECT_EQ(quib_decoder_row_bytes(d.get()), 2u);
    ASSERT_EQ(quib_decoder_set_option(d.get(), QUIB_OPT_OUTPUT, QUIB_OUTPUT_GREY8), QUIB_OK);
    EXPECT_EQ(quib_decoder_row_bytes(d.get()), 9u);
    Bytes row(9);
    // One byte short for the grey mode, though it would do for the packed one: the check uses the
    // mode now in force. The refused call takes no row, and the next call gives the first one.
    EXPECT_EQ(quib_decoder_row(d.get(), row.data(), 8), QUIB_EINVAL);
    ASSERT_EQ(quib_decoder_row(d.get(), row.data(), 9), QUIB_OK);
    // The first row fixes the mode, so that one image does not come out in two formats.
    EXPECT_EQ(quib_decoder_set_option(d.get(), QUIB_OPT_OUTPUT, QUIB_OUTPUT_PACKED), QUIB_EINVAL);
    EXPECT_EQ(quib_decoder_set_option(nullptr, QUIB_OPT_OUTPUT, 0), QUIB_EINVAL);
    EXPECT_EQ(quib_decoder_get_option(d.get(), QUIB_OPT_OUTPUT, nullptr), QUIB_EINVAL);
    EXPECT_EQ(quib_decoder_row_bytes(nullptr), 0u);
}

// ---- Version and sizes ----------------------------------------------------------

TEST(CApi, TheHeadersVersionIsTheLibrarys) {
    EXPECT_EQ(std::string(quib_version()), std::to_string(QUIB_VERSION_MAJOR) + "." +
                                               std::to_string(QUIB_VERSION_MINOR) + "." +
                                               std::to_string(QUIB_VERSION_PATCH));
    EXPECT_EQ(quib_version_number(), QUIB_VERSION_NUMBER);
    // Two decimal places each for minor and patch: a version 1.2.3 would be 10203, so numbers
    // compare in the order of the versions as long as both parts stay below 100.
    EXPECT_EQ(QUIB_VERSION_NUMBER,
              QUIB_VERSION_MAJOR * 10000 + QUIB_VERSION_MINOR * 100 + QUIB_VERSION_PATCH);
    EXPECT_EQ(QUIB_VERSION_MAJOR, 1);
}

TEST(CApi, RowBytesRoundsUpForEveryWidth) {
    // The last two cases are about overflow: UINT32_MAX - 6 plus 7 is exactly 2^32, which in 32
    // bits would wrap to 0 and give no bytes instead of 536870912.
    const struct {
        std::uint32_t width;
        std::size_t bytes;
    } cases[] = {{0, 0},
                 {1, 1},
                 {7, 1},
                 {8, 1},
                 {9, 2},
                 {65535, 8192},
                 {65536, 8192},
                 {UINT32_MAX - 6, 536870912},
                 {UINT32_MAX, 536870912}};
    for (const auto& c : cases) EXPECT_EQ(quib_row_bytes(c.width), c.bytes) << c.width;
}

// ---- Error names ------------------------------------------------------------

TEST(CApi, StrerrorNamesEachCodeOnce) {
    std::set<std::string> names;
    // Runs from the lowest error code up to QUIB_DONE and relies on the codes having no gaps. A
    // new code below QUIB_ERUNTOOLONG would need the start moved.
    for (int code = QUIB_ERUNTOOLONG; code <= QUIB_DONE; ++code) {
        const std::string name = quib_strerror(code);
        EXPECT_NE(name, "") << code;
        EXPECT_NE(name, "unknown error") << code;
        names.insert(name);
    }
    // A set keeps equal names once, so its size equals the number of codes only if no two codes
    // share a name.
    EXPECT_EQ(names.size(), static_cast<std::size_t>(QUIB_DONE - QUIB_ERUNTOOLONG + 1));
    for (const int code : {2, -10, 100, -100, INT_MIN, INT_MAX})
        EXPECT_STREQ(quib_strerror(code), "unknown error") << code;
}

// ---- Encoding ---------------------------------------------------------------

// A test image: runs of random lengths, some rows repeating the one above and
// some pairs alike (for interpolation), bits past the width 0.
Bytes makeImage(std::uint32_t width, std::uint32_t height, std::uint32_t seed) {
    const std::size_t stride = strideOf(width);
    Bytes image(stride * height, 0);
    // The generator's state is local and starts from the seed alone, so a failing case can be run
    // again with the same image. Unsigned arithmetic wraps, which is what the generator needs.
    std::uint32_t state = seed * 2654435761u + 1;
    const auto next = [&] {
        state = state * 1664525u + 1013904223u;
        // Drops the low eight bits, which are the poor ones in a generator of this kind: with an
        // odd factor and an odd addend the lowest bit simply alternates.
        return state >> 8;
    };
    for (std::uint32_t y = 0; y < height; ++y) {
        std::uint8_t* row = image.data() + y * stride;
        // About one row in three copies the one above. The test for y comes first because row 0
        // has none above it.
        if (y > 0 && next() % 3 == 0) {
            std::memcpy(row, row - stride, stride);
            continue;
        }
        int value = static_cast<int>(next() & 1);
        for (std::uint32_t x = 0; x < width;) {
            // Runs are 1 to 12 pixels long in about three cases of four and 1 to 200 in the rest,
            // so that short and long run codes both occur.
            const std::uint32_t run = 1 + next() % (next() % 4 == 0 ? 200 : 12);
            // Stops the run at the width, so the bits past it stay 0. The tests compare whole
            // bytes with decoded rows, whose bits there are 0.
            for (std::uint32_t end = std::min(width, x + run); x < end; ++x) {
                if (value != 0)
                    row[x / 8] = static_cast<std::uint8_t>(row[x / 8] | 0x80 >> (x % 8));
            }
            // The next run takes the other value, so two neighbouring runs do not merge into one
            // longer run.
            value ^= 1;
        }
    }
    return image;
}

// Pixels of random values, for a file about as large as the rows; width a
// multiple of 8.
// The image's rows with every bit past the width set: the encoder ignores them.
Bytes withTailBits(Bytes image, std::uint32_t width) {
    const std::size_t stride = strideOf(width);
    // Without bits past the width there is nothing to set, and the mask below would be 0xFF >> 0,
    // which would overwrite eight real pixels.
    if (width % 8 == 0) return image;
    // Visits the last byte of each row. For a width of 9 the mask is 0xFF >> 1 = 0x7F, which
    // leaves the top bit, pixel 8, as it is.
    for (std::size_t i = stride - 1; i < image.size(); i += stride)
        image[i] = static_cast<std::uint8_t>(image[i] | (0xFF >> (width % 8)));
    return image;
}

// Four encoder options, each set with quib_encoder_set_option.
struct EncodeOptions {
    int white_first, order, pair_flag_word, interpolate;
};

int setOptions(quib_encoder* e, const EncodeOptions& o) {
    // Stops at the first refusal and returns it; options after that one keep the values they had.
    int code = quib_encoder_set_option(e, QUIB_OPT_WHITE_FIRST, o.white_first);
    if (code == QUIB_OK) code = quib_encoder_set_option(e, QUIB_OPT_ORDER, o.order);
    if (code == QUIB_OK)
        code = quib_encoder_set_option(e, QUIB_OPT_PAIR_FLAG_WORD, o.pair_flag_word);
    if (code == QUIB_OK) code = quib_encoder_set_option(e, QUIB_OPT_INTERPOLATE, o.interpolate);
    return code;
}

// Sets options, begins, takes the rows and finishes: the first failing code.
int runEncoder(quib_encoder* e, const EncodeOptions& options, std::uint32_t width,
               std::uint32_t height, const Bytes& image) {
    // The encoder's output must be set beforehand, since begin is refused without one. Options
    // have to go in before begin, after which they are fixed.
    int code = setOptions(e, options);
    if (code == QUIB_OK) code = quib_encoder_begin(e, width, height);
    const std::size_t stride = strideOf(width);
    for (std::uint32_t y = 0; code == QUIB_OK && y < height; ++y)
        code = quib_encoder_row(e, image.data() + y * stride, stride);
    // Reached only if the rows were all taken. Until this succeeds, a memory output cannot be read
    // and a path output has not replaced its target.
    if (code == QUIB_OK) code = quib_encoder_finish(e);
    return code;
}

// A writer that keeps what it is given, standing in for a host's own output. It returns 0 for
// success, as the reader callbacks do.
struct Collected {
    Bytes bytes;
    int calls = 0;
    int failAt = -1;  // the call that fails
    static int write(void* user, const void* src, std::size_t n) {
        auto* c = static_cast<Collected*>(user);
        // The failing call is counted too, so a write that fails at call 1 leaves calls at 2. Any
        // call after that would raise it further, which is how a test sees that the encoder
        // stopped writing.
        if (c->calls++ == c->failAt) return 1;
        const auto* p = static_cast<const std::uint8_t*>(src);
        c->bytes.insert(c->bytes.end(), p, p + n);
        return 0;
    }
};

// A directory of its own for a test, removed at the end.
struct TempDir {
    // Declared ahead of a test's encoders, it is destroyed after them, so an encoder that cleans
    // up when it is freed still finds its directory.
    fs::path path;
    explicit TempDir(const std::string& name)
        : path(fs::temp_directory_path() / (name + "-" + std::to_string(::getpid()))) {
        // Clears what an earlier process with the same id may have left, so that the listing
        // starts empty.
        fs::remove_all(path);
        fs::create_directories(path);
    }
    ~TempDir() { fs::remove_all(path); }
    // The names of everything in the directory, hidden files included. Comparing the whole set
    // catches a leftover temporary without having to know what it would be called.
    std::set<std::string> entries() const {
        std::set<std::string> names;
        for (const auto& entry : fs::directory_iterator(path))
            names.insert(entry.path().filename().string());
        return names;
    }
};

EncodeOptions options(int whiteFirst, int order, int pairFlagWord, int interpolate) {
    return EncodeOptions{whiteFirst, order, pairFlagWord, interpolate};
}

TEST(CApiEncoder, EveryOutputGivesTheSameFileAndItDecodesBack) {
    const TempDir dir("quib-c-api-encode");
    const struct {
        std::uint32_t width, height;
    } sizes[] = {{1, 1}, {9, 5}, {333, 41}, {2000, 6}, {64, 17}};
    const EncodeOptions optionSets[] = {
        options(0, 2, 0, 0), options(1, 0, 1, 0),     options(0, 2, 2, 1),
        options(1, 2, 7, 0), options(0, 0, 65535, 1),
    };
    std::uint32_t seed = 0;
    for (const auto& size : sizes) {
        for (const EncodeOptions& o : optionSets) {
            SCOPED_TRACE(testing::Message()
                         << size.width << " x " << size.height << ", options " << o.white_first
                         << " " << o.order << " " << o.pair_flag_word << " " << o.interpolate);
            const Bytes image = makeImage(size.width, size.height, ++seed);
            // The encoder gets rows with ones past the width, while the decoded rows are held to
            // the clean image: bits there must neither change the pixels nor reach the file.
            const Bytes input = withTailBits(image, size.width);

            Encoder memory(quib_encoder_new());
            ASSERT_EQ(quib_encoder_set_memory(memory.get()), QUIB_OK);
            ASSERT_EQ(runEncoder(memory.get(), o, size.width, size.height, input), QUIB_OK)
                << quib_encoder_message(memory.get());
            EXPECT_EQ(quib_encoder_rows(memory.get()), size.height);
            const void* data = nullptr;
            std::size_t bytes = 0;
            ASSERT_EQ(quib_encoder_memory(memory.get(), &data, &bytes), QUIB_OK);
            const auto* first = static_cast<const std::uint8_t*>(data);
            // Copied out of the encoder's memory. This file is the reference for the other two
            // outputs and for the decode below.
            const Bytes file(first, first + bytes);

            Collected written;
            Encoder writer(quib_encoder_new());
            ASSERT_EQ(quib_encoder_set_writer(writer.get(), &Collected::write, &written), QUIB_OK);
            ASSERT_EQ(runEncoder(writer.get(), o, size.width, size.height, input), QUIB_OK);
            EXPECT_TRUE(written.bytes == file) << "the writer's bytes differ";

            const fs::path target = dir.path / "out.quib";
            Encoder path(quib_encoder_new());
            ASSERT_EQ(quib_encoder_set_path(path.get(), target.c_str()), QUIB_OK);
            ASSERT_EQ(runEncoder(path.get(), o, size.width, size.height, input), QUIB_OK);
            EXPECT_TRUE(readAll(target.string()) == file) << "the file's bytes differ";
            // The target exists from the second round on, so this covers both making a new file
            // and replacing one, each time with no second file left.
            EXPECT_EQ(dir.entries(), std::set<std::string>{"out.quib"});

            const Decoded back =
                decode(file, "", size.width, size.height, Source::memory, Method::rows);
            EXPECT_EQ(back.end, QUIB_DONE) << back.message;
            EXPECT_TRUE(back.image == image) << "decoded rows differ";
            Decoder d(quib_decoder_new());
            ASSERT_EQ(quib_decoder_set_memory(d.get(), file.data(), file.size()), QUIB_OK);
            quib_info info{};
            ASSERT_EQ(quib_decoder_info(d.get(), &info), QUIB_OK);
            EXPECT_EQ(info.width, size.width);
            EXPECT_EQ(info.height, size.height);
            EXPECT_EQ(info.white_first, o.white_first);
            EXPECT_EQ(info.order, o.order);
            EXPECT_EQ(info.pair_flag_word, o.pair_flag_word);
            // Read off the file itself, since the options leave the choice to the encoder: a
            // nonzero value in the top two bits of byte 21 means escapes of 6 bits, zero means 3.
            EXPECT_EQ(info.high_escape_bits, (file[21] & 0xC0) != 0 ? 6 : 3);
        }
    }
}

TEST(CApiEncoder, OptionsReachTheHeaderBytes) {
    Encoder fresh(quib_encoder_new());
    // Set to -1, a value none of the four options takes, so that a getter that reports success
    // without writing its output is noticed.
    EncodeOptions defaults{-1, -1, -1, -1};
    ASSERT_EQ(quib_encoder_get_option(fresh.get(), QUIB_OPT_WHITE_FIRST, &defaults.white_first),
              QUIB_OK);
    ASSERT_EQ(quib_encoder_get_option(fresh.get(), QUIB_OPT_ORDER, &defaults.order), QUIB_OK);
    ASSERT_EQ(
        quib_encoder_get_option(fresh.get(), QUIB_OPT_PAIR_FLAG_WORD, &defaults.pair_flag_word),
        QUIB_OK);
    ASSERT_EQ(quib_encoder_get_option(fresh.get(), QUIB_OPT_INTERPOLATE, &defaults.interpolate),
              QUIB_OK);
    EXPECT_EQ(defaults.white_first, 0);
    EXPECT_EQ(defaults.order, 2);
    EXPECT_EQ(defaults.pair_flag_word, 0);
    EXPECT_EQ(defaults.interpolate, 0);

    // 258 x 3; byte 21's bits 6 and 7 (the escape width) are the encoder's choice.
    const struct {
        EncodeOptions options;
        // White first is bit 0x01 and order 0 is bit 0x20, so both together give 0x21, while order
        // 2 adds nothing. Interpolation leaves no mark: the case that turns it on expects flags of
        // 0.
        std::uint8_t flags;
        // In file order, low byte first: 0x1234 is expected as 0x34, 0x12.
        std::uint8_t pairFlagWord[2];
    } cases[] = {
        {defaults, 0x00, {0x00, 0x00}},
        {options(1, 2, 0, 0), 0x01, {0x00, 0x00}},
        {options(0, 0, 0, 0), 0x20, {0x00, 0x00}},
        {options(1, 0, 1, 0), 0x21, {0x01, 0x00}},
        {options(0, 2, 0x1234, 1), 0x00, {0x34, 0x12}},
        {options(1, 0, 65535, 0), 0x21, {0xFF, 0xFF}},
    };
    const Bytes image = makeImage(258, 3, 7);
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "flags " << int{c.flags});
        Encoder e(quib_encoder_new());
        ASSERT_EQ(quib_encoder_set_memory(e.get()), QUIB_OK);
        ASSERT_EQ(runEncoder(e.get(), c.options, 258, 3, image), QUIB_OK);
        const void* data = nullptr;
        std::size_t size = 0;
        ASSERT_EQ(quib_encoder_memory(e.get(), &data, &size), QUIB_OK);
        ASSERT_GE(size, 24u);
        Bytes got(static_cast<const std::uint8_t*>(data),
                  static_cast<const std::uint8_t*>(data) + 24);
        // Clears bits 6 and 7 before the comparison, since they hold the escape width, which these
        // options do not set.
        got[21] &= 0x3F;
        Bytes want = header(258, 3);
        want[21] = c.flags;
        want[22] = c.pairFlagWord[0];
        want[23] = c.pairFlagWord[1];
        EXPECT_EQ(got, want);
    }
    // Without set_option: the defaults.
    Encoder e(quib_encoder_new());
    Collected out;
    ASSERT_EQ(quib_encoder_set_writer(e.get(), &Collected::write, &out), QUIB_OK);
    ASSERT_EQ(quib_encoder_begin(e.get(), 258, 3), QUIB_OK);
    // No row was given yet, so these bytes are what begin wrote: the header goes out at once, and
    // it is final by then.
    ASSERT_GE(out.bytes.size(), 24u);
    EXPECT_EQ(out.bytes[21] & 0x3F, 0);
    EXPECT_EQ(out.bytes[22], 0);
    EXPECT_EQ(out.bytes[23], 0);
}

// Encodes into memory: the file, or nothing when the encode fails.
Bytes encodeToMemory(const EncodeOptions& o, std::uint32_t width, std::uint32_t height,
                     const Bytes& image) {
    Encoder e(quib_encoder_new());
    const void* data = nullptr;
    std::size_t size = 0;
    // The three calls depend on each other in this order, and the first that fails skips the rest.
    // An empty result is unmistakable, as a file has at least its header.
    if (quib_encoder_set_memory(e.get()) != QUIB_OK ||
        runEncoder(e.get(), o, width, height, image) != QUIB_OK ||
        quib_encoder_memory(e.get(), &data, &size) != QUIB_OK)
        return {};
    const auto* p = static_cast<const std::uint8_t*>(data);
    return Bytes(p, p + size);
}

TEST(CApiEncoder, InterpolateCodesExactPairsInFewerBytes) {
    // Every row alike: between two equal rows the interpolated row is that
    // row, so each pair after the first needs its flag and its second row
    // only, and every row not coded saves at least a bit.
    const std::uint32_t width = 333, height = 64;
    Bytes image = makeImage(width, 1, 9);
    for (std::uint32_t y = 1; y < height; ++y)
        image.insert(image.end(), image.begin(), image.begin() + strideOf(width));
    // Both encodes use the pair flag word 2, so that interpolation is the one difference between
    // the files.
    const Bytes plain = encodeToMemory(options(0, 2, 2, 0), width, height, image);
    const Bytes interpolated = encodeToMemory(options(0, 2, 2, 1), width, height, image);
    ASSERT_FALSE(plain.empty());
    ASSERT_FALSE(interpolated.empty());
    // 64 rows are 32 pairs, and the 31 after the first save at least one bit each. 31 bits are 3
    // whole bytes, so the interpolated file must be at least that much smaller; the part of a byte
    // left over is not relied on.
    EXPECT_LE(interpolated.size() + (height / 2 - 1) / 8, plain.size());
    for (const Bytes* file : {&plain, &interpolated}) {
        const Decoded back = decode(*file, "", width, height, Source::memory, Method::rows);
        EXPECT_EQ(back.end, QUIB_DONE) << back.message;
        EXPECT_TRUE(back.image == image);
    }
}

TEST(CApiEncoder, SetOptionTakesOnlyValidValuesBeforeBegin) {
    const struct {
        quib_option option;
        int value;
        int code;
    } cases[] = {
        {QUIB_OPT_ORDER, 0, QUIB_OK},
        {QUIB_OPT_ORDER, 2, QUIB_OK},
        {QUIB_OPT_ORDER, 1, QUIB_EINVAL},
        {QUIB_OPT_ORDER, 3, QUIB_EINVAL},
        {QUIB_OPT_ORDER, -1, QUIB_EINVAL},
        {QUIB_OPT_ORDER, 4, QUIB_EINVAL},
        {QUIB_OPT_PAIR_FLAG_WORD, -1, QUIB_EINVAL},
        {QUIB_OPT_PAIR_FLAG_WORD, 65536, QUIB_EINVAL},
        {QUIB_OPT_PAIR_FLAG_WORD, 65535, QUIB_OK},
        {QUIB_OPT_PAIR_FLAG_WORD, 1, QUIB_OK},
        {QUIB_OPT_WHITE_FIRST, 0, QUIB_OK},
        {QUIB_OPT_WHITE_FIRST, 2, QUIB_EINVAL},
        {QUIB_OPT_INTERPOLATE, 1, QUIB_OK},
        {QUIB_OPT_INTERPOLATE, -1, QUIB_EINVAL},
        {QUIB_OPT_HIGH_ESCAPE_BITS, 0, QUIB_OK},
        {QUIB_OPT_HIGH_ESCAPE_BITS, 3, QUIB_OK},
        {QUIB_OPT_HIGH_ESCAPE_BITS, 6, QUIB_OK},
        {QUIB_OPT_HIGH_ESCAPE_BITS, 4, QUIB_EINVAL},
        {QUIB_OPT_MIN_REPEAT, 0, QUIB_OK},
        {QUIB_OPT_MIN_REPEAT, 1, QUIB_OK},
        {QUIB_OPT_MIN_REPEAT, -1, QUIB_EINVAL},
        // Not encoder options: a decoder's, and keys no version has.
        {QUIB_OPT_OUTPUT, 0, QUIB_EINVAL},
        {static_cast<quib_option>(0), 0, QUIB_EINVAL},
        {static_cast<quib_option>(22), 0, QUIB_EINVAL},
        {static_cast<quib_option>(31), 0, QUIB_EINVAL},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "option " << c.option << " = " << c.value);
        Encoder e(quib_encoder_new());
        // A refused set changes nothing: the value set before stays.
        const EncodeOptions before = options(1, 0, 0, 0);
        ASSERT_EQ(setOptions(e.get(), before), QUIB_OK);
        int old = 0;
        // False for keys that are not the encoder's, where there is no value to compare before and
        // after.
        const bool known = quib_encoder_get_option(e.get(), c.option, &old) == QUIB_OK;
        EXPECT_EQ(quib_encoder_set_option(e.get(), c.option, c.value), c.code);
        int now = 0;
        if (known) {
            ASSERT_EQ(quib_encoder_get_option(e.get(), c.option, &now), QUIB_OK);
            EXPECT_EQ(now, c.code == QUIB_OK ? c.value : old);
        }
        // Follows by hand what the encoder should now hold, for the options that show in the
        // header: an accepted value replaces the old one, a refused one does not.
        EncodeOptions kept = before;
        if (c.code == QUIB_OK && c.option == QUIB_OPT_ORDER) kept.order = c.value;
        if (c.code == QUIB_OK && c.option == QUIB_OPT_PAIR_FLAG_WORD) kept.pair_flag_word = c.value;
        if (c.code == QUIB_OK && c.option == QUIB_OPT_WHITE_FIRST) kept.white_first = c.value;
        Collected out;
        ASSERT_EQ(quib_encoder_set_writer(e.get(), &Collected::write, &out), QUIB_OK);
        ASSERT_EQ(quib_encoder_begin(e.get(), 8, 2), QUIB_OK);
        // The header shows what really took effect, whatever the getter says: with white first
        // set, a refused order leaves 0x21 and an accepted order of 2 gives 0x01.
        EXPECT_EQ(out.bytes[21] & 0x3F,
                  (kept.white_first != 0 ? 0x01 : 0) | (kept.order == 0 ? 0x20 : 0));
        EXPECT_EQ(out.bytes[22] | out.bytes[23] << 8, kept.pair_flag_word);
        EXPECT_EQ(quib_encoder_set_option(e.get(), QUIB_OPT_ORDER, 2), QUIB_EINVAL);  // after begin
    }
    Encoder e(quib_encoder_new());
    int value = 0;
    EXPECT_EQ(quib_encoder_get_option(e.get(), QUIB_OPT_ORDER, nullptr), QUIB_EINVAL);
    EXPECT_EQ(quib_encoder_set_option(nullptr, QUIB_OPT_ORDER, 2), QUIB_EINVAL);
    EXPECT_EQ(quib_encoder_get_option(nullptr, QUIB_OPT_ORDER, &value), QUIB_EINVAL);
}

// ---- The encoder's coding options -----------------------------------------------------

// The escape width is stored in byte 21's top bits; 0 chooses from the width.
// A shorter repeat changes the bitstream, never the pixels.
TEST(CApiEncoder, EscapeBitsAndMinimumRepeatReachTheFileAndDecodeBack) {
    // Rows alike, each with many changes: long runs of vertical-0 steps.
    const std::uint32_t width = 336, height = 40;
    Bytes image = quib::test::noiseRows(width, 1, 5);
    for (std::uint32_t y = 1; y < height; ++y)
        image.insert(image.end(), image.begin(), image.begin() + strideOf(width));
    // Encodes the same image with one coding option changed. runEncoder then sets four other
    // options and does not touch this one. The checks are EXPECTs because an ASSERT cannot be used
    // in a function that returns a value.
    const auto encode = [&](quib_option option, int value) {
        Encoder e(quib_encoder_new());
        EXPECT_EQ(quib_encoder_set_option(e.get(), option, value), QUIB_OK);
        EXPECT_EQ(quib_encoder_set_memory(e.get()), QUIB_OK);
        EXPECT_EQ(runEncoder(e.get(), options(0, 2, 0, 0), width, height, image), QUIB_OK);
        const void* data = nullptr;
        std::size_t size = 0;
        EXPECT_EQ(quib_encoder_memory(e.get(), &data, &size), QUIB_OK);
        const auto* p = static_cast<const std::uint8_t*>(data);
        return Bytes(p, p + size);
    };
    const Bytes chosen = encode(QUIB_OPT_HIGH_ESCAPE_BITS, 0);
    const Bytes three = encode(QUIB_OPT_HIGH_ESCAPE_BITS, 3);
    const Bytes six = encode(QUIB_OPT_HIGH_ESCAPE_BITS, 6);
    EXPECT_EQ(chosen, three);  // 336 pixels: 3 bits code every run
    EXPECT_EQ(three[21] & 0xC0, 0);
    EXPECT_NE(six[21] & 0xC0, 0);
    const Bytes repeat20 = encode(QUIB_OPT_MIN_REPEAT, 20);
    const Bytes never = encode(QUIB_OPT_MIN_REPEAT, 0);
    const Bytes repeat1 = encode(QUIB_OPT_MIN_REPEAT, 1);
    EXPECT_EQ(repeat20, chosen);  // the default
    // The bytes must differ, or the option would have had no effect and decoding back would prove
    // nothing.
    EXPECT_NE(never, repeat20);
    EXPECT_NE(repeat1, repeat20);
    for (const Bytes* file : {&six, &never, &repeat1}) {
        const Decoded back = decode(*file, "", width, height, Source::memory, Method::rows);
        EXPECT_EQ(back.end, QUIB_DONE) << back.message;
        EXPECT_TRUE(back.image == image);
        Decoder d(quib_decoder_new());
        ASSERT_EQ(quib_decoder_set_memory(d.get(), file->data(), file->size()), QUIB_OK);
        quib_info info{};
        ASSERT_EQ(quib_decoder_info(d.get(), &info), QUIB_OK);
        EXPECT_EQ(info.high_escape_bits, file == &six ? 6 : 3);
    }
}

TEST(CApiEncoder, BeginTakesSizesFrom1To65535) {
    const struct {
        std::uint32_t width, height;
        int code;
    } cases[] = {
        {0, 1, QUIB_EINVAL},     {1, 0, QUIB_EINVAL},     {0, 0, QUIB_EINVAL},
        {65536, 1, QUIB_EINVAL}, {1, 65536, QUIB_EINVAL}, {UINT32_MAX, 1, QUIB_EINVAL},
        {65535, 1, QUIB_OK},     {1, 65535, QUIB_OK},     {1, 1, QUIB_OK},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << " x " << c.height);
        Encoder e(quib_encoder_new());
        ASSERT_EQ(quib_encoder_set_memory(e.get()), QUIB_OK);
        EXPECT_EQ(quib_encoder_begin(e.get(), c.width, c.height), c.code);
        if (c.code != QUIB_OK) {
            const std::string message = quib_encoder_message(e.get());
            // The message has to name the upper limit, so that a caller can tell what a valid size
            // is.
            EXPECT_NE(message.find("65535"), std::string::npos) << message;
            // A bad size changes nothing: the handle still begins with a good one.
            EXPECT_EQ(quib_encoder_begin(e.get(), 8, 2), QUIB_OK);
            continue;
        }
        // The accepted sizes are the extremes: 65535 x 1 is one row of 8192 bytes, 1 x 65535 is as
        // many rows of one byte each.
        const Bytes image = makeImage(c.width, c.height, c.width + c.height);
        const std::size_t stride = strideOf(c.width);
        for (std::uint32_t y = 0; y < c.height; ++y)
            ASSERT_EQ(quib_encoder_row(e.get(), image.data() + y * stride, stride), QUIB_OK);
        ASSERT_EQ(quib_encoder_finish(e.get()), QUIB_OK);
        const void* data = nullptr;
        std::size_t size = 0;
        ASSERT_EQ(quib_encoder_memory(e.get(), &data, &size), QUIB_OK);
        const auto* p = static_cast<const std::uint8_t*>(data);
        const Decoded back =
            decode(Bytes(p, p + size), "", c.width, c.height, Source::memory, Method::image);
        EXPECT_EQ(back.end, QUIB_DONE);
        EXPECT_TRUE(back.image == image);
    }
}

// 40000 pixels: 35000 of value 1 and then 0s. Under the all-1 start row only
// a horizontal code can end the first run, and no code holds a run that long.
Bytes tooLongARun() {
    Bytes row(strideOf(40000), 0);
    // 35000 / 8 is exactly 4375, so the ones end on a byte border and no partly filled byte is
    // needed. The row has 5000 bytes in all.
    std::fill(row.begin(), row.begin() + 35000 / 8, 0xFF);
    return row;
}

// What a failing path encode does to the encoder after begin; the code it
// ends with and a word of the cause its message gives.
struct PathFailure {
    const char* name;
    std::uint32_t width, height;
    // QUIB_OK stands for an encode that is given up without a failure: the rows went in, but
    // finish is not called and the handle is freed.
    int code;
    const char* cause;
    // A plain function pointer, so the lambdas below cannot capture; what they need comes in
    // through the arguments.
    int (*run)(quib_encoder* e, const Bytes& image, std::uint32_t width);
};

int giveRows(quib_encoder* e, const Bytes& image, std::uint32_t width, std::uint32_t rows) {
    const std::size_t stride = strideOf(width);
    for (std::uint32_t y = 0; y < rows; ++y) {
        // The image has three rows, used over and over, so a tall page needs no large image. The
        // count starts at row 0 in each call.
        const int code = quib_encoder_row(e, image.data() + (y % 3) * stride, stride);
        if (code != QUIB_OK) return code;
    }
    return QUIB_OK;
}

TEST(CApiEncoder, AFailedPathOutputLeavesTheOldFileAndNoTemporary) {
    const PathFailure failures[] = {
        {"too many rows", 64, 3, QUIB_EINVAL, "rows",
         [](quib_encoder* e, const Bytes& image, std::uint32_t w) {
             EXPECT_EQ(giveRows(e, image, w, 3), QUIB_OK);
             // A fourth row for a page of three is an error that stays, so the finish that follows
             // fails as well and the three good rows do not become a file.
             EXPECT_EQ(giveRows(e, image, w, 1), QUIB_EINVAL);
             return quib_encoder_finish(e);
         }},
        {"too few rows", 64, 3, QUIB_EINVAL, "rows",
         [](quib_encoder* e, const Bytes& image, std::uint32_t w) {
             EXPECT_EQ(giveRows(e, image, w, 2), QUIB_OK);
             return quib_encoder_finish(e);
         }},
        {"a run too long", 40000, 1, QUIB_ERUNTOOLONG, "(row 0)",
         [](quib_encoder* e, const Bytes&, std::uint32_t) {
             const Bytes row = tooLongARun();
             const int code = quib_encoder_row(e, row.data(), row.size());
             // The run may be refused when the row is given or when finish is called; either way
             // this is the code the encode ends with.
             return code != QUIB_OK ? code : quib_encoder_finish(e);
         }},
        {"a run too long in the third row", 40000, 4, QUIB_ERUNTOOLONG, "(row 2)",
         [](quib_encoder* e, const Bytes&, std::uint32_t) {
             // Two all-1 rows keep the start row's reference for the third.
             const Bytes ones(strideOf(40000), 0xFF);
             // The row after the bad one would be accepted in itself. The message must still name
             // row 2, the third, counted from 0.
             const Bytes rows[] = {ones, ones, tooLongARun(), ones};
             int code = QUIB_OK;
             for (const Bytes& row : rows) {
                 if (code == QUIB_OK) code = quib_encoder_row(e, row.data(), row.size());
             }
             return code != QUIB_OK ? code : quib_encoder_finish(e);
         }},
        {"freed before the last row", 64, 3, QUIB_OK, "",
         [](quib_encoder* e, const Bytes& image, std::uint32_t w) {
             return giveRows(e, image, w, 2);
         }},
        {"freed before finish", 64, 3, QUIB_OK, "",
         [](quib_encoder* e, const Bytes& image, std::uint32_t w) {
             return giveRows(e, image, w, 3);
         }},
        {"a write that fails", 2000, 200, QUIB_EIO, "cannot write: File too large",
         [](quib_encoder* e, const Bytes& image, std::uint32_t w) {
             // The file may not grow past 64 bytes while the rows go out.
             ::signal(SIGXFSZ, SIG_IGN);
             // With the signal ignored, a write past the limit fails with "File too large" instead
             // of ending the process. The limit in force is kept here to be put back.
             rlimit before{};
             ::getrlimit(RLIMIT_FSIZE, &before);
             rlimit small = before;
             // Lowers the soft limit alone. The hard limit stays in the copy, which is what allows
             // the process to raise the soft one again afterwards.
             small.rlim_cur = 64;
             ::setrlimit(RLIMIT_FSIZE, &small);
             int code = QUIB_OK;
             // 66 rounds of 3 rows and then 2 more make the 200 rows of the page. The codes are
             // carried along without an early return, so the limit and the signal are restored in
             // any case.
             for (int i = 0; code == QUIB_OK && i < 66; ++i) code = giveRows(e, image, w, 3);
             if (code == QUIB_OK) code = giveRows(e, image, w, 2);
             if (code == QUIB_OK) code = quib_encoder_finish(e);
             ::setrlimit(RLIMIT_FSIZE, &before);
             ::signal(SIGXFSZ, SIG_DFL);
             return code;
         }},
    };
    const TempDir dir("quib-c-api-path");
    const fs::path target = dir.path / "page.quib";
    for (const PathFailure& f : failures) {
        SCOPED_TRACE(f.name);
        // Written afresh for each failure, so a page spoiled by one case does not affect the next.
        std::ofstream(target) << "the old page";
        {
            Encoder e(quib_encoder_new());
            ASSERT_EQ(quib_encoder_set_path(e.get(), target.c_str()), QUIB_OK);
            ASSERT_EQ(quib_encoder_begin(e.get(), f.width, f.height), QUIB_OK);
            const Bytes image = makeImage(f.width, 3, 11);
            const int code = f.run(e.get(), image, f.width);
            EXPECT_EQ(code, f.code) << quib_encoder_message(e.get());
            if (code != QUIB_OK) {
                const std::string message = quib_encoder_message(e.get());
                EXPECT_EQ(message.rfind(target.string() + ": ", 0), 0u) << message;
                EXPECT_NE(message.find(f.cause), std::string::npos) << message;
                // Neither another finish nor another row may revive the encode: the same code
                // comes back, and the temporary is already gone while the handle still exists.
                EXPECT_EQ(quib_encoder_finish(e.get()), code);  // the code stays
                EXPECT_EQ(quib_encoder_row(e.get(), image.data(), image.size()), code);
                EXPECT_EQ(dir.entries(), std::set<std::string>{"page.quib"});
            }
            // Checked while the handle lives, and again after it is freed. For an encode that was
            // given up the directory is listed only after the free, since until then a temporary
            // may still be there.
            EXPECT_EQ(quib::test::readText(target.string()), "the old page");
        }
        EXPECT_EQ(quib::test::readText(target.string()), "the old page");
        EXPECT_EQ(dir.entries(), std::set<std::string>{"page.quib"});
    }

    // Out of memory at begin, and a directory that does not exist.
    {
        Encoder e(quib_encoder_new());
        ASSERT_EQ(quib_encoder_set_path(e.get(), target.c_str()), QUIB_OK);
        {
            // Makes the first allocation from here on fail. It is created after the path was set,
            // so that it hits begin, and its scope ends before the checks.
            AllocationFailer failer(0);
            EXPECT_EQ(quib_encoder_begin(e.get(), 64, 3), QUIB_ENOMEM);
        }
        EXPECT_EQ(quib::test::readText(target.string()), "the old page");
        EXPECT_EQ(dir.entries(), std::set<std::string>{"page.quib"});
    }
    const std::string nowhere = (dir.path / "no" / "page.quib").string();
    Encoder e(quib_encoder_new());
    // Unlike a decoder, the encoder does not touch the file system when it is given its path; a
    // missing directory shows at begin.
    ASSERT_EQ(quib_encoder_set_path(e.get(), nowhere.c_str()), QUIB_OK);
    EXPECT_EQ(quib_encoder_begin(e.get(), 64, 3), QUIB_EIO);
    EXPECT_EQ(std::string(quib_encoder_message(e.get())),
              nowhere + ": cannot create: No such file or directory");
    // An empty path names no file: refused at begin, before any row is coded.
    Encoder empty(quib_encoder_new());
    ASSERT_EQ(quib_encoder_set_path(empty.get(), ""), QUIB_OK);
    EXPECT_EQ(quib_encoder_begin(empty.get(), 64, 3), QUIB_EIO);
    EXPECT_STREQ(quib_encoder_message(empty.get()), "cannot create: No such file or directory");
}

TEST(CApiEncoder, AWriterThatFailsIsAnIoErrorThatStays) {
    // Enough bytes that they go out in several writes: the header at begin,
    // then in pieces as the rows come and at finish.
    const Bytes image = quib::test::noiseRows(2000, 800, 5);
    // Fails the first, second or third write in turn. The first is the header, so in that case
    // begin already fails and no row is taken.
    for (const int failAt : {0, 1, 2}) {
        SCOPED_TRACE(testing::Message() << "write " << failAt << " fails");
        Encoder e(quib_encoder_new());
        Collected out;
        out.failAt = failAt;
        ASSERT_EQ(quib_encoder_set_writer(e.get(), &Collected::write, &out), QUIB_OK);
        const int code = runEncoder(e.get(), options(0, 2, 2, 1), 2000, 800, image);
        EXPECT_EQ(code, QUIB_EIO);
        EXPECT_NE(std::string(quib_encoder_message(e.get())), "");
        // 250 bytes are a full row of 2000 pixels, so these arguments are good and the code
        // returned is the error that stuck.
        EXPECT_EQ(quib_encoder_row(e.get(), image.data(), 250), QUIB_EIO);
        EXPECT_EQ(quib_encoder_finish(e.get()), QUIB_EIO);
        // Holds the writer's count after two more calls on the failed encoder, so it also shows
        // that finish did not try to write again.
        EXPECT_EQ(out.calls, failAt + 1) << "written on after the failure";
    }
}

TEST(CApiEncoder, MemoryIsReadOnlyOnceFinishedAndCallsKeepTheirOrder) {
    const Bytes image = makeImage(20, 4, 3);
    Encoder e(quib_encoder_new());
    const void* data = nullptr;
    std::size_t size = 0;
    EXPECT_EQ(quib_encoder_begin(e.get(), 20, 4), QUIB_EINVAL);  // no output yet
    // Rows and finish need a begin before them. Refusing them leaves the encoder usable, as the
    // calls that follow show.
    EXPECT_EQ(quib_encoder_row(e.get(), image.data(), 3), QUIB_EINVAL);
    EXPECT_EQ(quib_encoder_finish(e.get()), QUIB_EINVAL);
    ASSERT_EQ(quib_encoder_set_memory(e.get()), QUIB_OK);
    EXPECT_EQ(quib_encoder_set_memory(e.get()), QUIB_EINVAL);
    EXPECT_EQ(quib_encoder_set_path(e.get(), "x.quib"), QUIB_EINVAL);
    ASSERT_EQ(quib_encoder_begin(e.get(), 20, 4), QUIB_OK);
    EXPECT_EQ(quib_encoder_begin(e.get(), 20, 4), QUIB_EINVAL);
    // A refused read of the memory says so in its outputs too.
    data = image.data();
    size = 99;
    // Refused because the encode is still going on. Both outputs were given other values first, so
    // the null and the 0 below must come from this call.
    EXPECT_EQ(quib_encoder_memory(e.get(), &data, &size), QUIB_EINVAL);
    EXPECT_EQ(data, nullptr);
    EXPECT_EQ(size, 0u);
    for (std::uint32_t y = 0; y < 4; ++y) {
        // Too short a row or none: refused, and the row can still be given.
        EXPECT_EQ(quib_encoder_row(e.get(), image.data() + y * 3, 2), QUIB_EINVAL);
        EXPECT_EQ(quib_encoder_row(e.get(), nullptr, 3), QUIB_EINVAL);
        ASSERT_EQ(quib_encoder_row(e.get(), image.data() + y * 3, 3), QUIB_OK);
    }
    // All four rows are in, but the file is complete only after finish, so its bytes are still
    // withheld.
    EXPECT_EQ(quib_encoder_memory(e.get(), &data, &size), QUIB_EINVAL);
    ASSERT_EQ(quib_encoder_finish(e.get()), QUIB_OK);
    EXPECT_EQ(quib_encoder_finish(e.get()), QUIB_EINVAL);
    // A row after finish is refused and leaves the finished file as it is.
    EXPECT_EQ(quib_encoder_row(e.get(), image.data(), 3), QUIB_EINVAL);
    // A run of refused calls has left no message: misuse is told by the return value and does not
    // count as a failure of the encode.
    EXPECT_STREQ(quib_encoder_message(e.get()), "");
    EXPECT_EQ(quib_encoder_rows(e.get()), 4u);
    ASSERT_EQ(quib_encoder_memory(e.get(), &data, &size), QUIB_OK);
    const auto* p = static_cast<const std::uint8_t*>(data);
    const Decoded back = decode(Bytes(p, p + size), "", 20, 4, Source::memory, Method::rows);
    EXPECT_EQ(back.end, QUIB_DONE);
    EXPECT_TRUE(back.image == image);
    size = 99;
    EXPECT_EQ(quib_encoder_memory(e.get(), nullptr, &size), QUIB_EINVAL);
    // The size is cleared although the other output is missing; below, the pointer is cleared
    // although the handle is null. A caller that overlooks the code does not go on with old
    // values.
    EXPECT_EQ(size, 0u);
    data = image.data();
    EXPECT_EQ(quib_encoder_memory(nullptr, &data, &size), QUIB_EINVAL);
    EXPECT_EQ(data, nullptr);
    EXPECT_EQ(quib_encoder_rows(nullptr), 0u);
    EXPECT_STREQ(quib_encoder_message(nullptr), "");
    quib_encoder_free(nullptr);
}

// ---- Threads ----------------------------------------------------------------

TEST(CApiThreads, DistinctHandlesOnDistinctThreadsAtOnce) {
    const char* names[] = {"img-text-page", "img-dither-fs",   "img-lineart",
                           "img-fax-1728",  "rand-carry-pfw1", "d1-truncated-later-block",
                           "stop-split-64", "d2-dup-repeat"};
    // A slot for each thread, written by that thread alone and read after the join, so no lock is
    // needed.
    struct Outcome {
        bool equal = true;
        int encoded = QUIB_OK;
    };
    const TempDir dir("quib-c-api-threads");
    // Sized before the first thread starts and not changed after, because the threads hold
    // references into it.
    std::vector<Outcome> outcomes(std::size(names));
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < std::size(names); ++i) {
        // Looked up on the main thread, so the list of vectors is built before any thread needs
        // it.
        const VectorCase& c = vectorCase(names[i]);
        // The loop's index is copied, since it changes while the threads run. The vector and the
        // slot are taken by reference, as both outlive the threads.
        threads.emplace_back([&c, &dir, &outcome = outcomes[i], i] {
            for (int round = 0; round < 3; ++round) {
                // Round 0 reads from memory by rows, round 1 from the path by rows and round 2
                // through a reader as a whole image.
                const Source source = round == 0   ? Source::memory
                                      : round == 1 ? Source::path
                                                   : Source::reader;
                const Decoded got = decode(c.file, c.path, c.width, c.height, source,
                                           round == 2 ? Method::image : Method::rows);
                outcome.equal = outcome.equal && got.end == c.end && got.image == c.image;
            }
            // And the rows given encoded to a file of the thread's own, and read back.
            if (c.rows == 0) return;
            const std::string target = (dir.path / (c.name + ".quib")).string();
            Encoder e(quib_encoder_new());
            quib_encoder_set_path(e.get(), target.c_str());
            outcome.encoded =
                runEncoder(e.get(), options(static_cast<int>(i % 2), 2, static_cast<int>(i % 3), 1),
                           c.width, c.rows, c.image);
            const Decoded back = decode({}, target, c.width, c.rows, Source::path, Method::rows);
            outcome.equal = outcome.equal && back.end == QUIB_DONE && back.image == c.image;
        });
    }
    // The results may be read only after this, and the directory must not be removed while a
    // thread still writes to it.
    for (std::thread& t : threads) t.join();
    for (std::size_t i = 0; i < std::size(names); ++i) {
        EXPECT_TRUE(outcomes[i].equal) << names[i];
        EXPECT_EQ(outcomes[i].encoded, QUIB_OK) << names[i];
    }
}

// ---- A guest in the caller's process ----------------------------------------

// The encoder's entry points, from the library linked in or from libquib.so
// loaded by dlopen.
struct EncoderCalls {
    decltype(&quib_encoder_new) create = &quib_encoder_new;
    decltype(&quib_encoder_set_path) setPath = &quib_encoder_set_path;
    decltype(&quib_encoder_begin) begin = &quib_encoder_begin;
    decltype(&quib_encoder_row) row = &quib_encoder_row;
    decltype(&quib_encoder_finish) finish = &quib_encoder_finish;
    decltype(&quib_encoder_free) release = &quib_encoder_free;

    // A 16 x 2 page written to path.
    int writePage(const std::string& path) const {
        quib_encoder* e = create();
        const std::uint8_t rows[2][2] = {{0xF0, 0x0F}, {0x0F, 0xF0}};
        int code = setPath(e, path.c_str());
        if (code == QUIB_OK) code = begin(e, 16, 2);
        for (const auto& r : rows) {
            if (code == QUIB_OK) code = row(e, r, sizeof r);
        }
        if (code == QUIB_OK) code = finish(e);
        // Runs whatever the calls before gave, so a failed page leaves no handle behind; the first
        // failing code is what is returned.
        release(e);
        return code;
    }
};

// Keeps libquib.so loaded for the object's lifetime. Function pointers taken from calls() are good
// only while the object lives, and loaded() must be asked before they are taken. Symbols are bound
// at load time and kept out of the process's global names, so that the linked copy and this one
// stay apart.
class SharedLibrary {
  public:
    SharedLibrary() : handle_(::dlopen(QUIB_SHARED_LIBRARY, RTLD_NOW | RTLD_LOCAL)) {}
    ~SharedLibrary() {
        if (handle_ != nullptr) ::dlclose(handle_);
    }
    // A copy would close the same handle a second time.
    SharedLibrary(const SharedLibrary&) = delete;
    SharedLibrary& operator=(const SharedLibrary&) = delete;
    bool loaded() const { return handle_ != nullptr; }
    EncoderCalls calls() const {
        EncoderCalls c;
        // dlsym gives a plain pointer without a type, so each one is cast to the type of the
        // linked function. The cast hides a change of signature between the header and the loaded
        // library.
        c.create = reinterpret_cast<decltype(c.create)>(::dlsym(handle_, "quib_encoder_new"));
        c.setPath =
            reinterpret_cast<decltype(c.setPath)>(::dlsym(handle_, "quib_encoder_set_path"));
        c.begin = reinterpret_cast<decltype(c.begin)>(::dlsym(handle_, "quib_encoder_begin"));
        c.row = reinterpret_cast<decltype(c.row)>(::dlsym(handle_, "quib_encoder_row"));
        c.finish = reinterpret_cast<decltype(c.finish)>(::dlsym(handle_, "quib_encoder_finish"));
        c.release = reinterpret_cast<decltype(c.release)>(::dlsym(handle_, "quib_encoder_free"));
        return c;
    }

  private:
    void* handle_;
};

mode_t modeOf(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    // The mask keeps the permission bits with set-id and sticky bits, and drops the file type that
    // stat puts in the same word.
    return st.st_mode & 07777;
}

// A path output takes the umask in force when it is created, whenever the
// library was loaded; a replaced file keeps its mode.
TEST(CApiGuest, PathOutputsTakeTheUmaskInForceWhenCreated) {
    const TempDir dir("quib-c-api-umask");
    SharedLibrary shared;
    ASSERT_TRUE(shared.loaded()) << ::dlerror();
    // Reading the umask means setting it, so the old value is kept here and put back at the end;
    // it belongs to the whole process and would carry over into later tests.
    const mode_t before = ::umask(022);
    const std::pair<const char*, EncoderCalls> libraries[] = {{"linked", EncoderCalls{}},
                                                              {"dlopen", shared.calls()}};
    for (const auto& [name, calls] : libraries) {
        for (const mode_t mask : {mode_t{077}, mode_t{022}, mode_t{002}, mode_t{0}}) {
            SCOPED_TRACE(testing::Message() << name << ", umask " << std::oct << mask);
            ::umask(mask);
            const std::string path = (dir.path / "new.quib").string();
            EXPECT_EQ(calls.writePage(path), QUIB_OK);
            // The usual 0666 less the mask: 077 gives 0600, 022 gives 0644, 002 gives 0664 and 0
            // gives 0666.
            EXPECT_EQ(modeOf(path), 0666 & ~mask);
            // Replaced under another umask: the old mode stays.
            ::chmod(path.c_str(), 0640);
            ::umask(mask ^ 077);
            // The umask was turned round for the low six bits, 022 becoming 055, for instance. A
            // file made afresh would get a mode from that umask and not 0640, so the mode seen
            // below must have been taken over from the old file.
            EXPECT_EQ(calls.writePage(path), QUIB_OK);
            EXPECT_EQ(modeOf(path), 0640u);
            // The next round needs the path to be free, or it would test a replacement where it
            // means to test a new file.
            fs::remove(path);
        }
    }
    ::umask(before);
}

// While the library loads and unloads, again and again, the process's umask
// stays as it was: a thread creating files all along gets none writable by
// group or others.
TEST(CApiGuest, LoadingTheLibraryLeavesTheUmaskAlone) {
    const TempDir dir("quib-c-api-load");
    // With 022 in force no new file is writable by group or others. A library that read the umask
    // by setting it to 0 and back would open a short gap, and the thread below is there to catch a
    // file made in it.
    const mode_t before = ::umask(022);
    std::atomic<bool> loading{true};
    std::atomic<int> created{0}, writable{0};
    std::thread files([&] {
        const std::string path = (dir.path / "probe").string();
        while (loading.load()) {
            // O_EXCL insists on a new file, because an existing one would keep its old mode and
            // say nothing about the umask now in force. That is also why the file is unlinked at
            // the end of each round.
            const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0666);
            if (fd < 0) continue;
            struct stat st {};
            ::fstat(fd, &st);
            if ((st.st_mode & 022) != 0) ++writable;
            ++created;
            ::close(fd);
            ::unlink(path.c_str());
        }
    });
    int loads = 0;
    for (; loads < 3000; ++loads) {
        // Loaded and closed again within one pass of the loop. The loop ends early if a load
        // fails, and the count below then falls short of 3000.
        SharedLibrary shared;
        if (!shared.loaded()) break;
    }
    loading = false;
    // The thread has to be finished before the umask is restored, as the old mask may allow files
    // that the thread would count as writable.
    files.join();
    ::umask(before);
    EXPECT_EQ(loads, 3000) << ::dlerror();
    // Without a single file created, the check for writable ones below would pass without having
    // tested anything.
    EXPECT_GT(created.load(), 0);
    EXPECT_EQ(writable.load(), 0) << "of " << created.load() << " files";
}

// The C API's own work, messages included, allocates nothing through
// operator new, whose failure would throw through a C caller and which the
// allocation hook does not see.
TEST(CApi, EntryPointsAllocateOnlyThroughTheCoresAllocator) {
    const VectorCase& cut = vectorCase("d1-truncated-later-block");
    const TempDir dir("quib-c-api-new");
    const std::string missing = (dir.path / "missing.quib").string();
    const std::string output = (dir.path / "a.quib").string();
    Bytes row(strideOf(cut.width) + 8, 0x5A);
    // The calls under watch: the count of operator new's blocks.
    const auto watched = [](const std::function<void()>& calls) {
        NewWatch watch;
        calls();
        return NewWatch::calls.load();
    };
    // Runs to the end code through the row buffer above, so that the loop itself allocates nothing
    // while it is watched.
    const auto decodeAll = [&](quib_decoder* d) {
        int code = QUIB_OK;
        while ((code = quib_decoder_row(d, row.data(), strideOf(cut.width))) == QUIB_OK) {
        }
        return code;
    };
    struct Case {
        const char* name;
        std::function<std::size_t()> run;
    };
    const Case cases[] = {
        {"a decoder on a path that does not open",
         [&] {
             quib_decoder* d = nullptr;
             const std::size_t n = watched([&] {
                 d = quib_decoder_new();
                 EXPECT_EQ(quib_decoder_set_path(d, missing.c_str()), QUIB_EIO);
                 quib_decoder_free(d);
             });
             return n;
         }},
        {"a decode to the damage, from a path",
         [&] {
             return watched([&] {
                 quib_decoder* d = quib_decoder_new();
                 EXPECT_EQ(quib_decoder_set_path(d, cut.path.c_str()), QUIB_OK);
                 EXPECT_EQ(decodeAll(d), cut.end);
                 quib_decoder_free(d);
             });
         }},
        {"a decode whose reader fails",
         [&] {
             // Fails 6 bytes after the 24 of the header, so the header is read and the message has
             // to name a row. The reader is set up outside the watch.
             PieceReader reader{&cut.file, 30};
             return watched([&] {
                 quib_decoder* d = quib_decoder_new();
                 EXPECT_EQ(quib_decoder_set_reader(d, &PieceReader::read, &reader), QUIB_OK);
                 EXPECT_EQ(decodeAll(d), QUIB_EIO);
                 quib_decoder_free(d);
             });
         }},
        {"an encoder's handle, path, bad calls and messages",
         [&] {
             return watched([&] {
                 quib_encoder* e = quib_encoder_new();
                 EXPECT_EQ(quib_encoder_set_path(e, output.c_str()), QUIB_OK);
                 // A width of 0 is refused with a message that names the limits, so this covers
                 // putting a message together from numbers.
                 EXPECT_EQ(quib_encoder_begin(e, 0, 1), QUIB_EINVAL);
                 quib_encoder_free(e);
             });
         }},
        {"an encode to memory output",
         [&] {
             // The handle and its output are made before the watch begins; what is counted is the
             // encode itself, from begin to reading the memory.
             quib_encoder* e = quib_encoder_new();
             EXPECT_EQ(quib_encoder_set_memory(e), QUIB_OK);
             const std::size_t n = watched([&] {
                 // 64 pixels are 8 bytes a row, which is the size of the rows given below.
                 EXPECT_EQ(quib_encoder_begin(e, 64, 2), QUIB_OK);
                 EXPECT_EQ(quib_encoder_row(e, row.data(), 8), QUIB_OK);
                 EXPECT_EQ(quib_encoder_row(e, row.data(), 8), QUIB_OK);
                 EXPECT_EQ(quib_encoder_finish(e), QUIB_OK);
                 EXPECT_EQ(quib_encoder_row(e, row.data(), 8), QUIB_EINVAL);
                 const void* data = nullptr;
                 std::size_t size = 0;
                 EXPECT_EQ(quib_encoder_memory(e, &data, &size), QUIB_OK);
             });
             quib_encoder_free(e);
             return n;
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.run(), 0u);
    }
}

}  // namespace
