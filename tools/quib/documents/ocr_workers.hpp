// Text recognition on many cores: worker threads, each with a Recognizer of
// its own (Tesseract single-threaded, as the module loader sets it), take the
// pages in the order they are given; their words are taken back one page at a
// time. A page's words depend on the page alone, whichever worker reads it.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "documents/document_module.hpp"

namespace quib::cli {

class OcrWorkers {
  public:
    struct Page;

    // Starts `workers` threads (at least 1), each making its Recognizer for
    // `language` side by side (Tesseract's set-up takes a fraction of a
    // second); returns when all are ready. Throws what the first worker's
    // set-up threw (the Failure naming the package of a missing language).
    OcrWorkers(const std::string& language, unsigned workers);
    // Drops the pages not yet begun and waits for those being recognised.
    ~OcrWorkers();
    OcrWorkers(const OcrWorkers&) = delete;
    OcrWorkers& operator=(const OcrWorkers&) = delete;

    // The font of the text layer (Recognizer::glyphlessFont).
    const std::vector<std::uint8_t>& glyphlessFont() const { return font_; }

    // ink: the page's rows, packed, a set bit black; the page waits for the
    // next free worker. The caller bounds how many are given and not taken.
    std::shared_ptr<Page> add(std::vector<std::uint8_t> ink, std::uint32_t width,
                              std::uint32_t height, Resolution resolution);
    // The page's words, once recognised; rethrows what its recognition threw.
    std::vector<OcrWord> take(const std::shared_ptr<Page>& page);

  private:
    void work(std::size_t worker);
    // Drops the pages waiting, ends the workers and waits for them.
    void stop();

    std::vector<std::unique_ptr<Recognizer>> recognizers_;  // one a worker
    std::vector<std::exception_ptr> setUpFailures_;         // one a worker
    std::vector<std::uint8_t> font_;
    std::mutex mutex_;
    std::condition_variable wake_;  // a page given, a worker ready, or stopping
    std::condition_variable done_;  // a page recognised
    std::deque<std::shared_ptr<Page>> waiting_;
    std::size_t ready_ = 0;
    bool stopping_ = false;
    std::vector<std::thread> threads_;
};

}  // namespace quib::cli
