// The conformance vectors as their INDEX.json lists them, each with its own
// description (NAME.json), read once per program.
#pragma once

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace quib::test {

struct Vector {
    std::string name;
    nlohmann::json entry;  // the vector's line of INDEX.json
    nlohmann::json doc;    // NAME.json
    // The path of the vector's file (doc["file"]).
    std::string path() const;
};

// Every vector in the order of the index. A folder without a readable index
// ends the program with a message naming QUIB_VECTORS_DIR and the path.
const std::vector<Vector>& vectors();

}  // namespace quib::test
