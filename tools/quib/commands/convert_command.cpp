// quib convert: many files, on all cores, with progress and a summary; every
// page of a multi-page input a file of its own.
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <map>
#include <thread>
#include <vector>

#include "commands/commands.hpp"
#include "commands/progress.hpp"
#include "files/failure.hpp"
#include "files/input_file.hpp"
#include "files/output_file.hpp"
#include "raster/formats.hpp"
#include "raster/pages.hpp"

namespace quib::cli {

namespace {

namespace fs = std::filesystem;

// One input and what became of it. A worker writes only to the job it has taken, so the fields
// need no lock; runConvert reads them once the workers have ended. A failure set before the work
// starts keeps the job from being run.
struct Job {
    std::string input;
    std::string output;    // NAME.EXT; the pages of a multi-page input go to NAME-0001.EXT...
    std::string failure;   // empty while the job has not failed
    bool skipped = false;  // its outputs exist, and --force was not given
    std::vector<std::string> written{};  // the outputs made
};

// One input: its only page, or the page --page chooses, to NAME.EXT; each
// page of a multi-page TIFF, PBM or PDF to NAME-0001.EXT and on, as split
// names them, the others written when one fails. A PBM that is not a
// regular file (a pipe) streams as one image: its pages are not counted.
void convertInput(Job& job, Format target, const ConvertSettings& settings) {
    InputFile input(job.input);
    const Format format = sniffFormat(input);
    // Used to open the input and to write the pages of a multi-page one; a single output is
    // written with the settings as given.
    ConvertSettings every = settings;
    every.everyPage = true;
    std::unique_ptr<PageSource> pages;
    // For QUIB, a chosen page or a PBM from a pipe, pages stays null and convertOpened does the
    // work on the input already open.
    if (format != Format::quib && !settings.page &&
        (format != Format::pbm || input.isRegularFile()))
        pages = openPages(input, format, every);
    // The null test comes first, since count() needs a page source.
    if (!pages || pages->count() == 1) {
        // Page 1 of a QUIB file is accepted, as it is the only one; page 2 is refused here, before
        // the output is looked at.
        if (format == Format::quib && settings.page && *settings.page > 1)
            throw fileFailure(job.input, "no page " + std::to_string(*settings.page) +
                                             " in a QUIB file, which holds one");
        if (!settings.replace && replacesAFile(job.output)) {
            job.skipped = true;
            return;
        }
        if (pages) {
            const std::unique_ptr<RowReader> reader = pages->page(0);
            writeImage(*reader, job.output, target, settings, input.name());
        } else {
            convertOpened(input, format, job.output, target, settings);
        }
        job.written.push_back(job.output);
        return;
    }
    const std::uint32_t count = pages->count();
    // Takes off the extension that runConvert added, so the page number can go before it:
    // out/scan.png gives out/scan, then out/scan-0001.png. Only the last extension goes, so
    // a.b.png keeps a.b.
    const fs::path stem = fs::path(job.output).replace_extension();
    std::uint32_t skipped = 0;
    for (std::uint32_t i = 0; i < count; ++i) {
        const std::string output = stem.string() + pageFileName("", i) + formatExtension(target);
        if (!settings.replace && replacesAFile(output)) {
            ++skipped;
            continue;
        }
        const std::string where = pageName(input.name(), i, count);
        try {
            const std::unique_ptr<RowReader> reader = pages->page(i);
            writeImage(*reader, output, target, every, where);
            job.written.push_back(output);
        } catch (const std::exception& e) {
            // Failures of several pages are gathered in one text. The line break and two spaces
            // line up with the indent runConvert prints before each failure.
            job.failure +=
                (job.failure.empty() ? "" : "\n  ") + pageFailure(where, input.name(), e);
        }
    }
    // Skipped only when no page was left to do: with 4 of 5 outputs already there, the job counts
    // as converted or failed by its fifth page.
    job.skipped = skipped == count;
}

// Files as given; a folder stands for the files directly in it that have the
// extension of a format convert reads, other than the target's.
std::vector<std::string> expandInputs(const std::vector<std::string>& given, Format target,
                                      std::vector<Job>& unreadable) {
    std::vector<std::string> inputs;
    for (const std::string& path : given) {
        std::error_code ec;
        // A path that does not exist is no directory either, so it is passed on, and the error
        // comes when its job opens it.
        if (!fs::is_directory(path, ec)) {
            inputs.push_back(path);
            continue;
        }
        std::vector<std::string> found;
        fs::directory_iterator it(path, ec), end;
        if (ec) {
            // The caller passes its job list here, so a folder that cannot be listed becomes a job
            // that has already failed and is counted in the summary.
            unreadable.push_back(
                {path, "", fileFailure(path, "cannot list: " + ec.message()).what()});
            continue;
        }
        // On an error increment makes the iterator the end one, which stops the loop. The files
        // found so far are still converted, and the check of ec below adds the failure.
        for (; it != end; it.increment(ec)) {
            const auto format = formatFromExtension(it->path().string());
            // Kept apart from ec, so that an entry whose type cannot be read is passed over and
            // not taken for a failed listing.
            std::error_code typeError;
            if (format && *format != target && formatInfo(*format).converted &&
                it->is_regular_file(typeError))
                found.push_back(it->path().string());
        }
        if (ec)
            unreadable.push_back(
                {path, "", fileFailure(path, "cannot list: " + ec.message()).what()});
        // The order of a directory listing is unspecified; sorting makes the order of jobs, and
        // which of two clashing inputs wins, repeatable.
        std::sort(found.begin(), found.end());
        inputs.insert(inputs.end(), found.begin(), found.end());
    }
    return inputs;
}

// Decimal units, with kB the smallest: 1500 gives "1.5 kB" and 2500000 "2.5 MB".
std::string sizeText(std::uintmax_t bytes) {
    char text[32];
    const double b = static_cast<double>(bytes);
    if (bytes < 1000000) {
        std::snprintf(text, sizeof text, "%.1f kB", b / 1e3);
    } else {
        std::snprintf(text, sizeof text, "%.1f MB", b / 1e6);
    }
    return text;
}

// A size that cannot be read counts as 0; this affects only the totals in the summary.
std::uintmax_t sizeOf(const std::string& path) {
    std::error_code ec;
    const std::uintmax_t size = fs::file_size(path, ec);
    return ec ? 0 : size;
}

}  // namespace

int runConvert(const CommandLine& c) {
    // Dereferenced without a test: c.to must already be known to name a format.
    const Format target = *formatFromName(c.to);
    ConvertSettings settings = settingsOf(c, *c.convert, target);
    settings.replace = c.force;

    std::vector<Job> jobs;
    const std::vector<std::string> inputs = expandInputs(c.files, target, jobs);
    std::map<std::string, std::string> producer;  // output -> the input that makes it
    for (const std::string& input : inputs) {
        Job job{input,
                (fs::path(c.outDir) / fs::path(input).stem()).string() + formatExtension(target),
                ""};
        if (input == "-") {
            // Tested before the output name is claimed, so "-" never takes a name from a real
            // input.
            job.failure = "standard input cannot be one of many inputs; use decode or encode";
        } else if (const auto [it, fresh] = producer.emplace(job.output, input); !fresh) {
            // The first input keeps the name: a/scan.tif and b/scan.pbm both give scan.png, so the
            // second fails and two workers do not write the same file. An input given twice
            // clashes with itself in the same way.
            job.failure = fileFailure(job.output, "also the output of " + it->second +
                                                      "; convert one of them apart")
                              .what();
        }
        jobs.push_back(job);
    }

    const std::error_code ec = makeFolders(c.outDir);
    if (ec) {
        std::cerr << "quib: " << fileFailure(c.outDir, "cannot create: " + ec.message()).what()
                  << std::endl;
        return 1;
    }

    Progress progress(jobs.size(), stderrIsTerminal());
    std::atomic<std::size_t> next{0};
    const auto work = [&] {
        // fetch_add gives each index to one worker only, so a free worker takes the next job
        // however long the others last. The vector must not grow while workers hold references
        // into it.
        for (std::size_t i = next.fetch_add(1); i < jobs.size(); i = next.fetch_add(1)) {
            Job& job = jobs[i];
            if (job.failure.empty()) {
                try {
                    convertInput(job, target, settings);
                } catch (const std::exception& e) {
                    // An exception that left a thread's function would end the whole program, so
                    // each one becomes its job's failure.
                    job.failure = failureOf(job.input, e).what();
                }
            }
            // Jobs that failed before the work are reported too, so that progress reaches its
            // total.
            progress.done(!job.failure.empty());
        }
    };
    std::vector<std::thread> workers;
    const std::size_t threads =
        std::min<std::size_t>(c.jobs, std::max<std::size_t>(jobs.size(), 1));
    // Counts from 1 because the calling thread works as well: 8 jobs for 3 files make 3 threads,
    // of which 2 are started here.
    for (std::size_t t = 1; t < threads; ++t) workers.emplace_back(work);
    work();
    // The results may be read without a lock only after every worker has been joined.
    for (std::thread& w : workers) w.join();
    progress.stop();

    std::size_t failed = 0, skipped = 0;
    std::uintmax_t bytesIn = 0, bytesOut = 0;
    for (const Job& job : jobs) {
        // Failure is tested first, so a multi-page input with one bad page counts as failed, and
        // the pages it did write are not in the byte totals.
        if (!job.failure.empty()) {
            ++failed;
        } else if (job.skipped) {
            ++skipped;
        } else {
            bytesIn += sizeOf(job.input);
            for (const std::string& output : job.written) bytesOut += sizeOf(output);
        }
    }
    const double seconds = progress.elapsedSeconds();
    char timing[96];
    // For example, 10 files in 4 seconds give "4.00 s (2.5 files/s)"; the test avoids a division
    // by zero.
    std::snprintf(timing, sizeof timing, "%.2f s (%.1f files/s)", seconds,
                  seconds > 0 ? static_cast<double>(jobs.size()) / seconds : 0.0);
    std::cerr << "quib convert: " << jobs.size() << (jobs.size() == 1 ? " file" : " files")
              << " to " << formatTitle(target) << " in " << timing << ", " << c.jobs
              << (c.jobs == 1 ? " job: " : " jobs: ") << jobs.size() - failed - skipped
              << " converted (" << sizeText(bytesIn) << " in, " << sizeText(bytesOut) << " out), "
              << (skipped != 0 ? std::to_string(skipped) +
                                     " skipped (their outputs exist; --force replaces them), "
                               : "")
              << failed << " failed\n";
    for (const Job& job : jobs) {
        if (!job.failure.empty()) std::cerr << "  " << job.failure << "\n";
    }
    std::cerr.flush();
    // Skipped files do not make the run fail.
    return failed == 0 ? 0 : 1;
}

}  // namespace quib::cli
