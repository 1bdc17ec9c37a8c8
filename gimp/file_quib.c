/* The GIMP 2.10 file plug-in of QUIB images: file-quib-load, found by the
 * file's content (its magic) and by the extension .quib, and file-quib-save,
 * whose options are its arguments and, when run interactively, a dialog. */
#include <string.h>

#include <libgimp/gimp.h>
#include <libgimp/gimpui.h>

#include "file_quib.h"

/* Registers a load and a save procedure with GIMP and carries out the calls to them. GIMP calls
   query to learn the procedures and how to recognise the files, and run to execute one by name.
   run checks the argument count, hands the work to quib_load or, by way of run_save, to quib_save,
   and turns the result and any GError into return values. Arguments are taken by position, so
   these tables, the indices into param and the field list of options_of_args must change together. */
static const GimpParamDef load_args[] = {
    {GIMP_PDB_INT32, "run-mode", "The run mode { RUN-INTERACTIVE (0), RUN-NONINTERACTIVE (1) }"},
    {GIMP_PDB_STRING, "filename", "The name of the file to load"},
    {GIMP_PDB_STRING, "raw-filename", "The name entered"},
};
static const GimpParamDef load_return_values[] = {
    {GIMP_PDB_IMAGE, "image", "The image"},
};

/* The entries after raw-filename stand in the order of the pointers in options_of_args; a new
   option goes into both at the same place. */
static const GimpParamDef save_args[] = {
    {GIMP_PDB_INT32, "run-mode", "The run mode { RUN-INTERACTIVE (0), RUN-NONINTERACTIVE (1) }"},
    {GIMP_PDB_IMAGE, "image", "The image"},
    {GIMP_PDB_DRAWABLE, "drawable", "The drawable to save"},
    {GIMP_PDB_STRING, "filename", "The name of the file to save"},
    {GIMP_PDB_STRING, "raw-filename", "The name entered"},
    {GIMP_PDB_INT32, "white-first",
     "Palette entry 0 white (1) or black (0); -1: an indexed image's own (colormap entry 0), "
     "black first for grey"},
    {GIMP_PDB_INT32, "order", "The order word stored for imaging hosts: 2 or 0"},
    {GIMP_PDB_INT32, "pair-flag-word", "0 to 65535: 2 and above gives row pairs a flag"},
    {GIMP_PDB_INT32, "interpolate",
     "With a pair flag word of 2 and above, code a pair's first row as interpolated wherever "
     "that is exact: 0 or 1"},
    {GIMP_PDB_INT32, "high-escape-bits",
     "Raw bits of a long run's escape: 3 or 6, or 0 for the smallest that codes every run of "
     "the width"},
    {GIMP_PDB_INT32, "min-repeat",
     "Shortest run of vertical-0 steps coded as one repeat: 1 and above, 0 for never"},
    {GIMP_PDB_INT32, "threshold",
     "1 to 255: a pixel, or an indexed image's colormap entry, whose grey level is below this "
     "is black"},
};
/* The arguments every file save procedure takes; the rest are optional. */
#define QUIB_SAVE_FIXED_ARGS 5

static void query(void) {
    gimp_install_procedure(QUIB_LOAD_PROC, "Loads QUIB bi-level images",
                           "Loads a QUIB bi-level image as an indexed image whose two-colour "
                           "colormap is the file's palette, each pixel's index its value.",
                           "The quib project", "The quib project", "2026", "QUIB bi-level image",
                           NULL, GIMP_PLUGIN, G_N_ELEMENTS(load_args),
                           G_N_ELEMENTS(load_return_values), load_args, load_return_values);
    gimp_register_file_handler_mime(QUIB_LOAD_PROC, "image/x-quib");
    /* "QUIB" at offset 0 and 1 at offset 20; the '&' joins the two tests. */
    gimp_register_magic_load_handler(QUIB_LOAD_PROC, "quib", "", "0&,string,QUIB,20,byte,1");

    /* RGB can be listed because it ends up grey: the interactive modes convert it on export, and
       quib_save reads a drawable that is not indexed as grey. */
    gimp_install_procedure(QUIB_SAVE_PROC, "Saves QUIB bi-level images",
                           "Saves an indexed or grey image as a QUIB bi-level image: a pixel is "
                           "black when its grey level is below the threshold. The encoder's "
                           "options are the arguments after raw-filename.",
                           "The quib project", "The quib project", "2026", "QUIB bi-level image",
                           "RGB*, GRAY*, INDEXED*", GIMP_PLUGIN, G_N_ELEMENTS(save_args), 0,
                           save_args, NULL);
    gimp_register_file_handler_mime(QUIB_SAVE_PROC, "image/x-quib");
    gimp_register_save_handler(QUIB_SAVE_PROC, "quib", "");
}

/* The options given as arguments: each one given replaces the default. */
static void options_of_args(gint nparams, const GimpParam* param, QuibSaveOptions* options) {
    /* Argument i goes to field i - 5: param[5] is white_first and param[11] is threshold. A call
       with seven arguments sets white_first and order and leaves the other five fields at their
       defaults. */
    gint32* fields[] = {&options->white_first,      &options->order,
                        &options->pair_flag_word,   &options->interpolate,
                        &options->high_escape_bits, &options->min_repeat,
                        &options->threshold};
    for (gint i = QUIB_SAVE_FIXED_ARGS; i < nparams && i < (gint)G_N_ELEMENTS(save_args); ++i)
        *fields[i - QUIB_SAVE_FIXED_ARGS] = param[i].data.d_int32;
}

static GimpPDBStatusType run_save(gint nparams, const GimpParam* param, GError** error) {
    const GimpRunMode mode = (GimpRunMode)param[0].data.d_int32;
    /* Not const, because gimp_export_image may replace both with those of a temporary copy. */
    gint32 image = param[1].data.d_int32, drawable = param[2].data.d_int32;
    const gchar* filename = param[3].data.d_string;
    QuibSaveOptions options = QUIB_SAVE_DEFAULTS;
    GimpExportReturn exported = GIMP_EXPORT_IGNORE;

    if (mode == GIMP_RUN_INTERACTIVE || mode == GIMP_RUN_WITH_LAST_VALS) {
        /* Options of an earlier save in this GIMP session replace the defaults; without one they
           stay as they are. In these modes the option arguments in param are not read. */
        gimp_get_data(QUIB_SAVE_PROC, &options);
        gimp_ui_init(QUIB_PLUG_IN_BINARY, FALSE);
        /* Flattened, and converted to grey when it is neither grey nor indexed. */
        exported = gimp_export_image(&image, &drawable, "QUIB",
                                     GIMP_EXPORT_CAN_HANDLE_GRAY | GIMP_EXPORT_CAN_HANDLE_INDEXED);
        if (exported == GIMP_EXPORT_CANCEL) return GIMP_PDB_CANCEL;
    } else {
        options_of_args(nparams, param, &options);
    }
    GimpPDBStatusType status = GIMP_PDB_SUCCESS;
    /* A cancelled dialog sets the status instead of returning, so that an exported copy is still
       deleted below. */
    if (mode == GIMP_RUN_INTERACTIVE && !quib_save_dialog(&options)) status = GIMP_PDB_CANCEL;

    if (status == GIMP_PDB_SUCCESS) {
        gimp_progress_init_printf("Exporting '%s'", gimp_filename_to_utf8(filename));
        if (quib_save(filename, image, drawable, &options, error)) {
            /* Kept after a successful save alone, so a failed one does not change what the next
               dialog offers. A non-interactive save stores its options here too. */
            gimp_set_data(QUIB_SAVE_PROC, &options, sizeof options);
        } else {
            status = GIMP_PDB_EXECUTION_ERROR;
        }
    }
    /* The image is a temporary copy in this case alone; otherwise it is still the caller's own and
       must not be deleted. */
    if (exported == GIMP_EXPORT_EXPORT) gimp_image_delete(image);
    return status;
}

static void run(const gchar* name, gint nparams, const GimpParam* param, gint* nreturn_vals,
                GimpParam** return_vals) {
    /* Static, because GIMP reads the values after run has returned. */
    static GimpParam values[2];
    *nreturn_vals = 1;
    *return_vals = values;
    values[0].type = GIMP_PDB_STATUS;
    /* Stands when the name is unknown or the argument count does not fit; the branches below
       replace it. */
    values[0].data.d_status = GIMP_PDB_CALLING_ERROR;
    /* Loading and saving go through GEGL buffers, which need this first. */
    gegl_init(NULL, NULL);

    GError* error = NULL;
    if (strcmp(name, QUIB_LOAD_PROC) == 0 && nparams == G_N_ELEMENTS(load_args)) {
        const gint32 image = quib_load(param[1].data.d_string,
                                       param[0].data.d_int32 == GIMP_RUN_INTERACTIVE, &error);
        if (image != -1) {
            values[0].data.d_status = GIMP_PDB_SUCCESS;
            values[1].type = GIMP_PDB_IMAGE;
            values[1].data.d_image = image;
            *nreturn_vals = 2;
        } else {
            values[0].data.d_status = GIMP_PDB_EXECUTION_ERROR;
        }
    } else if (strcmp(name, QUIB_SAVE_PROC) == 0 && nparams >= QUIB_SAVE_FIXED_ARGS &&
               nparams <= (gint)G_N_ELEMENTS(save_args)) {
        values[0].data.d_status = run_save(nparams, param, &error);
    }
    /* The message is GIMP's to show (a dialog that names the file, or Script-Fu's error). */
    if (error != NULL) {
        /* A failed call has no image to return, so the second slot is free for the message. It is
           copied because the error is freed just below. A cancelled save sets no error and returns
           the status alone. */
        values[1].type = GIMP_PDB_STRING;
        values[1].data.d_string = g_strdup(error->message);
        *nreturn_vals = 2;
        g_error_free(error);
    }
}

/* MAIN passes this table to GIMP's library, which calls query or run as GIMP asks; the two NULLs
   are the unused init and quit hooks. */
const GimpPlugInInfo PLUG_IN_INFO = {NULL, NULL, query, run};

MAIN()
