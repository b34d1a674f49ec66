// SPDX-License-Identifier: GPL-3.0-or-later
#include "Render.h"

#include <juce_events/juce_events.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <pthread.h>
#include <thread>
#include <unistd.h>

using namespace TarvioRender;

namespace
{
// Set by renderAll and read by the signal thread to word its message; still 0 before rendering
// starts, which gives the message for a single output.
std::atomic<size_t> jobCount { 0 };
// Whoever erases the bar takes this flag with exchange(false), so that one drawn bar is blanked
// once.
std::atomic<bool> barShown { false };
std::atomic<bool> lostLines { false }; // a line standard error did not take (a full disk, a closed pipe)
constexpr int lineWidth = 79;

// Text as a terminal may show it: control characters and bytes that are not UTF-8 (a file's name
// is any bytes) as \xNN, so that a name can neither break the line nor steer the terminal.
std::string printable (const std::string& text)
{
    std::string shown;

    for (size_t i = 0, length = 1; i < text.size(); i += length)
    {
        const auto byte = (unsigned char) text[i];
        // The first byte tells how long the character should be: 0xc3 gives 2. A stray
        // continuation byte, or one that cannot begin UTF-8 such as 0xc0 or 0xff, gives 0.
        length = byte < 0x80 ? 1 : (byte >= 0xc2 && byte < 0xe0 ? 2 : (byte >= 0xe0 && byte < 0xf0 ? 3 : (byte >= 0xf0 && byte < 0xf5 ? 4 : 0)));

        // A missing or wrong continuation byte sets the length to 0, which also ends this loop.
        for (size_t k = 1; k < length; ++k)
            length = i + k < text.size() && ((unsigned char) text[i + k] & 0xc0) == 0x80 ? length : 0;

        char escaped[8];
        std::snprintf (escaped, sizeof (escaped), "\\x%02x", byte);
        shown += length == 0 || byte < 0x20 || byte == 0x7f ? escaped : text.substr (i, length);
        // A rejected byte still moves the outer loop on by one, so the byte after it is judged
        // afresh.
        length = std::max<size_t> (length, 1);
    }

    return shown;
}

// Workers call this with `printing` held, since erasing the bar and writing the line must not mix
// with another thread's output. `kind` goes out as it is; only `message` is escaped.
void printLine (const std::string& kind, const std::string& message)
{
    if (barShown.exchange (false))
        std::fprintf (stderr, "\r%*s\r", lineWidth, "");

    if (std::fprintf (stderr, "tarvio-render: %s%s\n", kind.c_str(), printable (message).c_str()) < 0)
        lostLines = true;
}

// Ctrl-C, kill and a closed terminal end the program at once, whatever it waits on (a pipe that
// never delivers, a library's own read loop): this thread alone takes them. Renaming a finished
// file is serialised against it, so an output is complete or absent.
void endOnSignals()
{
    sigset_t signals;
    sigemptyset (&signals);

    for (const auto signal : { SIGINT, SIGTERM, SIGHUP })
        sigaddset (&signals, signal);

    pthread_sigmask (SIG_BLOCK, &signals, nullptr); // for every thread started from now on

    std::thread ([signals]
                 {
                     auto signal = 0;
                     // The signals are blocked, so they stay pending until this call takes one.
                     sigwait (&signals, &signal);
                     // This keeps its lock for good, so a worker about to commit waits there until
                     // the process ends.
                     abandonUnfinishedFiles();
                     const std::string message = std::string (barShown ? "\r" + std::string (lineWidth, ' ') + "\r" : "")
                                                 + (jobCount > 1 ? "tarvio-render: error: interrupted; the unfinished files were removed\n" : "tarvio-render: error: interrupted; no output written\n");
                     // A plain write and _exit, because another thread may be stuck inside stdio
                     // holding the lock of stderr, and the workers still use objects that a normal
                     // exit would destroy.
                     [[maybe_unused]] const auto written = ::write (STDERR_FILENO, message.data(), message.size());
                     ::_exit (interrupted); })
        .detach();

    // Writes fail with a reason instead.
    std::signal (SIGPIPE, SIG_IGN);
    // Passing the file size limit then gives EFBIG, as a closed pipe gives EPIPE.
    std::signal (SIGXFSZ, SIG_IGN);
}

// Meant for a successful report: the sample rate it divides by is filled in at the end of a
// rendering.
std::string summaryOf (const Report& report)
{
    const auto channelsText = [] (int channels)
    { return channels == 0 ? "unit impulse" : (channels == 1 ? "mono" : "stereo"); };
    const auto sampleSize = report.bitsPerSample == 0 ? report.format : report.format + " " + std::to_string (report.bitsPerSample) + "-bit" + (report.bitsPerSample == 32 ? " float" : "");
    const auto audioSeconds = (double) report.frames / report.sampleRate;
    char loudness[64] = "", line[512];

    // One test covers both values, as normalising sets the loudness and the true peak together.
    if (report.loudness.has_value())
        std::snprintf (loudness, sizeof (loudness), ", %.1f LUFS, true peak %.1f dBTP", *report.loudness, *report.truePeak);

    // The output's name stays out of this fixed buffer and is joined as a string below, so a long
    // name is not cut.
    std::snprintf (line, sizeof (line), " (%s in, %s out, %d Hz, %s%s) in %.2f s, %.1fx real time", channelsText (report.inputChannels), channelsText (report.outputChannels), report.sampleRate, sampleSize.c_str(), loudness, report.secondsElapsed, report.secondsElapsed > 0.0 ? audioSeconds / report.secondsElapsed : 0.0);
    return "wrote " + report.outputName + ": " + std::to_string (report.frames) + " frames, " + juce::String (audioSeconds, 2).toStdString() + " s of audio" + line;
}

/** `options.jobs` at once, each on a processor of its own; the progress line shows the whole work. */
int renderAll (const Options& options, const std::vector<Job>& jobs)
{
    // Progress is kept in whole units so that threads can add to it atomically; a job half done
    // counts 500000.
    constexpr double unitsPerJob = 1.0e6;
    std::atomic<std::int64_t> progress { 0 }, audioMicroseconds { 0 }; // millionths of a job
    // `running` is set before any thread starts, otherwise the waiting loop below could see 0 and
    // stop at once.
    std::atomic<size_t> next { 0 }, running { (size_t) std::min<int> ((int) jobs.size(), options.jobs) };
    std::mutex printing;
    // Both are changed under `printing`, and read without it once the workers have been joined.
    auto failed = 0, worst = (int) success;
    std::vector<std::thread> workers;
    jobCount = jobs.size();

    // The count is copied into `i` first, because workers that finish early already lower
    // `running` during this loop.
    for (auto i = running.load(); i > 0; --i)
        workers.emplace_back ([&]
                              {
            // The atomic increment gives an index to one worker only; a worker that draws an index
            // past the end stops.
            for (auto index = next++; index < jobs.size(); index = next++)
            {
                // What this job has added to the shared totals so far. The callback adds just the
                // difference: fractions 0.25 and then 0.5 add 250000 twice.
                std::int64_t units = 0, microseconds = 0;
                const auto report = render (options, jobs[index], [&] (double fraction, double audioSeconds)
                                            {
                    progress += (std::int64_t) (fraction * unitsPerJob) - std::exchange (units, (std::int64_t) (fraction * unitsPerJob));
                    audioMicroseconds += (std::int64_t) (audioSeconds * 1.0e6) - std::exchange (microseconds, (std::int64_t) (audioSeconds * 1.0e6)); });
                // Tops the job up to a full share, whether it failed or ended sooner than
                // estimated: one that stops at 0.3 adds the other 700000 here.
                progress += (std::int64_t) unitsPerJob - units;
                // Held to the end of this pass, so that a job's warnings and its result stay
                // together and the bar is not drawn between them.
                const std::scoped_lock hold (printing);

                for (const auto& warning : report.warnings)
                    if (! options.quiet)
                        printLine ("warning: ", warning);

                if (report.exitCode != success)
                    printLine ("error: ", report.error);
                else if (! options.quiet)
                    printLine ("", summaryOf (report));

                if (report.exitCode == success && report.clippedSamples > 0 && ! options.quiet)
                    printLine ("warning: ", std::to_string (report.clippedSamples) + " samples clipped at full scale in the " + std::to_string (report.bitsPerSample) + "-bit output (write 32-bit .wav, or use --normalize, which never clips)");

                failed += report.exitCode != success ? 1 : 0;
                // With several failures the numerically largest exit code is the one returned.
                worst = std::max (worst, report.exitCode);
            }

            --running; });

    const auto showProgress = ! options.quiet && ::isatty (STDERR_FILENO);
    const auto started = std::chrono::steady_clock::now();

    // Call with `printing` held, or after the workers have ended.
    const auto drawBar = [&] (double fraction)
    {
        const auto seconds = std::chrono::duration<double> (std::chrono::steady_clock::now() - started).count();
        // The clamp matters beyond looks: `filled` is unsigned, and a value above 30 would make 30
        // - filled wrap. A fraction of 0.5 fills 15 places.
        const auto filled = (size_t) std::lround (std::clamp (fraction, 0.0, 1.0) * 30);
        const auto files = jobs.size() > 1 ? std::to_string (std::min<size_t> ((size_t) (progress / unitsPerJob), jobs.size())) + "/" + std::to_string (jobs.size()) + " files  " : std::string();
        // Set before the text goes out, so that a signal arriving in between still blanks the
        // line.
        barShown = true;

        // The eight trailing spaces cover what a longer earlier bar left behind, as the line is
        // overwritten and not cleared first.
        if (std::fprintf (stderr, "\r[%s%s] %3d%%  %s%d:%02d elapsed  %.1fx real time%*s", std::string (filled, '#').c_str(), std::string (30 - filled, '.').c_str(), (int) std::lround (fraction * 100.0), files.c_str(), (int) seconds / 60, (int) seconds % 60, seconds > 0.0 ? (double) audioMicroseconds / 1.0e6 / seconds : 0.0, 8, "") < 0)
            lostLines = true;
    };

    // Looks every 20 ms so as to end soon after the last worker, but draws on every fifth pass,
    // about ten times a second.
    for (auto waited = 1; running > 0; ++waited)
    {
        std::this_thread::sleep_for (std::chrono::milliseconds (20));
        const std::scoped_lock hold (printing);

        // `running` is tested again because the last worker may have finished while this thread
        // waited for the lock.
        if (showProgress && running > 0 && waited % 5 == 0)
            drawBar ((double) progress / unitsPerJob / (double) jobs.size());
    }

    // A worker lowers `running` just before it returns, so it must still be joined; destroying a
    // joinable thread would terminate the program.
    for (auto& worker : workers)
        worker.join();

    if (showProgress && failed == 0)
        drawBar (1.0);

    if (barShown.exchange (false))
        std::fprintf (stderr, "\r%*s\r", lineWidth, "");

    if (failed > 0 && jobs.size() > 1)
        printLine ("", std::to_string (failed) + " of " + std::to_string (jobs.size()) + " files failed");

    return worst;
}
} // namespace

int main (int argc, char* argv[])
{
    // Comes first because a thread inherits the signal mask of the one that starts it: a thread
    // made earlier would leave the signals unblocked, and one could end the program before the
    // hidden files are removed.
    endOnSignals();

    // For the processor's parameter state.
    juce::ScopedJuceInitialiser_GUI juceSystem;

    // With an error code given, a current folder that no longer exists yields an empty path
    // instead of an exception.
    std::error_code noFolder;
    const auto parsed = parseArguments (std::vector<std::string> (argv + 1, argv + argc), fs::current_path (noFolder));

    // One message for a batch's folder, not one for each file.
    const auto& folder = parsed.options.outputDirectory;
    auto error = parsed.error;

    if (error.empty() && parsed.text.empty() && ! folder.empty() && ! fs::is_directory (folder, noFolder))
        error = "output folder '" + folder.string() + (fs::exists (folder, noFolder) ? "' is not a folder" : "' does not exist");

    // --help, --version and --list-presets: a text that is lost is an error too.
    if (error.empty() && ! parsed.text.empty() && (std::fputs (parsed.text.c_str(), stdout) < 0 || std::fflush (stdout) != 0))
        error = "cannot write to standard output: " + std::string (std::strerror (errno));

    if (! error.empty())
        printLine ("error: ", error);

    // An error already in `parsed.error` is a usage error; one found by the checks above is a file
    // error. Text printed without trouble ends the program with success.
    if (! error.empty() || ! parsed.text.empty())
        return error.empty() ? success : (parsed.error.empty() ? fileError : usageError);

    // A copy, because loadState stores the state's bytes in it.
    auto options = parsed.options;

    // Read once, before the workers start: standard input cannot be read again for a second job,
    // and the jobs share these options unchanged.
    if (const auto problem = loadState (options); ! problem.empty())
    {
        printLine ("error: ", problem);
        return fileError;
    }

    for (const auto& warning : parsed.warnings)
        if (! options.quiet)
            printLine ("warning: ", warning);

    const auto result = renderAll (options, parsed.jobs);
    // A lost message turns success into a file error but does not hide the code of a failed
    // rendering.
    return result == success && lostLines ? fileError : result;
}
