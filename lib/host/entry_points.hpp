// The filter's exported boundary: word arrays in, signed 32-bit results out.
// It adapts a host's request to the codec: the host's I/O callbacks (through
// the calling thread's context) become the decode's byte source, and the
// decoded rows become RowCallback calls. Nothing here throws, and nothing else
// is exported.
#pragma once

#include <cstdint>

#include "host/host_records.hpp"

#if defined(_WIN32)
#define QUIB_EXPORT
#else
#define QUIB_EXPORT __attribute__((visibility("default")))
#endif

extern "C" {

// Process attach (reason 1) and detach (reason 0), and thread detach (reason
// 3), which releases the calling thread's context; always 1.
QUIB_EXPORT std::int32_t QUIB_SYSTEM_CALL DllMain(void* instance, std::uint32_t reason,
                                                  void* reserved);
// 1 when the file is of this format and FileInfo was filled, else 0.
QUIB_EXPORT std::int32_t QUIB_CALL fltInfo(quib::core::HostWord* request);
// 1 all rows delivered, 0 stopped, -1 out of memory, -7 short header,
// -13 bad request, -14 the file did not open.
QUIB_EXPORT std::int32_t QUIB_CALL fltLoad(quib::core::HostWord* request);

#if !defined(_WIN32)
// The palette handle that fltLoad writes is ours where there is no system
// palette: the host reads its entries back as (red, green, blue, flags), four
// bytes each, as the system's palette call gives them (the result is the entry
// count; up to max entries are copied), and frees it.
QUIB_EXPORT std::uint32_t QUIB_CALL fltPaletteEntries(quib::core::HostWord handle,
                                                      std::uint8_t* out, std::uint32_t max);
QUIB_EXPORT void QUIB_CALL fltPaletteFree(quib::core::HostWord handle);
#endif
}
