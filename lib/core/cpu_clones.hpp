// Hot functions compiled twice on x86-64 with GCC: for x86-64-v3 (lzcnt,
// tzcnt, BMI2, AVX2), which counts leading zeros in one instruction instead of
// bsr and a fix-up, and for the baseline. The loader picks one once per
// process by the CPU (an ifunc), so the baseline stays for older CPUs. Other
// targets (the 32-bit DLL among them) and compilers build the portable code
// alone, and so does a ThreadSanitizer build: it instruments the resolver,
// which the loader runs before the sanitizer's runtime is up. Both copies
// compute the same results: only the instructions differ.
#pragma once

#if defined(__GNUC__) && !defined(__clang__) && defined(__x86_64__) && defined(__ELF__) && \
    !defined(__SANITIZE_THREAD__)
#define QUIB_CPU_CLONES __attribute__((target_clones("arch=x86-64-v3", "default")))
#else
#define QUIB_CPU_CLONES
#endif
