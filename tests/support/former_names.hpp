// For the two test files that still use the former spellings: the test
// namespace as quibtest, the vectors folder as the macro QUIB_VECTORS_DIR.
// Both resolve as every other test does (data_dirs.hpp).
#pragma once

#include "data_dirs.hpp"

namespace quib::test {}
namespace quibtest = quib::test;

#define QUIB_VECTORS_DIR (::quib::test::vectorsDir().c_str())
