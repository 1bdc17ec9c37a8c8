/* The gdk-pixbuf loader of QUIB images (libpixbufloader-quib.so), over the C
 * API of libquib: programs that read images through gdk-pixbuf (viewers, the
 * thumbnailer) read the format through it.
 *
 * A page becomes an RGB pixbuf, each pixel black or white as the file's
 * palette says. Both loading from a file and incremental loading work; the
 * incremental path gathers the data, gives the pixbuf once the header is in
 * and decodes when the data is complete (the decoder pulls its input, so it
 * does not resume between increments). A damaged file gives a pixbuf with the
 * rows before the damage (the rows after it grey) and the decoder's message
 * as a GError: gdk_pixbuf_new_from_file returns both, and a GdkPixbufLoader
 * keeps the pixbuf while its close reports the error.
 */
#define GDK_PIXBUF_ENABLE_BACKEND
#include <gdk-pixbuf/gdk-pixbuf-io.h>
#undef GDK_PIXBUF_ENABLE_BACKEND

#include <quib/quib.h>
#include <stdio.h>

/* The grey of rows the data does not reach. */
#define QUIB_MISSING_ROW_GREY 0x80

typedef struct {
    GdkPixbufModuleSizeFunc size_func;
    GdkPixbufModulePreparedFunc prepared_func;
    GdkPixbufModuleUpdatedFunc updated_func;
    gpointer user_data;
    GByteArray* data;
    GdkPixbuf* pixbuf; /* once the header is in; the context's own reference */
    quib_info info;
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

/* TRUE when a pixbuf can hold the image, else FALSE with the error set. */
static gboolean fits_a_pixbuf(const quib_info* info, GError** error) {
    if (info->width == 0 || info->height == 0) {
        g_set_error(error, GDK_PIXBUF_ERROR, GDK_PIXBUF_ERROR_CORRUPT_IMAGE,
                    "QUIB: the image is %u x %u pixels, which no pixbuf can hold", info->width,
                    info->height);
        return FALSE;
    }
    if (info->width > G_MAXINT || info->height > G_MAXINT) {
        g_set_error(error, GDK_PIXBUF_ERROR, GDK_PIXBUF_ERROR_INSUFFICIENT_MEMORY,
                    "QUIB: the image is too large (%u x %u pixels)", info->width, info->height);
        return FALSE;
    }
    return TRUE;
}

/* An RGB pixbuf of the image's size, every row grey until it is decoded; NULL
 * with the error set when the image is empty or memory is short. */
static GdkPixbuf* new_page_pixbuf(const quib_info* info, GError** error) {
    if (!fits_a_pixbuf(info, error)) return NULL;
    GdkPixbuf* pixbuf =
        gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, (int)info->width, (int)info->height);
    if (pixbuf == NULL) {
        g_set_error(error, GDK_PIXBUF_ERROR, GDK_PIXBUF_ERROR_INSUFFICIENT_MEMORY,
                    "QUIB: not enough memory for an image of %u x %u pixels", info->width,
                    info->height);
        return NULL;
    }
    gdk_pixbuf_fill(pixbuf, QUIB_MISSING_ROW_GREY * 0x01010100u + 0xFF);
    return pixbuf;
}

/* Decodes every row into the pixbuf, from the top: TRUE when all were given,
 * else FALSE with the error set and the rows before the damage in place.
 * *rows is the count of rows written. */
static gboolean decode_rows(quib_decoder* d, const quib_info* info, GdkPixbuf* pixbuf, guint* rows,
                            GError** error) {
    const size_t row_bytes = ((size_t)info->width + 7) / 8;
    guchar* packed = g_try_malloc(row_bytes);
    *rows = 0;
    if (packed == NULL) {
        g_set_error_literal(error, GDK_PIXBUF_ERROR, GDK_PIXBUF_ERROR_INSUFFICIENT_MEMORY,
                            "QUIB: not enough memory for a row");
        return FALSE;
    }
    /* Pixel value 0 is white in a white-first file, black otherwise. */
    const guchar shade[2] = {info->white_first ? 0xFF : 0x00, info->white_first ? 0x00 : 0xFF};
    guchar* pixels = gdk_pixbuf_get_pixels(pixbuf);
    const size_t stride = (size_t)gdk_pixbuf_get_rowstride(pixbuf);
    int code;
    while ((code = quib_decode_row(d, packed, row_bytes)) == QUIB_OK) {
        guchar* out = pixels + (size_t)*rows * stride;
        for (guint32 x = 0; x < info->width; ++x, out += 3) {
            const guchar value = (guchar)((packed[x >> 3] >> (7 - (x & 7))) & 1);
            out[0] = out[1] = out[2] = shade[value];
        }
        ++*rows;
    }
    g_free(packed);
    if (code == QUIB_DONE) return TRUE;
    set_decoder_error(error, d, code);
    return FALSE;
}

static int read_stream(void* user, void* dst, size_t n, size_t* got) {
    FILE* f = user;
    *got = fread(dst, 1, n, f);
    return *got == 0 && ferror(f) ? -1 : 0;
}

/* A new decoder, or NULL with the error set. */
static quib_decoder* new_decoder(GError** error) {
    quib_decoder* d = quib_decoder_new();
    if (d == NULL) {
        g_set_error_literal(error, GDK_PIXBUF_ERROR, GDK_PIXBUF_ERROR_INSUFFICIENT_MEMORY,
                            "QUIB: not enough memory for a decoder");
    }
    return d;
}

/* Points d at the data gathered so far and reads the header: QUIB_OK with
 * *info filled and d at the first row, or the decoder's code. */
static int read_gathered_header(const QuibLoadContext* context, quib_decoder* d, quib_info* info) {
    int code = quib_decoder_set_memory(d, context->data->data, context->data->len);
    if (code == QUIB_OK) code = quib_decode_info(d, info);
    return code;
}

static GdkPixbuf* quib_image_load(FILE* f, GError** error) {
    quib_decoder* d = new_decoder(error);
    if (d == NULL) return NULL;
    quib_info info;
    GdkPixbuf* pixbuf = NULL;
    int code = quib_decoder_set_reader(d, read_stream, f);
    if (code == QUIB_OK) code = quib_decode_info(d, &info);
    if (code != QUIB_OK) {
        set_decoder_error(error, d, code);
    } else if ((pixbuf = new_page_pixbuf(&info, error)) != NULL) {
        guint rows;
        decode_rows(d, &info, pixbuf, &rows, error);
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

/* Reads the header from the data gathered so far and, once it is complete,
 * makes the pixbuf and announces it: TRUE when the pixbuf exists or more data
 * is needed, FALSE with the error set otherwise. */
static gboolean prepare(QuibLoadContext* context, GError** error) {
    if (context->pixbuf != NULL) return TRUE;
    quib_decoder* d = new_decoder(error);
    if (d == NULL) return FALSE;
    const int code = read_gathered_header(context, d, &context->info);
    if (code == QUIB_ETRUNCATED) {
        quib_decoder_free(d);
        return TRUE;
    }
    if (code != QUIB_OK) {
        set_decoder_error(error, d, code);
        quib_decoder_free(d);
        return FALSE;
    }
    quib_decoder_free(d);
    if (!fits_a_pixbuf(&context->info, error)) return FALSE;
    if (context->size_func != NULL) {
        int width = (int)context->info.width, height = (int)context->info.height;
        context->size_func(&width, &height, context->user_data);
        /* A caller that asks for no pixels wanted the size alone. */
        if (width == 0 || height == 0) {
            g_set_error_literal(error, GDK_PIXBUF_ERROR, GDK_PIXBUF_ERROR_FAILED,
                                "QUIB: loading stopped once the size was known");
            return FALSE;
        }
    }
    context->pixbuf = new_page_pixbuf(&context->info, error);
    if (context->pixbuf == NULL) return FALSE;
    if (context->prepared_func != NULL)
        context->prepared_func(context->pixbuf, NULL, context->user_data);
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
        quib_decoder* d = new_decoder(error);
        quib_info info;
        int code;
        if (d == NULL) {
            ok = FALSE;
        } else if ((code = read_gathered_header(context, d, &info)) != QUIB_OK) {
            set_decoder_error(error, d, code);
            ok = FALSE;
        } else {
            guint rows;
            ok = decode_rows(d, &info, context->pixbuf, &rows, error);
            if (rows != 0 && context->updated_func != NULL)
                context->updated_func(context->pixbuf, 0, 0, (int)info.width, (int)rows,
                                      context->user_data);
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
