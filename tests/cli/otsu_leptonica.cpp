// leptonica's Otsu threshold over a whole page, the reference for quib's
// --threshold auto: otsu_leptonica IN.pgm OUT.pbm reads an 8-bit PGM and
// writes it made bi-level by pixOtsuAdaptiveThreshold with one tile the size
// of the page, no smoothing and no score fraction (Otsu's method as it is).
#include <leptonica/allheaders.h>

#include <cstdio>

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: otsu_leptonica IN.pgm OUT.pbm\n");
        return 2;
    }
    PIX* page = pixRead(argv[1]);
    if (page == nullptr || pixGetDepth(page) != 8) {
        std::fprintf(stderr, "otsu_leptonica: %s: not an 8-bit grey image\n", argv[1]);
        return 1;
    }
    PIX* thresholds = nullptr;
    PIX* binary = nullptr;
    if (pixOtsuAdaptiveThreshold(page, static_cast<l_int32>(pixGetWidth(page)),
                                 static_cast<l_int32>(pixGetHeight(page)), 0, 0, 0.0f, &thresholds,
                                 &binary) != 0 ||
        pixWrite(argv[2], binary, IFF_PNM) != 0) {
        std::fprintf(stderr, "otsu_leptonica: %s: leptonica failed\n", argv[1]);
        return 1;
    }
    pixDestroy(&binary);
    pixDestroy(&thresholds);
    pixDestroy(&page);
    return 0;
}
