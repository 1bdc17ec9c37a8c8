/*
 * Loads the index and each description it names on the first call to vectors(), then keeps the
 * list. A file that cannot be opened or parsed ends the program, so no caller sees a partial list.
 */
#include "vector_index.hpp"

#include <cstdio>
#include <cstdlib>
#include <fstream>

#include "data_dirs.hpp"

namespace quib::test {

std::string Vector::path() const {
    return vectorPath(doc["file"].get<std::string>());
}

namespace {

nlohmann::json parseOrExit(const std::string& path) {
    std::ifstream in(path);
    // A parse error gives a discarded value here, not an exception; an unopened file gets the
    // same.
    const nlohmann::json doc = in.is_open() ? nlohmann::json::parse(in, nullptr, false)
                                            : nlohmann::json(nlohmann::json::value_t::discarded);
    if (doc.is_discarded()) {
        std::fprintf(stderr, "quib tests: QUIB_VECTORS_DIR is %s, whose %s cannot be read\n",
                     vectorsDir().c_str(), path.c_str());
        std::exit(2);
    }
    return doc;
}

}  // namespace

const std::vector<Vector>& vectors() {
    static const std::vector<Vector> all = [] {
        std::vector<Vector> listed;
        const nlohmann::json index = parseOrExit(vectorPath("INDEX.json"));
        for (const nlohmann::json& entry : index["vectors"]) {
            const std::string name = entry["name"];
            // The entry is copied, as index ends with this lambda.
            listed.push_back({name, entry, parseOrExit(vectorPath(name + ".json"))});
        }
        return listed;
    }();
    return all;
}

}  // namespace quib::test
