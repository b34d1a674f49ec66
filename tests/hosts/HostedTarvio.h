// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Finding and loading the Tarvio bundles under test through JUCE's plug-in hosting, for the host
// checks. The including program defines TARVIO_LV2_BUNDLE and TARVIO_VST3_MODULE_FOLDER.

#include <juce_audio_processors/juce_audio_processors.h>

#include <cstdlib>
#include <memory>
#include <vector>

namespace hosted_tarvio
{
enum class Format
{
    vst3,
    lv2
};

inline constexpr auto pluginUri = "urn:mavri:tarvio";

/** The formats JUCE's hosting is built to load here: both, but no LV2 in the Windows build. */
inline const std::vector<Format> hostedFormats {
    Format::vst3,
#if JUCE_PLUGINHOST_LV2
    Format::lv2,
#endif
};

inline juce::String formatName (Format format)
{
    return format == Format::vst3 ? "VST3" : "LV2";
}

/** The file a variable of the environment names, or `fallback` when it names none. */
inline juce::File fromEnvironment (const char* variable, const juce::File& fallback)
{
    if (const auto* path = std::getenv (variable); path != nullptr && *path != 0)
        return juce::File (path);

    return fallback;
}

/** The bundle under test: the build's, unless the environment names another copy (an installed
    one, say).
*/
inline juce::File bundleOf (Format format)
{
    if (format == Format::lv2)
        return fromEnvironment ("TARVIO_LV2_BUNDLE", juce::File (TARVIO_LV2_BUNDLE));

    // The VST3 module lies in Contents/<architecture>-linux inside the bundle.
    return fromEnvironment ("TARVIO_VST3_BUNDLE", juce::File (TARVIO_VST3_MODULE_FOLDER).getParentDirectory().getParentDirectory());
}

/** What JUCE 7.0.5's VST3 hosting loads for a bundle: the bundle itself on Linux, but on Windows
    the module inside it (Contents/x86_64-win/NAME.vst3), as it loads DLLs only.
*/
inline juce::String vst3PathToLoad (const juce::File& bundle)
{
#if JUCE_WINDOWS
    return bundle.getChildFile ("Contents").getChildFile ("x86_64-win").getChildFile (bundle.getFileName()).getFullPathName();
#else
    return bundle.getFullPathName();
#endif
}

/** Finds the plug-in in its bundle and makes instances of it, as a host's plug-in list would.
    `moreLv2Folders` are searched beside the LV2 bundle's folder (a preset bundle's, say).
*/
struct Host
{
    explicit Host (Format f, const juce::FileSearchPath& moreLv2Folders = {}) :
        format (f)
    {
        const auto bundle = bundleOf (format);

        if (! bundle.isDirectory())
        {
            problem = "no bundle at " + bundle.getFullPathName();
            return;
        }

        juce::OwnedArray<juce::PluginDescription> found;

        if (format == Format::vst3)
        {
            pluginFormat = std::make_unique<juce::VST3PluginFormat>();
            pluginFormat->findAllTypesForFile (found, vst3PathToLoad (bundle));
        }
        else
        {
#if JUCE_PLUGINHOST_LV2
            pluginFormat = std::make_unique<juce::LV2PluginFormat>();

            // The LV2 world reads the default folders first and keeps the first copy of a URI it
            // meets, so a copy installed there would be checked instead of the one under test.
            const auto folders = pluginFormat->getDefaultLocationsToSearch();

            for (int i = 0; i < folders.getNumPaths(); ++i)
            {
                const auto other = folders[i].getChildFile (bundle.getFileName());

                if (other.isDirectory() && other != bundle)
                {
                    problem = other.getFullPathName() + " would stand in for " + bundle.getFullPathName();
                    return;
                }
            }

            juce::FileSearchPath path (bundle.getParentDirectory().getFullPathName());

            for (int i = 0; i < moreLv2Folders.getNumPaths(); ++i)
                path.addIfNotAlreadyThere (moreLv2Folders[i]);

            pluginFormat->searchPathsForPlugins (path, false, false);
            pluginFormat->findAllTypesForFile (found, pluginUri);
#else
            problem = "this build of JUCE's plug-in hosting has no LV2";
            return;
#endif
        }

        if (found.size() != 1)
        {
            problem = "found " + juce::String (found.size()) + " plug-ins in " + bundle.getFullPathName();
            return;
        }

        description = *found[0];
    }

    std::unique_ptr<juce::AudioPluginInstance> create (double rate, int blockSize)
    {
        if (problem.isNotEmpty())
            return nullptr;

        juce::String error;
        auto instance = pluginFormat->createInstanceFromDescription (description, rate, blockSize, error);
        problem = error;
        return instance;
    }

    /** An instance prepared to play, as a host has it before its first block. */
    std::unique_ptr<juce::AudioPluginInstance> createPrepared (double rate, int blockSize)
    {
        auto instance = create (rate, blockSize);

        // JUCE's hosted instances take the rate and block size from prepareToPlay itself.
        if (instance != nullptr)
            instance->prepareToPlay (rate, blockSize);

        return instance;
    }

    Format format;
    std::unique_ptr<juce::AudioPluginFormat> pluginFormat;
    juce::PluginDescription description;
    juce::String problem;
};
} // namespace hosted_tarvio
