/* Counts the black pixels of a QUIB file, decoding it row by row. */
#include <quib/quib.h>

#include <stdio.h>
#include <stdlib.h>

int main(int argc, char** argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: %s FILE.quib\n", argv[0]);
        return 2;
    }
    quib_decoder* d = quib_decoder_new();
    quib_info info;
    int code = quib_decoder_set_path(d, argv[1]);
    if (code == QUIB_OK) code = quib_decoder_info(d, &info);
    if (code != QUIB_OK) {
        /* info is not set: the message names the file and the cause. */
        fprintf(stderr, "%s\n", d != NULL ? quib_decoder_message(d) : "out of memory");
        quib_decoder_free(d);
        return 1;
    }
    size_t stride = quib_row_bytes(info.width);
    unsigned char* row = malloc(stride != 0 ? stride : 1);
    if (row == NULL) {
        fprintf(stderr, "out of memory\n");
        quib_decoder_free(d);
        return 1;
    }
    unsigned long black = 0;
    while ((code = quib_decoder_row(d, row, stride)) == QUIB_OK) {
        /* Row quib_decoder_rows(d) - 1; a set bit is pixel value 1. */
        for (uint32_t x = 0; x < info.width; ++x) {
            int value = (row[x / 8] >> (7 - x % 8)) & 1;
            black += value == (info.white_first ? 1 : 0);
        }
    }
    if (code != QUIB_DONE) fprintf(stderr, "%s\n", quib_decoder_message(d));
    printf("%u x %u, %lu black pixels\n", info.width, info.height, black);
    free(row);
    quib_decoder_free(d);
    return code == QUIB_DONE ? 0 : 1;
}
