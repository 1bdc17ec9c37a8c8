/* The gdk-pixbuf loader of QUIB images (libpixbufloader-quib.so), over the C
 * API of libquib: programs that read images through gdk-pixbuf (viewers, the
 * thumbnailer) read the format through it.
 *
 * A page becomes an RGB pixbuf of the size the caller asks for (size_func),
 * never larger than the page: the rows are decoded one by one and averaged
 * into the pixbuf as they come, each pixel the share of the page's area under
 * it that is white, so a thumbnail costs memory in proportion to the
 * thumbnail and thin strokes stay visible as grey. At the page's own size
 * every pixel is black or white as the file's palette says. A pixbuf larger
 * than QUIB_PIXBUF_MAX_PIXELS is refused before anything is allocated.
 *
 * Both loading from a file and incremental loading work; the incremental path
 * gathers the data, reads the header as soon as it is in and decodes when the
 * data is complete (the decoder pulls its input, so it does not resume
 * between increments), announcing each pixbuf row as it is finished. The
 * pixbuf is made when the first row is decoded: a file that gives no row
 * gives no pixbuf. A damaged file gives a pixbuf with the rows before the
 * damage (the rows after it grey) and the decoder's message, which names the
 * row, as a GError: gdk_pixbuf_new_from_file returns both, and a
 * GdkPixbufLoader keeps the pixbuf while its close reports the error.
 */
#define GDK_PIXBUF_ENABLE_BACKEND
#include <gdk-pixbuf/gdk-pixbuf-io.h>
#undef GDK_PIXBUF_ENABLE_BACKEND

#include <quib/quib.h>
#include <stdio.h>
#include <string.h>

/* The grey of rows the data does not reach. */
#define QUIB_MISSING_ROW_GREY 0x80

/* The largest pixbuf the loader makes: 2^28 pixels, a 768 MiB RGB pixbuf
 * (16384 x 16384; an A4 page at 1200 dpi has 139 million). A larger page
 * loads only scaled down, as thumbnailers ask for it, which every size the
 * format holds allows. */
#define QUIB_PIXBUF_MAX_PIXELS (1u << 28)

typedef struct {
    GdkPixbufModuleSizeFunc size_func;
    GdkPixbufModulePreparedFunc prepared_func;
    GdkPixbufModuleUpdatedFunc updated_func;
    gpointer user_data;
    GByteArray* data;
    gboolean sized;    /* the header is in and size_func was asked */
    quib_info info;    /* once sized */
    int width, height; /* the pixbuf's, once sized */
    GdkPixbuf* pixbuf; /* once the first row is decoded; the context's own reference */
} QuibLoadContext;

static GdkPixbufError pixbuf_error_of(int code) {
    switch (code) {
        case QUIB_ENOTQUIB:
            return GDK_PIXBUF_ERROR_UNKNOWN_TYPE;
        case QUIB_ENOMEM:
        case QUIB_ELIMITS:
            return GDK_PIXBUF_ERROR_INSUFFICIENT_MEMORY;
        case QUIB_EIO:
            return GDK_PIXBUF_ERROR_FAILED;
        default:
            return GDK_PIXBUF_ERROR_CORRUPT_IMAGE;
    }
}

static void set_decoder_error(GError** error, const quib_decoder* d, int code) {
    const char* message = d != NULL ? quib_decoder_message(d) : "";
    g_set_error(error, GDK_PIXBUF_ERROR, pixbuf_error_of(code), "QUIB: %s",
                message[0] != '\0' ? message : quib_strerror(code));
}

static void set_no_memory_error(GError** error, const char* what) {
    g_set_error(error, GDK_PIXBUF_ERROR, GDK_PIXBUF_ERROR_INSUFFICIENT_MEMORY,
                "QUIB: not enough memory for %s", what);
}

/* TRUE when a pixbuf of width x height may be made of the page, else FALSE
 * with the error set. */
static gboolean fits_a_pixbuf(const quib_info* info, int width, int height, GError** error) {
    if (info->width == 0 || info->height == 0) {
        g_set_error(error, GDK_PIXBUF_ERROR, GDK_PIXBUF_ERROR_CORRUPT_IMAGE,
                    "QUIB: the image is %u x %u pixels, which no pixbuf can hold", info->width,
                    info->height);
        return FALSE;
    }
    if ((guint64)width * (guint64)height > QUIB_PIXBUF_MAX_PIXELS) {
        g_set_error(error, GDK_PIXBUF_ERROR, GDK_PIXBUF_ERROR_INSUFFICIENT_MEMORY,
                    "QUIB: a pixbuf of %d x %d pixels is over the loader's limit of %u pixels "
                    "(the image is %u x %u; load it at a smaller size)",
                    width, height, QUIB_PIXBUF_MAX_PIXELS, info->width, info->height);
        return FALSE;
    }
    return TRUE;
}

/* The pixels of the page that one pixbuf column covers, in units of
 * 1 / pixbuf width of a page pixel: the first and last page pixels it
 * touches, the units of each it covers, and every pixel between whole. */
typedef struct {
    guint32 first, last;
    guint32 first_units, last_units;
} ColumnSpan;

/* The page's rows averaged into the pixbuf as they are decoded. A page row
 * covers at most two pixbuf rows, so two rows of sums are in flight. */
typedef struct {
    const quib_info* info;
    int width, height; /* the pixbuf's, at most the page's */
    GdkPixbufModulePreparedFunc prepared_func;
    GdkPixbufModuleUpdatedFunc updated_func;
    gpointer user_data;
    GdkPixbuf* pixbuf;    /* made at the first row */
    guint64* words;       /* the page row, host order, most significant bit first */
    size_t word_count;    /* ceil(page width / 64) */
    guint32* ones;        /* ones[k]: set bits in words before word k */
    ColumnSpan* spans;    /* per pixbuf column */
    guint64* ink[2];      /* the black area under each pixel of the rows in flight */
    guchar (*shades)[24]; /* at the page's own size: the RGB of each byte's 8 pixels */
    guint32 page_rows;    /* page rows taken */
    int done_rows;        /* pixbuf rows finished */
} PageScaler;

static gboolean scaler_init(PageScaler* s, const quib_info* info, int width, int height,
                            GError** error) {
    memset(s, 0, sizeof *s);
    s->info = info;
    s->width = width;
    s->height = height;
    s->word_count = ((size_t)info->width + 63) / 64;
    s->words = g_try_new0(guint64, s->word_count);
    s->ones = g_try_new(guint32, s->word_count + 1);
    s->spans = g_try_new(ColumnSpan, (gsize)width);
    s->ink[0] = g_try_new0(guint64, (gsize)width);
    s->ink[1] = g_try_new0(guint64, (gsize)width);
    if (s->words == NULL || s->ones == NULL || s->spans == NULL || s->ink[0] == NULL ||
        s->ink[1] == NULL) {
        set_no_memory_error(error, "a row");
        return FALSE;
    }
    /* Page pixel x spans [x * width, (x + 1) * width) and column i spans
     * [i * W, (i + 1) * W), W the page's width. */
    const guint64 page_width = info->width;
    for (int i = 0; i < width; ++i) {
        const guint64 begin = (guint64)i * page_width, end = begin + page_width;
        ColumnSpan* span = &s->spans[i];
        span->first = (guint32)(begin / (guint64)width);
        span->last = (guint32)((end - 1) / (guint64)width);
        span->first_units =
            (guint32)(MIN(end, ((guint64)span->first + 1) * (guint64)width) - begin);
        span->last_units = (guint32)(end - (guint64)span->last * (guint64)width);
    }
    if ((guint32)width == info->width && (guint32)height == info->height) {
        s->shades = g_try_malloc(256 * sizeof *s->shades);
        if (s->shades == NULL) {
            set_no_memory_error(error, "a row");
            return FALSE;
        }
        /* Pixel value 0 is white in a white-first file, black otherwise. */
        const guchar shade[2] = {info->white_first ? 0xFF : 0x00, info->white_first ? 0x00 : 0xFF};
        for (int byte = 0; byte < 256; ++byte)
            for (int k = 0; k < 8; ++k)
                memset(&s->shades[byte][3 * k], shade[(byte >> (7 - k)) & 1], 3);
    }
    return TRUE;
}

static void scaler_free(PageScaler* s) {
    g_free(s->words);
    g_free(s->ones);
    g_free(s->spans);
    g_free(s->ink[0]);
    g_free(s->ink[1]);
    g_free(s->shades);
}

static guint32 ones_before(const PageScaler* s, guint32 x) {
    const guint32 k = x >> 6, bits = x & 63;
    guint32 n = s->ones[k];
    if (bits != 0) n += (guint32)__builtin_popcountll(s->words[k] >> (64 - bits));
    return n;
}

/* Black pixels among page pixels [begin, end) of the row. */
static guint32 black_pixels(const PageScaler* s, guint32 begin, guint32 end) {
    const guint32 ones = ones_before(s, end) - ones_before(s, begin);
    /* Pixel value 1 is black in a white-first file, white otherwise. */
    return s->info->white_first ? ones : end - begin - ones;
}

/* The pixbuf, made at the first row and announced. */
static gboolean scaler_make_pixbuf(PageScaler* s, GError** error) {
    s->pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, s->width, s->height);
    if (s->pixbuf == NULL) {
        g_set_error(error, GDK_PIXBUF_ERROR, GDK_PIXBUF_ERROR_INSUFFICIENT_MEMORY,
                    "QUIB: not enough memory for a pixbuf of %d x %d pixels", s->width, s->height);
        return FALSE;
    }
    gdk_pixbuf_fill(s->pixbuf, QUIB_MISSING_ROW_GREY * 0x01010100u + 0xFF);
    if (s->prepared_func != NULL) s->prepared_func(s->pixbuf, NULL, s->user_data);
    return TRUE;
}

static void scaler_announce_row(PageScaler* s) {
    if (s->updated_func != NULL)
        s->updated_func(s->pixbuf, 0, s->done_rows, s->width, 1, s->user_data);
    ++s->done_rows;
}

/* Writes the finished pixbuf row from the sums of ink[0], which starts over
 * as the next row's. */
static void scaler_finish_row(PageScaler* s) {
    const guint64 area = (guint64)s->info->width * s->info->height;
    guchar* out = gdk_pixbuf_get_pixels(s->pixbuf) +
                  (size_t)s->done_rows * (size_t)gdk_pixbuf_get_rowstride(s->pixbuf);
    guint64* ink = s->ink[0];
    for (int i = 0; i < s->width; ++i, out += 3) {
        out[0] = out[1] = out[2] = (guchar)(255 - (510 * ink[i] + area) / (2 * area));
        ink[i] = 0;
    }
    s->ink[0] = s->ink[1];
    s->ink[1] = ink;
    scaler_announce_row(s);
}

/* At the page's own size: the decoded row in s->words, still as the decoder
 * wrote it, straight into the pixbuf, eight pixels at a time. */
static gboolean scaler_copy_row(PageScaler* s, GError** error) {
    if (s->pixbuf == NULL && !scaler_make_pixbuf(s, error)) return FALSE;
    const guchar* packed = (const guchar*)s->words;
    guchar* out = gdk_pixbuf_get_pixels(s->pixbuf) +
                  (size_t)s->done_rows * (size_t)gdk_pixbuf_get_rowstride(s->pixbuf);
    const guint32 whole = s->info->width / 8, rest = s->info->width % 8;
    for (guint32 b = 0; b < whole; ++b, out += 24) memcpy(out, s->shades[packed[b]], 24);
    if (rest != 0) memcpy(out, s->shades[packed[whole]], 3 * rest);
    ++s->page_rows;
    scaler_announce_row(s);
    return TRUE;
}

/* Adds the decoded row in s->words to the rows in flight. Page row y spans
 * [y * height, (y + 1) * height) and pixbuf row j spans [j * H, (j + 1) * H),
 * H the page's height. */
static gboolean scaler_take_row(PageScaler* s, GError** error) {
    if (s->pixbuf == NULL && !scaler_make_pixbuf(s, error)) return FALSE;
    const guint32 page_width = s->info->width;
    guint32 ones = 0;
    for (size_t k = 0; k < s->word_count; ++k) {
        s->ones[k] = ones;
        s->words[k] = GUINT64_FROM_BE(s->words[k]);
        ones += (guint32)__builtin_popcountll(s->words[k]);
    }
    s->ones[s->word_count] = ones;

    const guint64 page_height = s->info->height;
    const guint64 begin = (guint64)s->page_rows * (guint64)s->height;
    const guint64 end = begin + (guint64)s->height;
    const guint64 boundary = ((guint64)s->done_rows + 1) * page_height;
    const guint64 upper = MIN(end, boundary) - begin, lower = end - begin - upper;
    const gboolean blank = (s->info->white_first ? ones : page_width - ones) == 0;
    for (int i = 0; i < s->width && !blank; ++i) {
        const ColumnSpan* span = &s->spans[i];
        guint64 black;
        if (span->first == span->last) {
            black = (guint64)black_pixels(s, span->first, span->first + 1) * page_width;
        } else {
            black = (guint64)black_pixels(s, span->first, span->first + 1) * span->first_units +
                    (guint64)black_pixels(s, span->first + 1, span->last) * (guint64)s->width +
                    (guint64)black_pixels(s, span->last, span->last + 1) * span->last_units;
        }
        s->ink[0][i] += black * upper;
        s->ink[1][i] += black * lower;
    }
    ++s->page_rows;
    if (end >= boundary) scaler_finish_row(s);
    return TRUE;
}

/* Decodes the page from d into a pixbuf of width x height, announcing it and
 * its rows through the callbacks: TRUE when every row was given, else FALSE
 * with the error set. *pixbuf is the pixbuf (the caller's reference), NULL
 * when no row was decoded. */
static gboolean decode_page(quib_decoder* d, const quib_info* info, int width, int height,
                            const QuibLoadContext* callbacks, GdkPixbuf** pixbuf, GError** error) {
    PageScaler s;
    *pixbuf = NULL;
    gboolean ok = scaler_init(&s, info, width, height, error);
    if (callbacks != NULL) {
        s.prepared_func = callbacks->prepared_func;
        s.updated_func = callbacks->updated_func;
        s.user_data = callbacks->user_data;
    }
    const size_t row_bytes = s.word_count * sizeof(guint64);
    int code = QUIB_OK;
    while (ok) {
        /* The decoder writes quib_row_bytes(width) bytes: the rest of the last
         * word stays 0. */
        s.words[s.word_count - 1] = 0;
        if ((code = quib_decoder_row(d, s.words, row_bytes)) != QUIB_OK) break;
        ok = s.shades != NULL ? scaler_copy_row(&s, error) : scaler_take_row(&s, error);
    }
    if (ok && code != QUIB_DONE) {
        set_decoder_error(error, d, code);
        ok = FALSE;
    }
    *pixbuf = s.pixbuf;
    scaler_free(&s);
    return ok;
}

/* A new decoder that takes pages of at most the format's size and at most
 * max_pixels pixels (0: the format's own limit); NULL with the error set when
 * memory is short. */
static quib_decoder* new_decoder(uint64_t max_pixels, GError** error) {
    quib_decoder* d = quib_decoder_new();
    if (d == NULL) {
        set_no_memory_error(error, "a decoder");
    } else if (quib_decoder_set_limits(d, 0, 0, max_pixels) != QUIB_OK) {
        quib_decoder_free(d);
        set_no_memory_error(error, "a decoder");
        d = NULL;
    }
    return d;
}

static int read_stream(void* user, void* dst, size_t n, size_t* got) {
    FILE* f = user;
    *got = fread(dst, 1, n, f);
    return *got == 0 && ferror(f) ? -1 : 0;
}

static GdkPixbuf* quib_image_load(FILE* f, GError** error) {
    quib_decoder* d = new_decoder(QUIB_PIXBUF_MAX_PIXELS, error);
    if (d == NULL) return NULL;
    quib_info info;
    GdkPixbuf* pixbuf = NULL;
    int code = quib_decoder_set_reader(d, read_stream, f);
    if (code == QUIB_OK) code = quib_decoder_info(d, &info);
    if (code == QUIB_ELIMITS) {
        g_set_error(error, GDK_PIXBUF_ERROR, GDK_PIXBUF_ERROR_INSUFFICIENT_MEMORY,
                    "QUIB: %s: a pixbuf of the page's size is over the loader's limit of %u "
                    "pixels (load it at a smaller size)",
                    quib_decoder_message(d), QUIB_PIXBUF_MAX_PIXELS);
    } else if (code != QUIB_OK) {
        set_decoder_error(error, d, code);
    } else if (fits_a_pixbuf(&info, (int)info.width, (int)info.height, error)) {
        decode_page(d, &info, (int)info.width, (int)info.height, NULL, &pixbuf, error);
    }
    quib_decoder_free(d);
    return pixbuf;
}

static gpointer quib_image_begin_load(GdkPixbufModuleSizeFunc size_func,
                                      GdkPixbufModulePreparedFunc prepared_func,
                                      GdkPixbufModuleUpdatedFunc updated_func, gpointer user_data,
                                      GError** error) {
    (void)error;
    QuibLoadContext* context = g_new0(QuibLoadContext, 1);
    context->size_func = size_func;
    context->prepared_func = prepared_func;
    context->updated_func = updated_func;
    context->user_data = user_data;
    context->data = g_byte_array_new();
    return context;
}

/* Points d at the data gathered so far and reads the header: QUIB_OK with
 * *info filled and d at the first row, or the decoder's code. */
static int read_gathered_header(const QuibLoadContext* context, quib_decoder* d, quib_info* info) {
    int code = quib_decoder_set_memory(d, context->data->data, context->data->len);
    if (code == QUIB_OK) code = quib_decoder_info(d, info);
    return code;
}

/* Reads the header from the data gathered so far and, once it is complete,
 * asks size_func for the pixbuf's size (at most the page's) and checks it:
 * TRUE when the size is known or more data is needed, FALSE with the error
 * set otherwise. */
static gboolean prepare(QuibLoadContext* context, GError** error) {
    if (context->sized) return TRUE;
    quib_decoder* d = new_decoder(0, error);
    if (d == NULL) return FALSE;
    quib_info info;
    const int code = read_gathered_header(context, d, &info);
    if (code != QUIB_OK && code != QUIB_ETRUNCATED) set_decoder_error(error, d, code);
    quib_decoder_free(d);
    if (code == QUIB_ETRUNCATED) return TRUE;
    if (code != QUIB_OK) return FALSE;
    int width = (int)info.width, height = (int)info.height;
    if (context->size_func != NULL && width != 0 && height != 0) {
        context->size_func(&width, &height, context->user_data);
        /* A caller that asks for no pixels wanted the size alone. */
        if (width <= 0 || height <= 0) {
            g_set_error_literal(error, GDK_PIXBUF_ERROR, GDK_PIXBUF_ERROR_FAILED,
                                "QUIB: loading stopped once the size was known");
            return FALSE;
        }
        /* A larger size is gdk-pixbuf's to scale up to. */
        width = MIN(width, (int)info.width);
        height = MIN(height, (int)info.height);
    }
    if (!fits_a_pixbuf(&info, width, height, error)) return FALSE;
    context->info = info;
    context->width = width;
    context->height = height;
    context->sized = TRUE;
    return TRUE;
}

static gboolean quib_image_load_increment(gpointer data, const guchar* buf, guint size,
                                          GError** error) {
    QuibLoadContext* context = data;
    g_byte_array_append(context->data, buf, size);
    return prepare(context, error);
}

static gboolean quib_image_stop_load(gpointer data, GError** error) {
    QuibLoadContext* context = data;
    gboolean ok = prepare(context, error);
    if (ok) {
        /* A header that is still incomplete is reported by the decoder. */
        const gboolean full_size = (guint32)context->width == context->info.width &&
                                   (guint32)context->height == context->info.height;
        quib_decoder* d = new_decoder(full_size ? QUIB_PIXBUF_MAX_PIXELS : 0, error);
        quib_info info;
        int code;
        if (d == NULL) {
            ok = FALSE;
        } else if ((code = read_gathered_header(context, d, &info)) != QUIB_OK) {
            set_decoder_error(error, d, code);
            ok = FALSE;
        } else {
            ok = decode_page(d, &info, context->width, context->height, context, &context->pixbuf,
                             error);
        }
        quib_decoder_free(d);
    }
    if (context->pixbuf != NULL) g_object_unref(context->pixbuf);
    g_byte_array_unref(context->data);
    g_free(context);
    return ok;
}

/* The file's magic "QUIB" at offset 0 and the byte at offset 20 equal to 1;
 * the bytes between are anything ('x' in the mask). */
static GdkPixbufModulePattern quib_signature[] = {
    {"QUIBxxxxxxxxxxxxxxxx\001", "    xxxxxxxxxxxxxxxx ", 100},
    {NULL, NULL, 0},
};
static gchar* quib_mime_types[] = {"image/x-quib", NULL};
static gchar* quib_extensions[] = {"quib", NULL};

G_MODULE_EXPORT void fill_vtable(GdkPixbufModule* module);
G_MODULE_EXPORT void fill_info(GdkPixbufFormat* info);

G_MODULE_EXPORT void fill_vtable(GdkPixbufModule* module) {
    module->load = quib_image_load;
    module->begin_load = quib_image_begin_load;
    module->stop_load = quib_image_stop_load;
    module->load_increment = quib_image_load_increment;
}

G_MODULE_EXPORT void fill_info(GdkPixbufFormat* info) {
    info->name = "quib";
    info->signature = quib_signature;
    info->description = "QUIB bi-level document image";
    info->mime_types = quib_mime_types;
    info->extensions = quib_extensions;
    info->flags = GDK_PIXBUF_FORMAT_THREADSAFE;
    info->license = "Proprietary";
}
