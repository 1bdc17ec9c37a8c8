/* quib: read and write QUIB bi-level images from C.
 *
 * A decoder or encoder is an opaque handle. A decoder reads from memory, a
 * path or a read callback, and gives the image's rows one by one or all at
 * once; an encoder takes rows one by one and writes to memory, a path or a
 * write callback. The lifecycle of both: _new, set the source or output and
 * any options, then rows, then _free.
 *
 * Rows are packed, most significant bit first, quib_row_bytes(width) bytes; a
 * set bit is a pixel of value 1, as in the files. What a pixel value shows is
 * the file's polarity: with white_first, value 0 is white and 1 black;
 * otherwise value 0 is black and 1 white. Bits past the width are 0 in decoded
 * rows and ignored in rows to encode. A decoder can give rows in a viewer's
 * form instead (QUIB_OPT_OUTPUT).
 *
 * Errors. Every function that can fail gives QUIB_OK (0) or a negative QUIB_E*
 * code; quib_strerror names a code, and quib_decoder_message /
 * quib_encoder_message give the handle's last error as one line that names
 * the file and where the decode ended ("scan.quib: truncated after row 14 of
 * 40"). A message is the handle's: it stays valid until the next call on the
 * handle or its _free. Errors are sticky: once a decode or encode has failed,
 * every further row, image, begin or finish call on the handle gives the same
 * code. A call with bad arguments (NULL, a short buffer, a value out of range)
 * or made before its time gives QUIB_EINVAL and changes nothing; an encoder
 * given more rows than its height, or finished before its last row, fails
 * for good with QUIB_EINVAL. One handle is used by one thread at a time.
 *
 * There is no global or per-thread state: distinct handles may be used on
 * distinct threads at once. Nothing allocates from the header's claim: a
 * row-by-row decode stays a few rows wide whatever the image's size.
 *
 * Versions. A minor version (1.x) may add functions, options and output
 * modes, and codes for them; it changes no existing function, enum value or
 * struct layout, so a program built against 1.0 runs with every 1.x library.
 * A program that needs something added later checks quib_version_number() at
 * run time; an option or mode the library does not know is refused with
 * QUIB_EINVAL, never ignored.
 */
#ifndef QUIB_H
#define QUIB_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* On Windows the library is quib.dll: its own build defines QUIB_BUILDING_DLL,
 * a program that links the static library defines QUIB_STATIC. */
#if defined(_WIN32) && defined(QUIB_BUILDING_DLL)
#define QUIB_API __declspec(dllexport)
#elif defined(_WIN32) && defined(QUIB_STATIC)
#define QUIB_API
#elif defined(_WIN32)
#define QUIB_API __declspec(dllimport)
#else
#define QUIB_API __attribute__((visibility("default")))
#endif

/* The version of this header; quib_version and quib_version_number give the
 * library's, which may be a later minor version. */
#define QUIB_VERSION_MAJOR 1
#define QUIB_VERSION_MINOR 0
#define QUIB_VERSION_PATCH 0
/* major * 10000 + minor * 100 + patch: 10000 for 1.0.0. */
#define QUIB_VERSION_NUMBER \
    (QUIB_VERSION_MAJOR * 10000 + QUIB_VERSION_MINOR * 100 + QUIB_VERSION_PATCH)

enum quib_code {
    QUIB_OK = 0,
    QUIB_DONE = 1,        /* quib_decoder_row: every row was given */
    QUIB_ENOTQUIB = -1,   /* not a file of this format, or shorter than its header */
    QUIB_ETRUNCATED = -2, /* the data ends after the header, before the last row */
    QUIB_ECORRUPT = -3,   /* the bitstream cannot be decoded */
    QUIB_ESTOP = -4,      /* a stop code ends the bitstream before the last row */
    QUIB_ELIMITS = -5,    /* the image is larger than the decoder's limits */
    QUIB_EINVAL = -6,     /* a bad argument, an unknown option, or a call out of order */
    QUIB_ENOMEM = -7,     /* out of memory */
    QUIB_EIO = -8,        /* a file or callback could not be opened, read or written */
    QUIB_ERUNTOOLONG = -9 /* encode: a run of pixels no code of the format can express */
};

/* The name of a code: "truncated", ...; a static string. */
QUIB_API const char* quib_strerror(int code);
/* The library's version, "major.minor.patch"; a static string. */
QUIB_API const char* quib_version(void);
/* The library's version as QUIB_VERSION_NUMBER counts it. */
QUIB_API int quib_version_number(void);

/* The largest width and height the format holds. */
#define QUIB_MAX_DIMENSION 65535u

/* Bytes of a packed row of width pixels, width / 8 rounded up, for every
 * width: no overflow, also on a 32-bit size_t, and the same count past
 * QUIB_MAX_DIMENSION (which no file or encoder has) for a caller that sizes
 * the rows of other images. */
QUIB_API size_t quib_row_bytes(uint32_t width);

/* Options, set with quib_decoder_set_option or quib_encoder_set_option
 * before the first row (decoder) or quib_encoder_begin (encoder). A minor
 * version may add options; their values never change. */
enum quib_option {
    /* Decoder: the form of the rows given, a quib_output; default
     * QUIB_OUTPUT_PACKED. */
    QUIB_OPT_OUTPUT = 1,

    /* Encoder. */
    QUIB_OPT_WHITE_FIRST = 16,      /* store entry 0 white, entry 1 black: 0 (default) or 1 */
    QUIB_OPT_ORDER = 17,            /* 2 (default) or 0, stored for imaging hosts */
    QUIB_OPT_PAIR_FLAG_WORD = 18,   /* 0 (default) to 65535: 2 and above gives row pairs a flag */
    QUIB_OPT_INTERPOLATE = 19,      /* with a pair flag word >= 2: code a pair's first row as
                                       interpolated wherever that is exact; 0 (default) or 1 */
    QUIB_OPT_HIGH_ESCAPE_BITS = 20, /* raw bits of a long run's escape: 3 or 6, or 0 (default)
                                       for the smallest that codes every run of the width */
    QUIB_OPT_MIN_REPEAT = 21        /* shortest run of vertical-0 steps coded as one repeat:
                                       20 (default), 1 and above, or 0 for never */
};

/* The decoder's output modes. */
enum quib_output {
    QUIB_OUTPUT_PACKED = 0,       /* packed rows as stored: a set bit is a pixel of value 1 */
    QUIB_OUTPUT_PACKED_BLACK = 1, /* packed rows, a set bit is a black pixel, whatever the
                                     file's polarity */
    QUIB_OUTPUT_GREY8 = 2         /* a byte a pixel, width bytes a row: 0 black, 255 white */
};

/* ---- Decoding ---------------------------------------------------------- */

typedef struct quib_decoder quib_decoder;

/* What the header says. Its layout is fixed for every 1.x version. */
typedef struct quib_info {
    uint32_t width, height;
    int white_first;      /* palette entry 0 white, entry 1 black */
    int order;            /* 2 or 0, stored for imaging hosts */
    int pair_flag_word;   /* 0, 1, or 2 and above: row pairs carry an interpolation flag */
    int high_escape_bits; /* raw bits of a long run's escape: 3 or 6 */
} quib_info;

/* Puts up to n bytes at dst and sets *got to their count (0 at the end of the
 * data); gives 0, or non-zero for a failed read. A count above n is a failed
 * read: the decode ends with QUIB_EIO. */
typedef int (*quib_read_fn)(void* user, void* dst, size_t n, size_t* got);

/* A new decoder, or NULL when out of memory. */
QUIB_API quib_decoder* quib_decoder_new(void);
/* Frees the decoder and closes a file it opened; NULL is allowed. */
QUIB_API void quib_decoder_free(quib_decoder* d);

/* The source: set once, before quib_decoder_info or the first row. The memory
 * and the reader's user data must stay valid while the decoder reads them. */
QUIB_API int quib_decoder_set_memory(quib_decoder* d, const void* data, size_t size);
QUIB_API int quib_decoder_set_path(quib_decoder* d, const char* path);
QUIB_API int quib_decoder_set_reader(quib_decoder* d, quib_read_fn read, void* user);

/* The largest image the decoder accepts; 0 for no limit of that kind. The
 * default admits every size the format can hold (65535 x 65535). Set before
 * the header is read. A larger image ends the decode with QUIB_ELIMITS before
 * anything is allocated for it; quib_decoder_info still describes it. */
QUIB_API int quib_decoder_set_limits(quib_decoder* d, uint32_t max_width, uint32_t max_height,
                                     uint64_t max_pixels);

/* QUIB_OPT_OUTPUT, before the first row; another option gives QUIB_EINVAL. */
QUIB_API int quib_decoder_set_option(quib_decoder* d, enum quib_option option, int value);
QUIB_API int quib_decoder_get_option(const quib_decoder* d, enum quib_option option, int* value);

/* Reads the header (once) and describes the image. QUIB_OK whenever the
 * header was read and is within the limits, also after the decode has ended;
 * QUIB_ELIMITS with *info filled when the image is over the limits; otherwise
 * the error, *info unchanged. */
QUIB_API int quib_decoder_info(quib_decoder* d, quib_info* info);

/* Bytes of one row in the decoder's output mode (quib_row_bytes(width), or
 * width for QUIB_OUTPUT_GREY8); reads the header. 0 when the header cannot be
 * read or the image is 0 pixels wide. */
QUIB_API size_t quib_decoder_row_bytes(quib_decoder* d);

/* The next row into row (row_bytes >= quib_decoder_row_bytes): QUIB_OK,
 * QUIB_DONE after the last row, or an error. A truncated, corrupt or stopped
 * file gives its rows up to the damage as QUIB_OK and then the error. After
 * an error or QUIB_DONE every further decode call gives the same code. */
QUIB_API int quib_decoder_row(quib_decoder* d, void* row, size_t row_bytes);

/* Every remaining row, row y at out + y * quib_decoder_row_bytes(d): QUIB_OK
 * or the error of quib_decoder_row (rows before the damage are written, the
 * rest are left as they were). out_bytes >= quib_decoder_row_bytes(d) *
 * height. */
QUIB_API int quib_decoder_image(quib_decoder* d, void* out, size_t out_bytes);

/* Rows given so far. */
QUIB_API uint32_t quib_decoder_rows(const quib_decoder* d);

/* Once every row was given (quib_decoder_row gave QUIB_DONE, or
 * quib_decoder_image QUIB_OK): the bytes of the source the image took, its
 * header and its bitstream up to the byte that holds its last bit; 0 before,
 * and after an error. The format marks no end of its data, so a source longer
 * than this holds data after the image, which the decoder never reads as
 * rows; comparing it with the source's size finds it. */
QUIB_API uint64_t quib_decoder_data_bytes(const quib_decoder* d);

/* The decoder's last error as one line ("" when there is none). */
QUIB_API const char* quib_decoder_message(const quib_decoder* d);

/* ---- Encoding ---------------------------------------------------------- */

typedef struct quib_encoder quib_encoder;

/* Takes n bytes of the file at src; gives 0, or non-zero when it cannot. */
typedef int (*quib_write_fn)(void* user, const void* src, size_t n);

/* A new encoder with the default options (the smallest files for scanned
 * pages), or NULL when out of memory. */
QUIB_API quib_encoder* quib_encoder_new(void);
/* Frees the encoder and its memory output. An output path that was not
 * finished is removed, and a file it would have replaced is left as it was. */
QUIB_API void quib_encoder_free(quib_encoder* e);

/* An encoder option (QUIB_OPT_WHITE_FIRST and after), before
 * quib_encoder_begin: QUIB_OK, or QUIB_EINVAL for a decoder option, an
 * unknown option or a value out of its range, and nothing changes. */
QUIB_API int quib_encoder_set_option(quib_encoder* e, enum quib_option option, int value);
QUIB_API int quib_encoder_get_option(const quib_encoder* e, enum quib_option option, int* value);

/* The output, set once before quib_encoder_begin: memory that the encoder
 * grows (read it with quib_encoder_memory after quib_encoder_finish), a path
 * (written under a temporary name beside it and renamed into place by
 * quib_encoder_finish), or a write callback. */
QUIB_API int quib_encoder_set_memory(quib_encoder* e);
QUIB_API int quib_encoder_set_path(quib_encoder* e, const char* path);
QUIB_API int quib_encoder_set_writer(quib_encoder* e, quib_write_fn write, void* user);

/* Width and height 1 to QUIB_MAX_DIMENSION (another size gives QUIB_EINVAL,
 * with a message, and changes nothing); writes the header. */
QUIB_API int quib_encoder_begin(quib_encoder* e, uint32_t width, uint32_t height);
/* The next row, from the top; row_bytes >= quib_row_bytes(width). */
QUIB_API int quib_encoder_row(quib_encoder* e, const void* row, size_t row_bytes);
/* After the last row: the final bits, and a path output renamed into place. */
QUIB_API int quib_encoder_finish(quib_encoder* e);

/* Rows taken so far. */
QUIB_API uint32_t quib_encoder_rows(const quib_encoder* e);
/* A memory output once quib_encoder_finish gave QUIB_OK: QUIB_OK with the
 * file at *data, *size bytes. The bytes stay the encoder's, valid until
 * quib_encoder_free; copy them to keep them longer. Otherwise QUIB_EINVAL,
 * and *data and *size (where not NULL) are set to NULL and 0. */
QUIB_API int quib_encoder_memory(const quib_encoder* e, const void** data, size_t* size);
/* The encoder's last error as one line ("" when there is none). */
QUIB_API const char* quib_encoder_message(const quib_encoder* e);

#ifdef __cplusplus
}
#endif

#endif /* QUIB_H */
