/* file-quib-load: a QUIB file as an indexed image of two colours, its
 * palette (the file's polarity) as the colormap, so that each pixel's index
 * is its pixel value in the file.
 *
 * The header is read and checked against the decoder's limits before
 * anything is made for the image; the image is made once the first row is
 * decoded, so a file that gives no row gives no image. Rows are decoded one
 * by one into a strip of one tile's height and written into the layer's
 * buffer a strip at a time: the plug-in holds a strip whatever the page's
 * size, and the image's tiles fill only with the rows the data gives. A
 * damaged file gives no image and the decoder's message, which names the
 * file and the row. */
#include <quib/quib.h>
#include <string.h>

#include "file_quib.h"

GQuark quib_gimp_error_quark(void) {
    return g_quark_from_static_string("file-quib-error-quark");
}

static void set_decoder_error(GError** error, const quib_decoder* d, int code,
                              const gchar* filename) {
    const char* message = quib_decoder_message(d);
    if (message[0] != '\0') {
        g_set_error(error, QUIB_GIMP_ERROR, code, "QUIB: %s", message);
    } else {
        g_set_error(error, QUIB_GIMP_ERROR, code, "QUIB: %s: %s", gimp_filename_to_utf8(filename),
                    quib_strerror(code));
    }
}

/* The image of width x height with the file's palette and one layer; -1 when
 * GIMP cannot make it. */
static gint32 new_image(const gchar* filename, const quib_info* info, gint32* layer) {
    static const guchar black[3] = {0, 0, 0}, white[3] = {255, 255, 255};
    guchar colormap[6];
    /* Pixel value 0 is white in a white-first file, black otherwise. */
    memcpy(colormap, info->white_first ? white : black, 3);
    memcpy(colormap + 3, info->white_first ? black : white, 3);
    const gint32 image = gimp_image_new((gint)info->width, (gint)info->height, GIMP_INDEXED);
    if (image == -1) return -1;
    gimp_image_set_filename(image, filename);
    gimp_image_set_colormap(image, colormap, 2);
    *layer = gimp_layer_new(image, "Background", (gint)info->width, (gint)info->height,
                            GIMP_INDEXED_IMAGE, 100, GIMP_LAYER_MODE_NORMAL);
    if (*layer == -1 || !gimp_image_insert_layer(image, *layer, -1, 0)) {
        gimp_image_delete(image);
        return -1;
    }
    return image;
}

/* The indices of a packed row's pixels, 1 for a set bit. */
static void unpack_row(const guchar* packed, guint32 width, guchar* out,
                       const guchar (*indices)[8]) {
    const guint32 whole = width / 8, rest = width % 8;
    for (guint32 b = 0; b < whole; ++b, out += 8) memcpy(out, indices[packed[b]], 8);
    if (rest != 0) memcpy(out, indices[packed[whole]], rest);
}

gint32 quib_load(const gchar* filename, gboolean interactive, GError** error) {
    quib_decoder* d = quib_decoder_new();
    if (d == NULL) {
        g_set_error(error, QUIB_GIMP_ERROR, QUIB_ENOMEM,
                    "QUIB: %s: not enough memory for a decoder", gimp_filename_to_utf8(filename));
        return -1;
    }
    quib_info info;
    int code = quib_decoder_set_path(d, filename);
    /* GIMP's own largest image; the format's is smaller still. */
    if (code == QUIB_OK)
        code = quib_decoder_set_limits(d, GIMP_MAX_IMAGE_SIZE, GIMP_MAX_IMAGE_SIZE, 0);
    if (code == QUIB_OK) code = quib_decoder_info(d, &info);
    if (code != QUIB_OK) {
        set_decoder_error(error, d, code, filename);
        quib_decoder_free(d);
        return -1;
    }
    if (info.width == 0 || info.height == 0) {
        g_set_error(error, QUIB_GIMP_ERROR, QUIB_ECORRUPT,
                    "QUIB: %s: the image is %u x %u pixels, which no GIMP image can hold",
                    gimp_filename_to_utf8(filename), info.width, info.height);
        quib_decoder_free(d);
        return -1;
    }

    const guint32 width = info.width, height = info.height;
    const gint strip_rows = (gint)MIN((guint32)gimp_tile_height(), height);
    const size_t row_bytes = quib_decoder_row_bytes(d);
    guchar* packed = g_try_malloc(row_bytes);
    guchar* strip = g_try_malloc((gsize)width * (gsize)strip_rows);
    guchar(*indices)[8] = g_try_malloc(256 * sizeof *indices);
    gint32 image = -1, layer = -1;
    GeglBuffer* buffer = NULL;
    if (packed == NULL || strip == NULL || indices == NULL) {
        g_set_error(error, QUIB_GIMP_ERROR, QUIB_ENOMEM,
                    "QUIB: %s: not enough memory for a strip of %d rows of %u pixels",
                    gimp_filename_to_utf8(filename), strip_rows, width);
        goto done;
    }
    for (int byte = 0; byte < 256; ++byte)
        for (int k = 0; k < 8; ++k) indices[byte][k] = (guchar)((byte >> (7 - k)) & 1);

    if (interactive) gimp_progress_init_printf("Opening '%s'", gimp_filename_to_utf8(filename));
    guint32 y = 0;
    while ((code = quib_decoder_row(d, packed, row_bytes)) == QUIB_OK) {
        if (image == -1) {
            image = new_image(filename, &info, &layer);
            if (image == -1) {
                g_set_error(error, QUIB_GIMP_ERROR, QUIB_ENOMEM,
                            "QUIB: %s: GIMP could not make an image of %u x %u pixels",
                            gimp_filename_to_utf8(filename), width, height);
                goto done;
            }
            buffer = gimp_drawable_get_buffer(layer);
        }
        const guint32 in_strip = y % (guint32)strip_rows;
        unpack_row(packed, width, strip + (gsize)in_strip * width, (const guchar(*)[8])indices);
        ++y;
        if (in_strip + 1 == (guint32)strip_rows || y == height) {
            const GeglRectangle rows = {0, (gint)(y - in_strip - 1), (gint)width,
                                        (gint)in_strip + 1};
            gegl_buffer_set(buffer, &rows, 0, gimp_drawable_get_format(layer), strip,
                            GEGL_AUTO_ROWSTRIDE);
            if (interactive) gimp_progress_update((gdouble)y / (gdouble)height);
        }
    }
    if (code != QUIB_DONE) {
        set_decoder_error(error, d, code, filename);
        if (buffer != NULL) g_object_unref(buffer);
        buffer = NULL;
        if (image != -1) gimp_image_delete(image);
        image = -1;
    }
    if (interactive) gimp_progress_update(1.0);

done:
    if (buffer != NULL) g_object_unref(buffer);
    g_free(indices);
    g_free(strip);
    g_free(packed);
    quib_decoder_free(d);
    return image;
}
