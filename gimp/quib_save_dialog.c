/* The save dialog of file-quib-save: the encoder's options and the
 * threshold, in a GimpDialog shown only when the save runs interactively. */
#include <libgimp/gimp.h>
#include <libgimp/gimpui.h>

#include "file_quib.h"

/* The label goes in column 0 and the widget beside it in column 1. An underscore in the label
   marks its mnemonic key, and FALSE lets the widget fill its cell instead of keeping to the left. */
static void attach(GtkWidget* table, gint row, const gchar* label, GtkWidget* widget) {
    gimp_table_attach_aligned(GTK_TABLE(table), 0, row, label, 0.0, 0.5, widget, 1, FALSE);
}

/* The value both seeds the spin button and receives each change at once through the handler, so it
   must outlive the widget. */
static GtkWidget* int_spin(gint32* value, gdouble lower, gdouble upper, const gchar* tip) {
    /* The page size is 0 because GTK stops an adjustment at upper minus page size: with 10 here, a
       field bounded by 255 would end at 245. */
    GtkObject* adjustment = gtk_adjustment_new(*value, lower, upper, 1, 10, 0);
    GtkWidget* spin = gtk_spin_button_new(GTK_ADJUSTMENT(adjustment), 1, 0);
    gtk_spin_button_set_numeric(GTK_SPIN_BUTTON(spin), TRUE);
    g_signal_connect(adjustment, "value-changed", G_CALLBACK(gimp_int_adjustment_update), value);
    gimp_help_set_help_data(spin, tip, NULL);
    return spin;
}

static GtkWidget* int_choice(gint32* value, const gchar* tip, GtkWidget* combo) {
    /* Connecting also selects the entry that matches the current value. The getter doubles as the
       "changed" handler because its arguments, combo and destination, fit the signal; with no
       entry active it leaves the value alone. */
    gimp_int_combo_box_connect(GIMP_INT_COMBO_BOX(combo), *value,
                               G_CALLBACK(gimp_int_combo_box_get_active), value);
    gimp_help_set_help_data(combo, tip, NULL);
    return combo;
}

/* The widgets write straight into options while the dialog is open, so a FALSE result does not
   restore the earlier values. A caller that must keep them needs its own copy. */
gboolean quib_save_dialog(QuibSaveOptions* options) {
    /* This initialises GTK, so it has to come before the first widget is made. */
    gimp_ui_init(QUIB_PLUG_IN_BINARY, FALSE);
    GtkWidget* dialog = gimp_export_dialog_new("QUIB", QUIB_PLUG_IN_BINARY, QUIB_SAVE_PROC);
    GtkWidget* table = gtk_table_new(7, 2, FALSE);
    gtk_table_set_row_spacings(GTK_TABLE(table), 6);
    gtk_table_set_col_spacings(GTK_TABLE(table), 6);
    gtk_container_set_border_width(GTK_CONTAINER(table), 12);
    gtk_box_pack_start(GTK_BOX(gimp_export_dialog_get_content_area(dialog)), table, TRUE, TRUE, 0);

    attach(table, 0, "_Polarity:",
           int_choice(&options->white_first,
                      "Which palette entry is white; as the image keeps an indexed image's "
                      "colormap order",
                      gimp_int_combo_box_new("As the image", -1, "White first", 1, "Black first", 0,
                                             NULL)));
    attach(table, 1, "_Threshold:",
           int_spin(&options->threshold, 1, 255,
                    "Pixels (or colormap entries) whose grey level is below this are black"));
    attach(table, 2, "_Order:",
           int_choice(&options->order, "The order word stored for imaging hosts",
                      gimp_int_combo_box_new("2", 2, "0", 0, NULL)));
    attach(table, 3, "Pair _flag word:",
           int_spin(&options->pair_flag_word, 0, 65535,
                    "2 and above gives each pair of rows an interpolation flag"));
    GtkWidget* interpolate =
        gtk_check_button_new_with_mnemonic("Code a pair's first row as _interpolated where exact");
    /* The state is set before the handler is connected, so opening the dialog writes nothing back:
       a stored 5 shows as checked and stays 5 until the user toggles it. */
    gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(interpolate), options->interpolate != 0);
    g_signal_connect(interpolate, "toggled", G_CALLBACK(gimp_toggle_button_update),
                     &options->interpolate);
    gimp_help_set_help_data(interpolate, "Takes effect with a pair flag word of 2 and above", NULL);
    /* The button carries its own label, so it spans columns 0 to 2 of row 4 instead of going
       through attach. */
    gtk_table_attach(GTK_TABLE(table), interpolate, 0, 2, 4, 5, GTK_FILL, GTK_FILL, 0, 0);
    attach(table, 5, "_Escape bits:",
           int_choice(&options->high_escape_bits, "Raw bits of a long run's escape",
                      gimp_int_combo_box_new("Smallest for the width", 0, "3", 3, "6", 6, NULL)));
    attach(table, 6, "Shortest _repeat:",
           int_spin(&options->min_repeat, 0, 65535,
                    "Shortest run of vertical-0 steps coded as one repeat; 0 for never"));
    gtk_widget_show_all(dialog);

    const gboolean run = gimp_dialog_run(GIMP_DIALOG(dialog)) == GTK_RESPONSE_OK;
    /* The response is already saved in run, and destroying the dialog also ends the handlers that
       point into options. */
    gtk_widget_destroy(dialog);
    return run;
}
