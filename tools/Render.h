// SPDX-License-Identifier: GPL-3.0-or-later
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
    juce::int64 totalFrames = 0; // 0 while unknown (an input from a pipe)
    double sampleRate = 0.0;
    double secondsElapsed = 0.0;
};

/** How a rendering ended. */
struct Report
{
    int exitCode = success;
    juce::String error; // one line without the program's name; empty on success
    juce::StringArray warnings; // lines without the program's name
    juce::String outputName; // the file's name, or "standard output"
    juce::int64 frames = 0; // frames written
    double sampleRate = 0.0;
    int bitsPerSample = 0; // 0 for a lossy format
    juce::String format; // "WAV", "FLAC", ...
    int inputChannels = 0; // 0 for the impulse response
    double secondsElapsed = 0.0; // time taken by the block loop
    juce::int64 clippedSamples = 0; // samples beyond full scale in an integer output
    std::optional<double> loudness; // the output's integrated loudness in LUFS, with --normalize
    std::optional<double> truePeak; // the output's true peak in dBTP, with --normalize
};

/** Loads a state file saved by the application ("Save current state...") into the processor.
    Fails, leaving the processor as it was, for a file that cannot be read or that does not
    hold a Tarvio state.
*/
juce::Result applyStateFile (TarvioAudioProcessor& processor, const juce::File& stateFile);

/** Sets the room size, damping, width and pre-delay of the factory preset of that name. */
void applyPreset (TarvioAudioProcessor& processor, const juce::String& presetName);

/** Sets the parameters given on the command line, in their order. */
void applyParameters (TarvioAudioProcessor& processor, const std::vector<ParameterSetting>& settings);

/** Runs a fresh TarvioAudioProcessor over the job's input (or a unit impulse) into its output
    as the options say. Everything that can be checked is checked before the output's folder is
    written to; an output file appears only complete, and on any failure nothing is left behind.
    `stop` is read once per block: when it is set, the rendering ends with `interrupted`.
    Needs a MessageManager, as the processor's parameter state does; any thread may call it.
*/
Report render (const Options& options,
               const Job& job,
               const std::atomic<bool>& stop,
               const std::function<void (const Progress&)>& onProgress = {});
} // namespace TarvioRender
