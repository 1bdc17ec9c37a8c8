/* file-quib-save: an indexed or grey drawable as a QUIB file, through the
 * encoder's path output, which writes beside the file under a temporary name
 * and renames it into place once the last row is in: a failed save leaves
 * nothing, and a file already there as it was.
 *
 * A pixel is black when its grey level (GIMP's Y' of its colour, 0 to 255)
 * is below the threshold; in an indexed drawable each colormap entry is
 * judged so, once. Stored with white_first, pixel value 1 is black;
 * otherwise 1 is white. By default (white_first -1) an indexed drawable
 * keeps its own polarity, white_first when its colormap entry 0 is white,
 * so that a two-colour image's indices are the pixel values and an image
 * loaded from a QUIB file saves back to the same pixels and palette; a grey
 * drawable is stored black first, the encoder's default. Rows are read and
 * encoded a strip of one tile's height at a time. */
#include <quib/quib.h>
#include <string.h>

#include "file_quib.h"

static gboolean set_option(quib_encoder* e, enum quib_option option, const char* name,
                           const char* values, int value, const gchar* filename, GError** error) {
    if (quib_encoder_set_option(e, option, value) == QUIB_OK) return TRUE;
    g_set_error(error, QUIB_GIMP_ERROR, QUIB_EINVAL, "QUIB: %s: %d is not a value of %s (%s)",
                gimp_filename_to_utf8(filename), value, name, values);
    return FALSE;
}

static gboolean set_options(quib_encoder* e, const QuibSaveOptions* o, int white_first,
                            const gchar* filename, GError** error) {
    return set_option(e, QUIB_OPT_WHITE_FIRST, "white-first", "-1, 0 or 1", white_first, filename,
                      error) &&
           set_option(e, QUIB_OPT_ORDER, "order", "2 or 0", o->order, filename, error) &&
           set_option(e, QUIB_OPT_PAIR_FLAG_WORD, "pair-flag-word", "0 to 65535", o->pair_flag_word,
                      filename, error) &&
           set_option(e, QUIB_OPT_INTERPOLATE, "interpolate", "0 or 1", o->interpolate, filename,
                      error) &&
           set_option(e, QUIB_OPT_HIGH_ESCAPE_BITS, "high-escape-bits", "0, 3 or 6",
                      o->high_escape_bits, filename, error) &&
           set_option(e, QUIB_OPT_MIN_REPEAT, "min-repeat", "0 and above", o->min_repeat, filename,
                      error);
}

/* black[i]: colormap entry i is black. Entries past the colormap are. */
static void judge_colormap(gint32 image, gint threshold, guchar black[256]) {
    gint colours = 0;
    guchar* colormap = gimp_image_get_colormap(image, &colours);
    guchar grey[256];
    colours = CLAMP(colours, 0, 256);
    if (colours > 0)
        babl_process(babl_fish(babl_format("R'G'B' u8"), babl_format("Y' u8")), colormap, grey,
                     colours);
    for (gint i = 0; i < 256; ++i) black[i] = i >= colours || grey[i] < threshold;
    g_free(colormap);
}

gboolean quib_save(const gchar* filename, gint32 image, gint32 drawable,
                   const QuibSaveOptions* options, GError** error) {
    const gint width = gimp_drawable_width(drawable), height = gimp_drawable_height(drawable);
    const gboolean indexed = gimp_drawable_is_indexed(drawable);
    if (options->threshold < 1 || options->threshold > 255) {
        g_set_error(error, QUIB_GIMP_ERROR, QUIB_EINVAL,
                    "QUIB: %s: %d is not a value of threshold (1 to 255)",
                    gimp_filename_to_utf8(filename), options->threshold);
        return FALSE;
    }
    guchar black_index[256];
    if (indexed) judge_colormap(image, options->threshold, black_index);
    int white_first = options->white_first;
    if (white_first == -1) white_first = indexed && !black_index[0];

    quib_encoder* e = quib_encoder_new();
    if (e == NULL) {
        g_set_error(error, QUIB_GIMP_ERROR, QUIB_ENOMEM,
                    "QUIB: %s: not enough memory for an encoder", gimp_filename_to_utf8(filename));
        return FALSE;
    }
    gboolean ok = set_options(e, options, white_first, filename, error);
    const Babl* format = indexed ? gimp_drawable_get_format(drawable) : babl_format("Y' u8");
    const gint bpp = babl_format_get_bytes_per_pixel(format);
    const gint strip_rows = MIN(gimp_tile_height(), MAX(height, 1));
    const size_t row_bytes = quib_row_bytes((uint32_t)width);
    guchar* strip = NULL;
    guchar* row = NULL;
    GeglBuffer* buffer = NULL;
    int code = QUIB_OK;
    if (ok) {
        code = quib_encoder_set_path(e, filename);
        if (code == QUIB_OK) code = quib_encoder_begin(e, (uint32_t)width, (uint32_t)height);
    }
    if (ok && code == QUIB_OK) {
        strip = g_try_malloc((gsize)width * (gsize)bpp * (gsize)strip_rows);
        row = g_try_malloc(row_bytes);
        if (strip == NULL || row == NULL) {
            g_set_error(error, QUIB_GIMP_ERROR, QUIB_ENOMEM,
                        "QUIB: %s: not enough memory for a strip of %d rows of %d pixels",
                        gimp_filename_to_utf8(filename), strip_rows, width);
            ok = FALSE;
        } else {
            buffer = gimp_drawable_get_buffer(drawable);
        }
    }
    for (gint top = 0; ok && code == QUIB_OK && top < height; top += strip_rows) {
        const gint rows = MIN(strip_rows, height - top);
        const GeglRectangle area = {0, top, width, rows};
        gegl_buffer_get(buffer, &area, 1.0, format, strip, GEGL_AUTO_ROWSTRIDE, GEGL_ABYSS_NONE);
        for (gint r = 0; r < rows && code == QUIB_OK; ++r) {
            const guchar* pixel = strip + (gsize)r * (gsize)width * (gsize)bpp;
            memset(row, 0, row_bytes);
            for (gint x = 0; x < width; ++x, pixel += bpp) {
                const gboolean is_black =
                    indexed ? black_index[pixel[0]] : pixel[0] < options->threshold;
                /* With white_first, value 1 is black; otherwise value 1 is white. */
                if (is_black == (white_first != 0)) row[x / 8] |= (guchar)(0x80u >> (x % 8));
            }
            code = quib_encoder_row(e, row, row_bytes);
        }
        gimp_progress_update((gdouble)(top + rows) / (gdouble)height);
    }
    if (ok && code == QUIB_OK) code = quib_encoder_finish(e);
    if (ok && code != QUIB_OK) {
        const char* message = quib_encoder_message(e);
        if (message[0] != '\0') {
            g_set_error(error, QUIB_GIMP_ERROR, code, "QUIB: %s", message);
        } else {
            g_set_error(error, QUIB_GIMP_ERROR, code, "QUIB: %s: %s",
                        gimp_filename_to_utf8(filename), quib_strerror(code));
        }
        ok = FALSE;
    }
    if (buffer != NULL) g_object_unref(buffer);
    g_free(row);
    g_free(strip);
    /* An unfinished output is removed here. */
    quib_encoder_free(e);
    return ok;
}
