#include "PluginProcessor.h"
#include "Render.h"

#include <juce_events/juce_events.h>

#include <csignal>
#include <cstdio>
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

    std::signal (SIGPIPE, SIG_IGN);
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
    void show (const Progress& progress)
    {
        const auto now = juce::Time::getMillisecondCounterHiRes();
        const auto finished = progress.framesDone >= progress.totalFrames;

        if (! finished && now - lastShown < 100.0)
            return;

        lastShown = now;
        const auto fraction = progress.totalFrames > 0 ? (double) progress.framesDone / (double) progress.totalFrames : 1.0;
        const auto filled = juce::roundToInt (fraction * barWidth);
        const auto line = "[" + juce::String::repeatedString ("#", filled) + juce::String::repeatedString (".", barWidth - filled) + "] "
                          + juce::String (juce::roundToInt (fraction * 100.0)).paddedLeft (' ', 3) + "%  "
                          + clockText (progress.secondsElapsed) + " elapsed  "
                          + juce::String (realTimeFactor (progress.framesDone, progress.sampleRate, progress.secondsElapsed), 1) + "x real time";

        std::fprintf (stderr, "\r%s", line.paddedRight (' ', lineWidth).toRawUTF8());
        std::fflush (stderr);
        shown = true;
    }

    void clear()
    {
        if (shown)
            std::fprintf (stderr, "\r%s\r", juce::String::repeatedString (" ", lineWidth).toRawUTF8());
    }

private:
    static constexpr int barWidth = 30;
    static constexpr int lineWidth = 72;
    double lastShown = juce::Time::getMillisecondCounterHiRes(); // the first bar after 100 ms
    bool shown = false;
};

void printSummary (const Report& report)
{
    const auto audioSeconds = (double) report.frames / report.sampleRate;
    const auto channels = report.inputChannels == 0 ? juce::String ("unit impulse")
                                                    : (report.inputChannels == 1 ? juce::String ("mono") : juce::String ("stereo"));

    std::fprintf (stderr,
                  "tarvio-render: wrote %s: %lld frames, %.2f s of audio (%s in, stereo out, %g Hz, %d-bit%s) in %.2f s, %.1fx real time\n",
                  report.output.getFileName().toRawUTF8(),
                  (long long) report.frames,
                  audioSeconds,
                  channels.toRawUTF8(),
                  report.sampleRate,
                  report.bitsPerSample,
                  report.bitsPerSample == 32 ? " float" : "",
                  report.secondsElapsed,
                  realTimeFactor (report.frames, report.sampleRate, report.secondsElapsed));

    if (report.clippedSamples > 0)
        std::fprintf (stderr,
                      "tarvio-render: warning: %lld samples clipped at full scale in the %d-bit output (lower --mix, or write 32-bit .wav)\n",
                      (long long) report.clippedSamples,
                      report.bitsPerSample);
}
} // namespace

int main (int argc, char* argv[])
{
    installSignalHandlers();

    juce::StringArray arguments;

    for (int i = 1; i < argc; ++i)
        arguments.add (juce::String::fromUTF8 (argv[i]));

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

    // The processor's parameter state needs a message manager.
    juce::ScopedJuceInitialiser_GUI juceSystem;

    if (options.showHelp)
    {
        TarvioAudioProcessor processor;
        std::fputs (usageText (parameterDefaults (processor), processor.getTailLengthSeconds()).toRawUTF8(), stdout);
        return success;
    }

    ProgressBar progressBar;
    std::function<void (const Progress&)> onProgress;

    if (! options.quiet && ::isatty (STDERR_FILENO))
        onProgress = [&progressBar] (const Progress& progress)
        { progressBar.show (progress); };

    const auto report = render (options, stopRequested, onProgress);
    progressBar.clear();

    if (report.exitCode != success)
    {
        printError (report.error);
        return report.exitCode;
    }

    if (! options.quiet)
        printSummary (report);

    return success;
}
