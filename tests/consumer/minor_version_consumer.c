/* A program of someone else's, built against one minor version's quib.h and
 * run against another's library: checks that it is loaded with the library
 * argv[1] names ("1.0.0"), then encodes a page with every option of its
 * header and decodes it back in every output mode of its header. Built
 * against a later header than the library, it checks that what the library
 * does not know is refused, not ignored. Exit status 0, or 1 with the cause. */
#include <quib/quib.h>
#include <stdio.h>
#include <string.h>

#define WIDTH 21
#define HEIGHT 6

static int failed(const char* what, int code) {
    fprintf(stderr, "minor_version_consumer (header %d, library %s): %s: %s\n", QUIB_VERSION_NUMBER,
            quib_version(), what, quib_strerror(code));
    return 1;
}

int main(int argc, char** argv) {
    if (argc != 2 || strcmp(quib_version(), argv[1]) != 0)
        return failed("not the library meant", 0);
    if (quib_version_number() / 10000 != QUIB_VERSION_MAJOR)
        return failed("another major version", 0);

    unsigned char page[HEIGHT][3] = {{0}};
    for (int y = 0; y < HEIGHT; ++y)
        for (int x = y; x < WIDTH; x += 3) page[y][x / 8] |= (unsigned char)(0x80 >> (x % 8));

    quib_encoder* e = quib_encoder_new();
    const struct {
        enum quib_option option;
        int value;
    } options[] = {
        {QUIB_OPT_WHITE_FIRST, 1},      {QUIB_OPT_ORDER, 0},
        {QUIB_OPT_PAIR_FLAG_WORD, 2},   {QUIB_OPT_INTERPOLATE, 1},
        {QUIB_OPT_HIGH_ESCAPE_BITS, 6}, {QUIB_OPT_MIN_REPEAT, 3},
    };
    int code = QUIB_OK;
    for (size_t i = 0; i < sizeof options / sizeof options[0] && code == QUIB_OK; ++i)
        code = quib_encoder_set_option(e, options[i].option, options[i].value);
    if (code != QUIB_OK) return failed("set_option", code);
#if QUIB_VERSION_NUMBER >= QUIB_NEXT_MINOR_NUMBER
    /* The option the next minor version adds. */
    code = quib_encoder_set_option(e, QUIB_OPT_NEXT_MINOR, 1);
    if (quib_version_number() < QUIB_NEXT_MINOR_NUMBER && code != QUIB_EINVAL)
        return failed("a newer option was not refused", code);
#endif
    if ((code = quib_encoder_set_memory(e)) == QUIB_OK) code = quib_encoder_begin(e, WIDTH, HEIGHT);
    for (int y = 0; y < HEIGHT && code == QUIB_OK; ++y)
        code = quib_encoder_row(e, page[y], quib_row_bytes(WIDTH));
    if (code == QUIB_OK) code = quib_encoder_finish(e);
    const void* file = NULL;
    size_t size = 0;
    if (code == QUIB_OK) code = quib_encoder_memory(e, &file, &size);
    if (code != QUIB_OK) return failed("encode", code);

    /* White first: value 1 is black. */
    const int modes[] = {QUIB_OUTPUT_PACKED, QUIB_OUTPUT_PACKED_BLACK, QUIB_OUTPUT_GREY8};
    for (size_t m = 0; m < sizeof modes / sizeof modes[0]; ++m) {
        quib_decoder* d = quib_decoder_new();
        code = quib_decoder_set_memory(d, file, size);
        if (code == QUIB_OK) code = quib_decoder_set_option(d, QUIB_OPT_OUTPUT, modes[m]);
        unsigned char row[WIDTH];
        for (int y = 0; code == QUIB_OK && y < HEIGHT; ++y) {
            code = quib_decoder_row(d, row, sizeof row);
            for (int x = 0; code == QUIB_OK && x < WIDTH; ++x) {
                const int black = (page[y][x / 8] >> (7 - x % 8)) & 1;
                const int got =
                    modes[m] == QUIB_OUTPUT_GREY8 ? row[x] == 0 : (row[x / 8] >> (7 - x % 8)) & 1;
                if (got != black) {
                    quib_decoder_free(d);
                    return failed("a decoded pixel differs", QUIB_OK);
                }
            }
        }
        if (code == QUIB_OK)
            code = quib_decoder_row(d, row, sizeof row) == QUIB_DONE ? QUIB_OK : QUIB_ECORRUPT;
        quib_decoder_free(d);
        if (code != QUIB_OK) return failed("decode", code);
    }
    quib_encoder_free(e);
    printf("header %d, library %s: ok\n", QUIB_VERSION_NUMBER, quib_version());
    return 0;
}
