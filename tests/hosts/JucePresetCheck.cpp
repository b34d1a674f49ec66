// SPDX-License-Identifier: GPL-3.0-or-later
// Applies the factory presets through each format's own preset mechanism, in JUCE's plug-in
// hosting: an LV2 preset from the preset bundle, which JUCE's LV2 host lists as programs through
// lilv, and a VST3 .vstpreset file. A preset must sound exactly like its settings from the table,
// at the mix the user had; with TARVIO_RENDER set, also like tarvio-render with those settings.

#include <gtest/gtest.h>

#include "HostedTarvio.h"

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_audio_processors/juce_audio_processors.h>

#include <cstdlib>

namespace
{
using namespace hosted_tarvio;

constexpr double rate = 48000.0;
constexpr int blockSize = 512;
constexpr int responseLength = 48000;
constexpr float userMix = 77.0f;

/** A row of the preset table the build writes beside the preset files. */
struct Preset
{
    juce::String name;
    float roomSize, damping, width, predelayMs;
};

std::vector<Preset> readPresetTable()
{
    std::vector<Preset> presets;
    juce::StringArray lines;
    lines.addLines (juce::File (TARVIO_PRESET_TABLE).loadFileAsString());

    for (const auto& line : lines)
    {
        const auto fields = juce::StringArray::fromTokens (line, "\t", "");

        if (fields.size() == 5)
            presets.push_back ({ fields[0], fields[1].getFloatValue(), fields[2].getFloatValue(), fields[3].getFloatValue(), fields[4].getFloatValue() });
    }

    return presets;
}

// The build's presets unless the environment names others (the installed ones).
juce::File lv2PresetBundle()
{
    return fromEnvironment ("TARVIO_LV2_PRESETS", juce::File (TARVIO_LV2_PRESETS));
}

juce::File vst3PresetFolder()
{
    return fromEnvironment ("TARVIO_VST3_PRESETS", juce::File (TARVIO_VST3_PRESETS));
}

/** Sets a parameter by its ID to a plain value: by position for VST3, by property URI for LV2. */
bool setPlain (juce::AudioPluginInstance& instance, Format format, const char* id, float plain)
{
    const juce::StringArray ids { "roomSize", "damping", "width", "mix", "predelay" };
    const float maxima[] { 1.0f, 1.0f, 1.0f, 100.0f, 250.0f };
    const auto row = ids.indexOf (id);
    const auto& parameters = instance.getParameters();
    juce::AudioProcessorParameter* parameter = nullptr;

    if (format == Format::vst3)
        parameter = parameters[row];
    else
        for (auto* candidate : parameters)
            if (auto* hosted = dynamic_cast<juce::HostedAudioProcessorParameter*> (candidate))
                if (hosted->getParameterID().endsWith (juce::String (pluginUri) + ":" + id))
                    parameter = candidate;

    if (parameter == nullptr)
        return false;

    parameter->setValueNotifyingHost (plain / maxima[row]);
    return true;
}

/** Applies a preset the way the format's hosts do; returns an error message or an empty string. */
juce::String applyPreset (juce::AudioPluginInstance& instance, Format format, const Preset& preset)
{
    if (format == Format::vst3)
    {
        juce::MemoryBlock data;
        const auto file = vst3PresetFolder().getChildFile (preset.name + ".vstpreset");

        if (! file.loadFileAsData (data))
            return "cannot read " + file.getFullPathName();

        // A VST3 host hands the file to the plug-in's component and controller (PresetFile::loadPreset).
        struct Loader : juce::ExtensionsVisitor
        {
            void visitVST3Client (const VST3Client& client) override
            {
                loaded = client.setPreset (data);
            }

            juce::MemoryBlock data;
            bool loaded = false;
        } loader;

        loader.data = data;
        instance.getExtensions (loader);
        return loader.loaded ? juce::String() : "the plug-in refused " + file.getFullPathName();
    }

    // JUCE's LV2 host lists the plug-in's presets as programs, by their labels.
    for (int i = 0; i < instance.getNumPrograms(); ++i)
    {
        if (instance.getProgramName (i) == preset.name)
        {
            instance.setCurrentProgram (i);
            return {};
        }
    }

    return "no LV2 preset labelled " + preset.name;
}

/** The response to a unit impulse at the start, both channels, as tarvio-render's --impulse. */
juce::AudioBuffer<float> impulseResponse (juce::AudioPluginInstance& instance)
{
    juce::AudioBuffer<float> buffer (2, responseLength);
    buffer.clear();
    buffer.setSample (0, 0, 1.0f);
    buffer.setSample (1, 0, 1.0f);
    juce::MidiBuffer midi;

    for (int start = 0; start < responseLength; start += blockSize)
    {
        juce::AudioBuffer<float> block (buffer.getArrayOfWritePointers(), 2, start, juce::jmin (blockSize, responseLength - start));
        instance.processBlock (block, midi);
    }

    return buffer;
}

/** The largest difference between two responses, and where it is. */
std::pair<float, int> largestDifference (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b)
{
    std::pair<float, int> worst { 0.0f, -1 };

    for (int channel = 0; channel < 2; ++channel)
        for (int i = 0; i < juce::jmin (a.getNumSamples(), b.getNumSamples()); ++i)
            if (const auto d = std::abs (a.getSample (channel, i) - b.getSample (channel, i)); d > worst.first)
                worst = { d, i };

    return worst;
}

float peak (const juce::AudioBuffer<float>& buffer)
{
    return juce::jmax (buffer.getMagnitude (0, 0, buffer.getNumSamples()), buffer.getMagnitude (1, 0, buffer.getNumSamples()));
}

/** tarvio-render's impulse response for a preset's settings at the user's mix, or an empty buffer. */
juce::AudioBuffer<float> renderedImpulseResponse (const juce::File& tool, const Preset& preset, juce::String& problem)
{
    const auto output = juce::File::createTempFile (".wav");
    juce::StringArray command { tool.getFullPathName(),
                                "--impulse",
                                juce::String ((int) rate),
                                "--tail",
                                juce::String (responseLength / rate),
                                "--bits",
                                "32",
                                "--mix",
                                juce::String (userMix),
                                "--preset",
                                preset.name,
                                "--quiet",
                                output.getFullPathName() };

    juce::ChildProcess process;
    juce::AudioBuffer<float> result;

    if (! process.start (command) || ! process.waitForProcessToFinish (60000) || process.getExitCode() != 0)
    {
        problem = command.joinIntoString (" ") + " failed: " + process.readAllProcessOutput();
        process.kill();
        return result;
    }

    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatReader> reader (wav.createReaderFor (output.createInputStream().release(), true));

    if (reader == nullptr || reader->numChannels != 2)
    {
        problem = "tarvio-render wrote no stereo WAV";
        return result;
    }

    result.setSize (2, (int) reader->lengthInSamples);
    reader->read (&result, 0, (int) reader->lengthInSamples, 0, true, true);
    reader.reset();
    output.deleteFile();
    return result;
}

class PresetCheck : public ::testing::TestWithParam<Format>
{
protected:
    Host host { GetParam(), juce::FileSearchPath (lv2PresetBundle().getParentDirectory().getFullPathName()) };
    const std::vector<Preset> presets = readPresetTable();
};

TEST_P (PresetCheck, EveryPresetSoundsLikeItsSettingsAtTheUsersMix)
{
    ASSERT_TRUE (host.problem.isEmpty()) << host.problem;
    ASSERT_EQ (presets.size(), 8u) << TARVIO_PRESET_TABLE;
    const auto format = GetParam();
    const auto tool = fromEnvironment ("TARVIO_RENDER", {});

    for (const auto& preset : presets)
    {
        SCOPED_TRACE (preset.name);

        // The user's mix, then the preset.
        auto viaPreset = host.createPrepared (rate, blockSize);
        ASSERT_NE (viaPreset, nullptr) << host.problem;
        ASSERT_TRUE (setPlain (*viaPreset, format, "mix", userMix));
        const auto error = applyPreset (*viaPreset, format, preset);
        ASSERT_TRUE (error.isEmpty()) << error;

        // The preset's settings by hand.
        auto byHand = host.createPrepared (rate, blockSize);
        ASSERT_NE (byHand, nullptr) << host.problem;
        ASSERT_TRUE (setPlain (*byHand, format, "mix", userMix));
        ASSERT_TRUE (setPlain (*byHand, format, "roomSize", preset.roomSize));
        ASSERT_TRUE (setPlain (*byHand, format, "damping", preset.damping));
        ASSERT_TRUE (setPlain (*byHand, format, "width", preset.width));
        ASSERT_TRUE (setPlain (*byHand, format, "predelay", preset.predelayMs));

        const auto heard = impulseResponse (*viaPreset);
        const auto expected = impulseResponse (*byHand);

        // Behind a pre-delay the first sample is the dry part alone: 1 - 77 %.
        if (preset.predelayMs > 0.0f)
            EXPECT_NEAR (heard.getSample (0, 0), 1.0f - userMix / 100.0f, 1.0e-6f);
        EXPECT_GT (peak (expected), 0.0f);
        const auto [difference, at] = largestDifference (heard, expected);
        EXPECT_LE (difference, 1.0e-6f) << "at sample " << at;

        if (tool != juce::File())
        {
            juce::String problem;
            const auto rendered = renderedImpulseResponse (tool, preset, problem);
            ASSERT_TRUE (problem.isEmpty()) << problem;
            ASSERT_EQ (rendered.getNumSamples(), responseLength);
            const auto [renderDifference, renderAt] = largestDifference (heard, rendered);
            EXPECT_LE (renderDifference, 1.0e-5f) << "tarvio-render differs at sample " << renderAt;
        }
    }
}

INSTANTIATE_TEST_SUITE_P (Formats,
                          PresetCheck,
                          ::testing::Values (Format::vst3, Format::lv2),
                          [] (const ::testing::TestParamInfo<Format>& info)
                          { return formatName (info.param).toStdString(); });
} // namespace
