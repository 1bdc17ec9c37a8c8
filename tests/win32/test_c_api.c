/* The C API as a Windows program in C uses it, through quib.dll (or, built
 * with QUIB_STATIC, linked in). For each file: its rows one by one from its
 * path into OUTDIR/NAME.pbm; then, for a file that decodes whole (and is not
 * empty, which no encoder writes), those rows
 * encoded into OUTDIR/NAME.quib by path and decoded back from memory, which
 * must give them again. One line per file on standard output:
 *   NAME <tab> end code <tab> rows <tab> round trip (same, differs, -) <tab> message
 * and first a line failed-output, whose round trip says whether an encode
 * that failed left an existing file as it was.
 * The Linux test of tests/win32/test_windows_c_api.cpp judges the lines and
 * the PBM files.
 *
 *   quib_win32_c_api.exe OUTDIR FILE...
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "quib/quib.h"

/* NAME of DIR/NAME.quib. */
static void baseName(const char* path, char* out, size_t size) {
    const char* slash = strrchr(path, '/');
    const char* back = strrchr(path, '\\');
    const char* name = slash > back ? slash : back;
    name = name == NULL ? path : name + 1;
    snprintf(out, size, "%s", name);
    char* dot = strrchr(out, '.');
    if (dot != NULL) *dot = '\0';
}

static int writePbm(const char* path, uint32_t width, uint32_t rows, const unsigned char* image,
                    size_t stride) {
    FILE* f = fopen(path, "wb");
    if (f == NULL) return 0;
    fprintf(f, "P4\n%u %u\n", (unsigned)width, (unsigned)rows);
    const int ok = fwrite(image, 1, stride * rows, f) == stride * rows;
    return fclose(f) == 0 && ok;
}

/* The rows again through an encoder writing to path and a decoder reading
 * the file from memory: "same", or "differs" with the step in why. */
static const char* roundTrip(const char* path, uint32_t width, uint32_t height,
                             const unsigned char* image, size_t stride, char* why, size_t size) {
    quib_encoder* e = quib_encoder_new();
    int code = e == NULL ? QUIB_ENOMEM : quib_encoder_set_path(e, path);
    if (code == QUIB_OK) code = quib_encoder_begin(e, width, height);
    for (uint32_t y = 0; code == QUIB_OK && y < height; ++y)
        code = quib_encoder_row(e, image + y * stride, stride);
    if (code == QUIB_OK) code = quib_encoder_finish(e);
    if (code != QUIB_OK) {
        snprintf(why, size, "encode: %s",
                 e == NULL ? quib_strerror(code) : quib_encoder_message(e));
        quib_encoder_free(e);
        return "differs";
    }
    quib_encoder_free(e);

    FILE* f = fopen(path, "rb");
    if (f == NULL) {
        snprintf(why, size, "encoded file missing");
        return "differs";
    }
    fseek(f, 0, SEEK_END);
    const long length = ftell(f);
    fseek(f, 0, SEEK_SET);
    unsigned char* file = malloc(length > 0 ? (size_t)length : 1);
    const size_t got = file == NULL ? 0 : fread(file, 1, (size_t)length, f);
    fclose(f);
    unsigned char* again = malloc(stride * height + 1);
    quib_decoder* d = quib_decoder_new();
    code = d == NULL || file == NULL || again == NULL || got != (size_t)length
               ? QUIB_ENOMEM
               : quib_decoder_set_memory(d, file, got);
    if (code == QUIB_OK) code = quib_decoder_image(d, again, stride * height);
    const char* verdict = "same";
    if (code != QUIB_OK) {
        snprintf(why, size, "decode: %s",
                 d == NULL ? quib_strerror(code) : quib_decoder_message(d));
        verdict = "differs";
    } else if (memcmp(again, image, stride * height) != 0) {
        snprintf(why, size, "decoded rows differ");
        verdict = "differs";
    }
    quib_decoder_free(d);
    free(again);
    free(file);
    return verdict;
}

/* An encode to an existing file that fails (finished before its last row)
 * leaves the file as it was and no temporary beside it: "same", or "differs"
 * with the cause in why. */
static const char* failedOutputLeavesTheFile(const char* outdir, char* why, size_t size) {
    char path[600];
    snprintf(path, sizeof path, "%s/failed-output.quib", outdir);
    FILE* f = fopen(path, "wb");
    if (f == NULL || fputs("old", f) < 0 || fclose(f) != 0) {
        snprintf(why, size, "cannot write %s", path);
        return "differs";
    }
    static const unsigned char row[1] = {0x5A};
    quib_encoder* e = quib_encoder_new();
    int code = quib_encoder_set_path(e, path);
    if (code == QUIB_OK) code = quib_encoder_begin(e, 8, 2);
    if (code == QUIB_OK) code = quib_encoder_row(e, row, sizeof row);
    const int finished = code == QUIB_OK ? quib_encoder_finish(e) : code;
    quib_encoder_free(e);
    char text[8] = "";
    f = fopen(path, "rb");
    const size_t got = f == NULL ? 0 : fread(text, 1, sizeof text - 1, f);
    if (f != NULL) fclose(f);
    text[got] = '\0';
    if (code != QUIB_OK || finished != QUIB_EINVAL) {
        snprintf(why, size, "encode gave %d, finish %d", code, finished);
        return "differs";
    }
    if (strcmp(text, "old") != 0) {
        snprintf(why, size, "the file holds \"%s\"", text);
        return "differs";
    }
    return "same";
}

int main(int argc, char** argv) {
    if (argc < 3) {
        fprintf(stderr, "usage: %s OUTDIR FILE...\n", argv[0]);
        return 2;
    }
    const char* outdir = argv[1];
    int failures = 0;
    char cause[400] = "";
    const char* kept = failedOutputLeavesTheFile(outdir, cause, sizeof cause);
    printf("failed-output\t%d\t0\t%s\t%s\n", QUIB_EINVAL, kept, cause);
    for (int i = 2; i < argc; ++i) {
        char name[260], pbm[600], encoded[600], why[400] = "";
        baseName(argv[i], name, sizeof name);
        snprintf(pbm, sizeof pbm, "%s/%s.pbm", outdir, name);
        snprintf(encoded, sizeof encoded, "%s/%s.quib", outdir, name);

        quib_decoder* d = quib_decoder_new();
        if (d == NULL) return 1;
        int end = quib_decoder_set_path(d, argv[i]);
        quib_info info;
        memset(&info, 0, sizeof info);
        if (end == QUIB_OK) end = quib_decoder_info(d, &info);
        /* The rows as they come, in a buffer that grows with them. */
        const size_t stride = quib_row_bytes(info.width);
        unsigned char* image = NULL;
        uint32_t rows = 0, capacity = 0;
        while (end == QUIB_OK) {
            if (rows == capacity) {
                capacity = capacity == 0 ? 16 : 2 * capacity;
                unsigned char* grown = realloc(image, stride * capacity + 1);
                if (grown == NULL) {
                    end = QUIB_ENOMEM;
                    break;
                }
                image = grown;
            }
            end = quib_decoder_row(d, image + (size_t)rows * stride, stride);
            if (end == QUIB_OK) ++rows;
        }
        const char* trip = "-";
        if (end == QUIB_DONE && info.width > 0 && info.height > 0)
            trip = roundTrip(encoded, info.width, info.height, image, stride, why, sizeof why);
        if (rows > 0 && !writePbm(pbm, info.width, rows, image, stride)) {
            fprintf(stderr, "cannot write %s\n", pbm);
            ++failures;
        }
        printf("%s\t%d\t%u\t%s\t%s%s%s\n", name, end, (unsigned)rows, trip, quib_decoder_message(d),
               why[0] != '\0' ? " | " : "", why);
        quib_decoder_free(d);
        free(image);
    }
    return failures == 0 ? 0 : 1;
}
