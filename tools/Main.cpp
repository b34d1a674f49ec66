// SPDX-License-Identifier: GPL-3.0-or-later
#include "FactoryPresets.h"
#include "PluginProcessor.h"
#include "Render.h"

#include <juce_events/juce_events.h>

#include <csignal>
#include <cstdio>
#include <mutex>
#include <thread>
#include <unistd.h>

using namespace TarvioRender;

namespace
{
std::atomic<bool> stopRequested { false };
static_assert (std::atomic<bool>::is_always_lock_free, "set from a signal handler");

void requestStop (int)
{
    stopRequested.store (true);
}

// Ctrl-C, kill and a closed terminal only ask the block loop to stop, so that it can remove its
// unfinished file. A closed standard error must not end the program at all.
void installSignalHandlers()
{
    struct sigaction action
    {
    };

    action.sa_handler = requestStop;
    sigemptyset (&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction (SIGINT, &action, nullptr);
    sigaction (SIGTERM, &action, nullptr);
    sigaction (SIGHUP, &action, nullptr);

    // A closed pipe or a file size limit make writes fail with a reason instead.
    std::signal (SIGPIPE, SIG_IGN);
    std::signal (SIGXFSZ, SIG_IGN);
}

void printError (const juce::String& message)
{
    std::fprintf (stderr, "tarvio-render: error: %s\n", message.toRawUTF8());
}

juce::String clockText (double seconds)
{
    const auto whole = (int) seconds;
    return juce::String (whole / 60) + ":" + juce::String (whole % 60).paddedLeft ('0', 2);
}

double realTimeFactor (juce::int64 frames, double sampleRate, double secondsElapsed)
{
    return secondsElapsed > 0.0 ? (double) frames / sampleRate / secondsElapsed : 0.0;
}

/** A one-line bar on standard error, redrawn at most ten times a second. */
class ProgressBar
{
public:
    void show (double fraction, const juce::String& files, double secondsElapsed, double audioSeconds, bool finished)
    {
        const auto now = juce::Time::getMillisecondCounterHiRes();

        if (! finished && now - lastShown < 100.0)
            return;

        lastShown = now;
        const auto filled = juce::roundToInt (fraction * barWidth);
        const auto line = "[" + juce::String::repeatedString ("#", filled) + juce::String::repeatedString (".", barWidth - filled) + "] "
                          + juce::String (juce::roundToInt (fraction * 100.0)).paddedLeft (' ', 3) + "%  " + files
                          + clockText (secondsElapsed) + " elapsed  "
                          + juce::String (secondsElapsed > 0.0 ? audioSeconds / secondsElapsed : 0.0, 1) + "x real time";

        std::fprintf (stderr, "\r%s", line.paddedRight (' ', lineWidth).toRawUTF8());
        std::fflush (stderr);
        shown = true;
    }

    void clear()
    {
        if (shown)
            std::fprintf (stderr, "\r%s\r", juce::String::repeatedString (" ", lineWidth).toRawUTF8());

        shown = false;
    }

private:
    static constexpr int barWidth = 30;
    static constexpr int lineWidth = 79;
    double lastShown = juce::Time::getMillisecondCounterHiRes(); // the first bar after 100 ms
    bool shown = false;
};

void printSummary (const Report& report)
{
    const auto audioSeconds = (double) report.frames / report.sampleRate;
    const auto channels = report.inputChannels == 0 ? juce::String ("unit impulse")
                                                    : (report.inputChannels == 1 ? juce::String ("mono") : juce::String ("stereo"));
    const auto sampleSize = report.bitsPerSample == 0 ? report.format
                                                      : report.format + " " + juce::String (report.bitsPerSample) + "-bit" + (report.bitsPerSample == 32 ? " float" : "");
    juce::String loudness;

    if (report.loudness.has_value())
        loudness << ", " << juce::String (*report.loudness, 1) << " LUFS, true peak " << juce::String (*report.truePeak, 1) << " dBTP";

    std::fprintf (stderr,
                  "tarvio-render: wrote %s: %lld frames, %.2f s of audio (%s in, stereo out, %g Hz, %s%s) in %.2f s, %.1fx real time\n",
                  report.outputName.toRawUTF8(),
                  (long long) report.frames,
                  audioSeconds,
                  channels.toRawUTF8(),
                  report.sampleRate,
                  sampleSize.toRawUTF8(),
                  loudness.toRawUTF8(),
                  report.secondsElapsed,
                  realTimeFactor (report.frames, report.sampleRate, report.secondsElapsed));

    if (report.clippedSamples > 0)
        std::fprintf (stderr,
                      "tarvio-render: warning: %lld samples clipped at full scale in the %d-bit output (lower --mix, or write 32-bit .wav)\n",
                      (long long) report.clippedSamples,
                      report.bitsPerSample);
}

void printWarnings (const Report& report)
{
    for (const auto& warning : report.warnings)
        std::fprintf (stderr, "tarvio-render: warning: %s\n", warning.toRawUTF8());
}

// Each argument must be UTF-8, as every name and message inside the program is. The message
// shows the argument with its other bytes as \xNN.
std::optional<juce::String> findInvalidArgument (int argc, char* argv[])
{
    for (int i = 1; i < argc; ++i)
    {
        if (juce::CharPointer_UTF8::isValidString (argv[i], std::numeric_limits<int>::max()))
            continue;

        juce::String shown;

        for (const auto* p = reinterpret_cast<const unsigned char*> (argv[i]); *p != 0; ++p)
            shown << (*p >= 0x20 && *p < 0x7f ? juce::String::charToString ((juce::juce_wchar) *p) : "\\x" + juce::String::toHexString ((int) *p).paddedLeft ('0', 2));

        return "argument " + juce::String (i) + " is not valid UTF-8 text: '" + shown + "' (tarvio-render takes file names and values in UTF-8)";
    }

    return {};
}

/** Renders the jobs on `threads` threads, each job on a processor of its own, and keeps the
    progress bar and the messages on the main thread. Returns the exit status. */
int renderAll (const Options& options, const std::vector<Job>& jobs)
{
    struct State
    {
        std::atomic<juce::int64> done { 0 };
        std::atomic<juce::int64> total { 0 };
        std::atomic<double> sampleRate { 0.0 };
        std::atomic<bool> finished { false };
    };

    std::vector<State> states (jobs.size());
    std::vector<Report> reports (jobs.size());
    std::atomic<size_t> next { 0 };
    const auto threads = (size_t) juce::jmin ((int) jobs.size(), options.jobs);
    std::atomic<size_t> running { threads };
    std::mutex lock;
    std::vector<size_t> finishedOrder;

    const auto work = [&]
    {
        for (auto index = next++; index < jobs.size() && ! stopRequested.load(); index = next++)
        {
            auto& state = states[index];
            auto report = render (options, jobs[index], stopRequested, [&state] (const Progress& progress)
                                  {
                                      state.done = progress.framesDone;
                                      state.total = progress.totalFrames;
                                      state.sampleRate = progress.sampleRate; });

            const std::scoped_lock hold (lock);
            reports[index] = std::move (report);
            finishedOrder.push_back (index);
            state.finished = true;
        }

        --running;
    };

    std::vector<std::thread> workers;

    for (size_t i = 0; i < threads; ++i)
        workers.emplace_back (work);

    ProgressBar progressBar;
    const auto showProgress = ! options.quiet && ::isatty (STDERR_FILENO);
    const auto started = juce::Time::getMillisecondCounterHiRes();
    size_t printed = 0;
    auto failed = 0;
    auto worst = (int) success;

    const auto printFinished = [&]
    {
        const std::scoped_lock hold (lock);

        for (; printed < finishedOrder.size(); ++printed)
        {
            const auto& report = reports[finishedOrder[printed]];
            progressBar.clear();
            printWarnings (report);

            if (report.exitCode == interrupted)
                continue;

            if (report.exitCode != success)
            {
                printError (report.error);
                ++failed;
                worst = juce::jmax (worst, report.exitCode);
            }
            else if (! options.quiet)
            {
                printSummary (report);
            }
        }
    };

    for (;;)
    {
        const auto allDone = running.load() == 0;
        printFinished();

        if (showProgress)
        {
            double fraction = 0.0, audioSeconds = 0.0;
            size_t finished = 0;

            for (const auto& state : states)
            {
                const auto total = state.total.load();
                const auto rate = state.sampleRate.load();
                finished += state.finished ? 1u : 0u;
                fraction += state.finished ? 1.0 : (total > 0 ? (double) state.done / (double) total : 0.0);
                audioSeconds += rate > 0.0 ? (double) state.done / rate : 0.0;
            }

            const auto complete = finished == jobs.size() && failed == 0 && ! stopRequested.load();

            if (! allDone || complete)
                progressBar.show (fraction / (double) jobs.size(),
                                  jobs.size() > 1 ? juce::String (finished) + "/" + juce::String (jobs.size()) + " files  " : juce::String(),
                                  (juce::Time::getMillisecondCounterHiRes() - started) / 1000.0,
                                  audioSeconds,
                                  complete);
        }

        if (allDone)
            break;

        std::this_thread::sleep_for (std::chrono::milliseconds (20));
    }

    for (auto& worker : workers)
        worker.join();

    printFinished();
    progressBar.clear();

    if (stopRequested.load())
    {
        printError (jobs.size() > 1 ? "interrupted; the unfinished files were removed" : "interrupted; no output written");
        return interrupted;
    }

    if (failed > 0 && jobs.size() > 1)
        std::fprintf (stderr, "tarvio-render: %d of %d files failed\n", failed, (int) jobs.size());

    return worst;
}
} // namespace

int main (int argc, char* argv[])
{
    installSignalHandlers();

    if (const auto invalid = findInvalidArgument (argc, argv))
    {
        printError (*invalid);
        return usageError;
    }

    juce::StringArray arguments;

    for (int i = 1; i < argc; ++i)
        arguments.add (juce::String::fromUTF8 (argv[i]));

    // The processor's parameter state needs a message manager.
    juce::ScopedJuceInitialiser_GUI juceSystem;

    const auto parsed = parseArguments (arguments, juce::File::getCurrentWorkingDirectory());

    if (! parsed.ok())
    {
        printError (parsed.error);
        return usageError;
    }

    const auto& options = parsed.options;

    if (options.showVersion)
    {
        std::printf ("tarvio-render %s\n", TARVIO_VERSION);
        return success;
    }

    if (options.showHelp)
    {
        TarvioAudioProcessor processor;
        std::fputs (usageText (processor.apvts, processor.getTailLengthSeconds()).toRawUTF8(), stdout);
        return success;
    }

    if (options.listPresets)
    {
        for (const auto& preset : FactoryPresets::all())
            std::printf ("%s\n", preset.name);

        return success;
    }

    juce::String error;
    const auto jobs = jobsFor (options, error);
    jassert (error.isEmpty()); // parseArguments has checked them

    return renderAll (options, jobs);
}
