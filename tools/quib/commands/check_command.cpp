// quib check: each QUIB file decoded to its last row, and what was found: OK,
// the damage and its row, data after the image; with a digest of the pixels
// for a manifest, and checked against one.
#include <fstream>
#include <iostream>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "commands/commands.hpp"
#include "commands/pixel_digest.hpp"
#include "files/failure.hpp"
#include "files/input_file.hpp"
#include "quib/quib.hpp"
#include "raster/pages.hpp"

namespace quib::cli {

namespace {

using Json = nlohmann::ordered_json;

// What a manifest records of a file.
struct Recorded {
    std::uint32_t width = 0, height = 0;
    std::string digest;  // empty: none was recorded (the file was damaged)
};

struct Report {
    std::string file;
    std::string status = "ok";  // ok, or the kind of damage
    std::string message;        // what was found, without the file's name
    std::optional<quib_info> info;
    std::uint32_t rows = 0;  // rows decoded
    std::uint64_t bytes = 0;
    std::uint64_t dataBytes = 0;  // the bytes the image took, once every row was decoded
    std::string digest;           // once every row was decoded
    std::string recorded;         // the manifest's digest, when it differs
};

// The decoder's reads from the input, counted; a read error is kept, not
// thrown through the library.
struct Source {
    InputFile* input;
    std::uint64_t given = 0;
    std::string failure;
};

int readInput(void* user, void* dst, std::size_t n, std::size_t* got) {
    auto* source = static_cast<Source*>(user);
    try {
        *got = source->input->read(dst, n);
    } catch (const std::exception& e) {
        source->failure = failureOf(source->input->name(), e).what();
        return 1;
    }
    source->given += *got;
    return 0;
}

const char* statusOf(int code) {
    switch (code) {
        case QUIB_ETRUNCATED:
            return "truncated";
        case QUIB_ECORRUPT:
            return "corrupt";
        case QUIB_ESTOP:
            return "stop-code";
        case QUIB_ENOTQUIB:
            return "not-quib";
        default:
            return "unreadable";
    }
}

// Decodes the file to its end, a row at a time, and counts what follows it.
Report checkFile(const std::string& file) {
    Report report;
    report.file = file;
    try {
        InputFile input(file);
        Source source{&input, 0, ""};
        quib::detail::Decoder decoder(quib_decoder_new());
        if (!decoder) throw std::bad_alloc();
        quib_decoder* d = decoder.get();
        int code = quib_decoder_set_reader(d, readInput, &source);
        if (code == QUIB_OK)
            code = quib_decoder_set_option(d, QUIB_OPT_OUTPUT, QUIB_OUTPUT_PACKED_BLACK);
        quib_info info{};
        if (code == QUIB_OK) code = quib_decoder_info(d, &info);
        if (code == QUIB_OK) {
            report.info = info;
            std::vector<std::uint8_t> row(quib_decoder_row_bytes(d));
            PixelDigest digest;
            while ((code = quib_decoder_row(d, row.data(), row.size())) == QUIB_OK)
                digest.add(row.data(), info.width);
            report.rows = quib_decoder_rows(d);
            if (code == QUIB_DONE) {
                report.digest = digest.hex();
                report.dataBytes = quib_decoder_data_bytes(d);
                code = QUIB_OK;
            }
        }
        if (!source.failure.empty()) throw Failure(source.failure);
        if (code != QUIB_OK) {
            report.status = statusOf(code);
            report.message = quib_decoder_message(d);
            return report;
        }
        char chunk[1 << 16];
        std::uint64_t rest = 0;
        while (const std::size_t got = input.read(chunk, sizeof chunk)) rest += got;
        report.bytes = source.given + rest;
        if (report.bytes > report.dataBytes) {
            report.status = "trailing-data";
            report.message = dataAfterImage(report.dataBytes, report.bytes);
        }
    } catch (const std::exception& e) {
        report.status = "unreadable";
        report.message = causeOf(failureOf(file, e).what(), file);
    }
    return report;
}

// The files and digests of a manifest, check's own --json output; a Failure
// naming it when it cannot be read as one.
std::map<std::string, Recorded> readManifest(const std::string& path) {
    std::ifstream in(path);
    if (!in) throw fileFailure(path, "cannot open the manifest: " + errnoText(errno));
    Json json;
    try {
        json = Json::parse(in);
    } catch (const std::exception& e) {
        throw fileFailure(path, std::string("not a manifest of quib check --json: ") + e.what());
    }
    if (!json.is_array()) throw fileFailure(path, "not a manifest of quib check --json");
    std::map<std::string, Recorded> files;
    for (const Json& entry : json) {
        if (!entry.is_object() || !entry.contains("file") || !entry["file"].is_string())
            throw fileFailure(path, "an entry names no file; not a manifest of quib check --json");
        Recorded recorded;
        if (entry.contains("digest")) {
            if (entry.value("algorithm", "") != kPixelDigestName)
                throw fileFailure(path, "a digest that is not " + std::string(kPixelDigestName));
            recorded.digest = entry["digest"].get<std::string>();
            recorded.width = entry.value("width", 0u);
            recorded.height = entry.value("height", 0u);
        }
        files[entry["file"].get<std::string>()] = recorded;
    }
    return files;
}

// A file whose pixels decoded in full, held against what the manifest says.
void holdAgainst(Report& report, const std::map<std::string, Recorded>& manifest) {
    if (report.digest.empty()) return;  // damaged already
    const auto found = manifest.find(report.file);
    if (found == manifest.end()) {
        report.status = "not-in-manifest";
        report.message = "not in the manifest";
    } else if (found->second.digest.empty()) {
        report.status = "not-in-manifest";
        report.message = "the manifest records no digest for it (it was damaged then)";
    } else if (found->second.digest != report.digest) {
        report.status = "differs";
        report.recorded = found->second.digest;
        report.message = "the pixels differ from the manifest's";
        if (found->second.width != report.info->width ||
            found->second.height != report.info->height) {
            report.message += " (" + std::to_string(found->second.width) + " x " +
                              std::to_string(found->second.height) + " pixels there)";
        }
    }
}

Json jsonOf(const Report& r) {
    Json json = {{"file", r.file}, {"status", r.status}};
    if (!r.message.empty()) json["message"] = r.message;
    if (r.info) {
        json["width"] = r.info->width;
        json["height"] = r.info->height;
        json["rows"] = r.rows;
    }
    if (!r.digest.empty()) {
        json["bytes"] = r.bytes;
        json["dataBytes"] = r.dataBytes;
        json["algorithm"] = kPixelDigestName;
        json["digest"] = r.digest;
    }
    if (!r.recorded.empty()) json["recorded"] = r.recorded;
    return json;
}

std::string textOf(const Report& r, bool manifest) {
    std::string text = r.file + ": ";
    if (r.status != "ok") return text + r.message;
    text +=
        "OK, " + std::to_string(r.info->width) + " x " + std::to_string(r.info->height) + " pixels";
    if (manifest) text += ", as the manifest records";
    return text;
}

}  // namespace

int runCheck(const CommandLine& c) {
    std::map<std::string, Recorded> manifest;
    std::vector<std::string> files = c.files;
    if (!c.manifest.empty()) {
        try {
            manifest = readManifest(c.manifest);
        } catch (const Failure& failure) {
            reportFailure(failure.what());
            return 2;
        }
        if (files.empty()) {
            for (const auto& [file, recorded] : manifest) files.push_back(file);
        }
    } else if (files.empty()) {
        throw UsageError("check needs a FILE, or --manifest");
    }
    Json all = Json::array();
    std::size_t damaged = 0;
    for (const std::string& file : files) {
        Report report = checkFile(file);
        if (!c.manifest.empty()) holdAgainst(report, manifest);
        if (report.status != "ok") ++damaged;
        if (c.json) {
            all.push_back(jsonOf(report));
        } else {
            std::cout << textOf(report, !c.manifest.empty()) << "\n";
        }
    }
    if (c.json) std::cout << all.dump(2) << "\n";
    std::cout.flush();
    if (damaged != 0 && files.size() > 1) {
        std::cerr << "quib check: " << files.size() << " files, " << files.size() - damaged
                  << " OK, " << damaged << " not\n";
    }
    return damaged == 0 ? 0 : 1;
}

}  // namespace quib::cli
