/*
 * Spreads the recognition of pages over threads that share one queue. add() queues a Page and
 * returns a pointer to it, a worker takes the oldest and recognises it without the lock, and
 * take() waits for that one page to be done. mutex_ guards the queue, the flags and the results.
 */
#include "documents/ocr_workers.hpp"

#include <algorithm>
#include <utility>

namespace quib::cli {

struct OcrWorkers::Page {
    std::vector<std::uint8_t> ink;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    Resolution resolution;
    bool done = false;
    std::vector<OcrWord> words;
    std::exception_ptr failure;
};

OcrWorkers::OcrWorkers(const std::string& language, unsigned workers)
    : recognizers_(std::max(workers, 1u)), setUpFailures_(recognizers_.size()) {
    const auto setUp = [this, language](std::size_t worker) {
        try {
            // Each worker writes only its own slot, in vectors that keep their size, so this needs
            // no lock.
            recognizers_[worker] = documents().makeRecognizer(language);
        } catch (...) {
            setUpFailures_[worker] = std::current_exception();
        }
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            ++ready_;
        }
        // Workers already waiting for pages share wake_, so notify_one might miss the constructor.
        wake_.notify_all();
        if (!setUpFailures_[worker]) work(worker);
    };
    // Loaded here, before any worker needs it.
    documents();
    try {
        for (std::size_t worker = 0; worker < recognizers_.size(); ++worker)
            threads_.emplace_back(setUp, worker);
    } catch (...) {
        // The destructor does not run when the constructor throws, and destroying a joinable
        // thread would end the process.
        stop();
        throw;
    }
    {
        std::unique_lock<std::mutex> lock(mutex_);
        wake_.wait(lock, [this] { return ready_ == threads_.size(); });
    }
    for (const std::exception_ptr& failure : setUpFailures_) {
        if (!failure) continue;
        stop();
        std::rethrow_exception(failure);
    }
    // No page is given yet: the workers leave their Recognizers alone.
    font_ = recognizers_.front()->glyphlessFont();
}

OcrWorkers::~OcrWorkers() {
    stop();
}

void OcrWorkers::stop() {
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
        // A dropped page never becomes done, so no take() may still be waiting for one.
        waiting_.clear();
    }
    wake_.notify_all();
    for (std::thread& thread : threads_) thread.join();
    threads_.clear();
}

std::shared_ptr<OcrWorkers::Page> OcrWorkers::add(std::vector<std::uint8_t> ink,
                                                  std::uint32_t width, std::uint32_t height,
                                                  Resolution resolution) {
    auto page = std::make_shared<Page>();
    page->ink = std::move(ink);
    page->width = width;
    page->height = height;
    page->resolution = resolution;
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        waiting_.push_back(page);
    }
    wake_.notify_one();
    return page;
}

std::vector<OcrWord> OcrWorkers::take(const std::shared_ptr<Page>& page) {
    std::unique_lock<std::mutex> lock(mutex_);
    done_.wait(lock, [&page] { return page->done; });
    if (page->failure) std::rethrow_exception(page->failure);
    // The words are moved out, so a page can be taken only once.
    return std::move(page->words);
}

void OcrWorkers::work(std::size_t worker) {
    Recognizer& recognizer = *recognizers_[worker];
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        wake_.wait(lock, [this] { return stopping_ || !waiting_.empty(); });
        if (stopping_) return;
        const std::shared_ptr<Page> page = std::move(waiting_.front());
        waiting_.pop_front();
        lock.unlock();
        std::vector<OcrWord> words;
        std::exception_ptr failure;
        // An exception leaving the thread would end the process; kept with its page, it reaches
        // take() and the worker goes on.
        try {
            words = recognizer.words(page->ink, page->width, page->height, page->resolution);
        } catch (...) {
            failure = std::current_exception();
        }
        // The page's pixels are no longer needed: memory holds the pages
        // waiting and being read, not those done.
        std::vector<std::uint8_t>().swap(page->ink);
        lock.lock();
        page->words = std::move(words);
        page->failure = failure;
        page->done = true;
        // Several take() calls may wait for different pages, so all are woken to check their own.
        done_.notify_all();
    }
}

}  // namespace quib::cli
