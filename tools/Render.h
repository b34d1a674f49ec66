#pragma once

#include "RenderOptions.h"

#include <atomic>
#include <functional>

class TarvioAudioProcessor;

namespace TarvioRender
{
/** How far a rendering has come; passed after every block. */
struct Progress
{
    juce::int64 framesDone = 0;
    juce::int64 totalFrames = 0;
    double sampleRate = 0.0;
    double secondsElapsed = 0.0;
};

/** How a rendering ended. */
struct Report
{
    int exitCode = success;
    juce::String error; // one line without the program's name; empty on success
    juce::File output;
    juce::int64 frames = 0; // frames written
    double sampleRate = 0.0;
    int bitsPerSample = 0;
    int inputChannels = 0; // 0 for the impulse response
    double secondsElapsed = 0.0; // time taken by the block loop
    juce::int64 clippedSamples = 0; // samples beyond full scale in an integer output
};

/** Loads a state file saved by the application ("Save current state...") into the processor.
    Fails, leaving the processor as it was, for a file that cannot be read or that does not
    hold a Tarvio state.
*/
juce::Result applyStateFile (TarvioAudioProcessor& processor, const juce::File& stateFile);

/** Sets the parameters given on the command line, in their order. */
void applyParameters (TarvioAudioProcessor& processor, const std::vector<ParameterSetting>& settings);

/** The parameter options' defaults, read from the processor's own parameters. */
std::vector<OptionDefault> parameterDefaults (TarvioAudioProcessor& processor);

/** Runs a fresh TarvioAudioProcessor over the input (or a unit impulse) into the output as the
    options say. Everything that can be checked is checked before the output's folder is written
    to; the output appears only complete, and on any failure nothing is left behind.
    `stop` is read once per block: when it is set, the rendering ends with `interrupted`.
    Needs a MessageManager, as the processor's parameter state does.
*/
Report render (const Options& options,
               const std::atomic<bool>& stop,
               const std::function<void (const Progress&)>& onProgress = {});
} // namespace TarvioRender
