// The folders of test data: the conformance vectors (QUIB_VECTORS_DIR) and the
// corpus pages (QUIB_CORPUS_DIR). Each is the environment variable of that
// name when it is set, else the build's CMake cache value of it. A folder that
// is not there ends the program at its first use with one message that names
// the variable and the path, so that no test runs on fewer files than exist.
#pragma once

#include <string>
#include <vector>

namespace quib::test {

const std::string& vectorsDir();
const std::string& corpusDir();

// A file of the vectors folder, by its name there ("height-1.quib").
std::string vectorPath(const std::string& name);

// Every binary PBM page of the corpus, sorted by path; none is a failure.
std::vector<std::string> corpusPages();

}  // namespace quib::test
