/* quib: read and write QUIB bi-level images from C.
 *
 * A decoder or encoder is an opaque handle. A decoder reads from memory, a
 * path or a read callback, and gives the image's rows one by one or all at
 * once; an encoder takes rows one by one and writes to memory, a path or a
 * write callback.
 *
 * Rows are packed, most significant bit first, (width + 7) / 8 bytes; a set
 * bit is a pixel of value 1, as in the files. What a pixel value shows is the
 * file's polarity: with white_first, value 0 is white and 1 black; otherwise
 * value 0 is black and 1 white. Bits past the width are 0 in decoded rows and
 * ignored in rows to encode.
 *
 * Every function that can fail gives QUIB_OK (0) or a negative QUIB_E* code;
 * quib_strerror names a code, and quib_decoder_message / quib_encoder_message
 * give the last error of a handle as one line that names the file and where
 * the decode ended ("scan.quib: truncated after row 14 of 40"). There is no
 * global or per-thread state: distinct handles may be used on distinct
 * threads at once. Nothing allocates from the header's claim: a row-by-row
 * decode stays a few rows wide whatever the image's size.
 */
#ifndef QUIB_H
#define QUIB_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(_WIN32)
#define QUIB_API
#else
#define QUIB_API __attribute__((visibility("default")))
#endif

enum quib_code {
    QUIB_OK = 0,
    QUIB_DONE = 1,        /* quib_decode_row: every row was given */
    QUIB_ENOTQUIB = -1,   /* not a file of this format */
    QUIB_ETRUNCATED = -2, /* the data ends before the last row (or within the header) */
    QUIB_ECORRUPT = -3,   /* the bitstream cannot be decoded */
    QUIB_ESTOP = -4,      /* a stop code ends the bitstream before the last row */
    QUIB_ELIMITS = -5,    /* the image is larger than the handle's limits */
    QUIB_EINVAL = -6,     /* a bad argument, or a call out of order */
    QUIB_ENOMEM = -7,     /* out of memory */
    QUIB_EIO = -8,        /* a file could not be opened, read or written */
    QUIB_ERUNTOOLONG = -9 /* encode: a run of pixels no code of the format can express */
};

/* The name of a code: "truncated", ... */
QUIB_API const char* quib_strerror(int code);
/* The library's version, "major.minor.patch". */
QUIB_API const char* quib_version(void);

/* ---- Decoding ---------------------------------------------------------- */

typedef struct quib_decoder quib_decoder;

typedef struct quib_info {
    uint32_t width, height;
    int white_first;      /* palette entry 0 white, entry 1 black */
    int order;            /* 2 or 0, stored for imaging hosts */
    int pair_flag_word;   /* 0, 1, or 2 and above: row pairs carry an interpolation flag */
    int high_escape_bits; /* raw bits of a long run's escape: 3 or 6 */
} quib_info;

/* Puts up to n bytes at dst and sets *got (0 at the end of the data);
 * gives 0, or non-zero for a failed read. */
typedef int (*quib_read_fn)(void* user, void* dst, size_t n, size_t* got);

/* A new decoder, or NULL when out of memory. */
QUIB_API quib_decoder* quib_decoder_new(void);
/* Frees the decoder and closes a file it opened; NULL is allowed. */
QUIB_API void quib_decoder_free(quib_decoder* d);

/* The source: set once, before quib_decode_info or the first row. The memory
 * must stay valid while the decoder reads it. */
QUIB_API int quib_decoder_set_memory(quib_decoder* d, const void* data, size_t size);
QUIB_API int quib_decoder_set_path(quib_decoder* d, const char* path);
QUIB_API int quib_decoder_set_reader(quib_decoder* d, quib_read_fn read, void* user);

/* The largest image the decoder accepts; 0 for no limit of that kind. The
 * default admits every size the format can hold (65535 x 65535). */
QUIB_API int quib_decoder_set_limits(quib_decoder* d, uint32_t max_width, uint32_t max_height,
                                     uint64_t max_pixels);

/* Reads the header (once) and describes the image: QUIB_OK whenever the
 * header was read, also after the decode has ended. */
QUIB_API int quib_decode_info(quib_decoder* d, quib_info* info);

/* The next row into row (row_bytes >= (width + 7) / 8): QUIB_OK, QUIB_DONE
 * after the last row, or an error. A truncated, corrupt or stopped file gives
 * its rows up to the damage as QUIB_OK and then the error. After an error or
 * QUIB_DONE every further decode call gives the same code; a call with bad
 * arguments gives QUIB_EINVAL and changes nothing. */
QUIB_API int quib_decode_row(quib_decoder* d, void* row, size_t row_bytes);

/* Every remaining row, row y at out + y * ((width + 7) / 8): QUIB_OK or the
 * error of quib_decode_row (rows before the damage are written, the rest are
 * left as they were). out_bytes >= ((width + 7) / 8) * height. */
QUIB_API int quib_decode_image(quib_decoder* d, void* out, size_t out_bytes);

/* Rows given so far. */
QUIB_API uint32_t quib_decoder_rows(const quib_decoder* d);

/* The decoder's last error as one line ("" when there is none). */
QUIB_API const char* quib_decoder_message(const quib_decoder* d);

/* ---- Encoding ---------------------------------------------------------- */

typedef struct quib_encoder quib_encoder;

typedef struct quib_encode_options {
    int white_first;    /* store entry 0 white, entry 1 black; default 0 */
    int order;          /* 2 (default) or 0 */
    int pair_flag_word; /* 0 (default), 1, or 2 and above */
    int interpolate;    /* with pair_flag_word >= 2: code a pair's first row as
                           interpolated wherever that is exact; default 0 */
} quib_encode_options;

/* Takes n bytes of the file at src; gives 0, or non-zero when it cannot. */
typedef int (*quib_write_fn)(void* user, const void* src, size_t n);

/* The defaults: the smallest files for scanned pages. */
QUIB_API void quib_encode_options_init(quib_encode_options* options);

QUIB_API quib_encoder* quib_encoder_new(void);
/* Frees the encoder. An output path that was not finished is removed, and a
 * file it would have replaced is left as it was. */
QUIB_API void quib_encoder_free(quib_encoder* e);

/* Before quib_encoder_begin. */
QUIB_API int quib_encoder_set_options(quib_encoder* e, const quib_encode_options* options);

/* The output, set once before quib_encoder_begin: memory that the encoder
 * grows (read it with quib_encoder_memory after quib_encoder_finish), a path
 * (written under a temporary name beside it and renamed into place by
 * quib_encoder_finish), or a write callback. */
QUIB_API int quib_encoder_set_memory(quib_encoder* e);
QUIB_API int quib_encoder_set_path(quib_encoder* e, const char* path);
QUIB_API int quib_encoder_set_writer(quib_encoder* e, quib_write_fn write, void* user);

/* Width and height 1 to 65535 (another size gives QUIB_EINVAL and changes
 * nothing); writes the header. */
QUIB_API int quib_encoder_begin(quib_encoder* e, uint32_t width, uint32_t height);
/* The next row, from the top; row_bytes >= (width + 7) / 8. */
QUIB_API int quib_encoder_row(quib_encoder* e, const void* row, size_t row_bytes);
/* After the last row: the final bits, and a path output renamed into place. */
QUIB_API int quib_encoder_finish(quib_encoder* e);

/* Rows taken so far. */
QUIB_API uint32_t quib_encoder_rows(const quib_encoder* e);
/* A memory output, complete once quib_encoder_finish gave QUIB_OK; the bytes
 * belong to the encoder. */
QUIB_API int quib_encoder_memory(const quib_encoder* e, const void** data, size_t* size);
/* The encoder's last error as one line ("" when there is none). */
QUIB_API const char* quib_encoder_message(const quib_encoder* e);

#ifdef __cplusplus
}
#endif

#endif /* QUIB_H */
