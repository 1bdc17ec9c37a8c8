/* The GIMP 2.10 file plug-in of QUIB images (file-quib), over the C API of
 * libquib: what its procedures share. */
#ifndef FILE_QUIB_H
#define FILE_QUIB_H

#include <libgimp/gimp.h>

#define QUIB_LOAD_PROC "file-quib-load"
#define QUIB_SAVE_PROC "file-quib-save"
#define QUIB_PLUG_IN_BINARY "file-quib"

/* What file-quib-save takes besides the image: the encoder's options, and
 * the grey level below which a pixel is black. */
typedef struct {
    gint32 white_first; /* -1: as the image (see quib_save), 0 or 1 */
    gint32 order;       /* 2 or 0 */
    gint32 pair_flag_word;
    gint32 interpolate;
    gint32 high_escape_bits; /* 0, 3 or 6 */
    gint32 min_repeat;
    gint32 threshold; /* 1 to 255 */
} QuibSaveOptions;

#define QUIB_SAVE_DEFAULTS \
    { -1, 2, 0, 0, 0, 20, 128 }

/* The plug-in's errors. */
#define QUIB_GIMP_ERROR (quib_gimp_error_quark())
GQuark quib_gimp_error_quark(void);

/* The image of the file, or -1 with the error set. */
gint32 quib_load(const gchar* filename, gboolean interactive, GError** error);

/* Writes the drawable to the file: TRUE, or FALSE with the error set and
 * nothing written (a file already there is left as it was). */
gboolean quib_save(const gchar* filename, gint32 image, gint32 drawable,
                   const QuibSaveOptions* options, GError** error);

/* The save dialog: TRUE when the user chose to export, with the options. */
gboolean quib_save_dialog(QuibSaveOptions* options);

#endif /* FILE_QUIB_H */
