// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include "TestPlatform.h"

int main (int argc, char** argv)
{
    ::testing::InitGoogleTest (&argc, argv);

    // The editors opened here read and write their settings in a folder of this run's own, never
    // in the user's ~/.config.
    const auto config = juce::File::getSpecialLocation (juce::File::tempDirectory).getNonexistentChildFile ("tarvio-test-config", {}, false);
    config.createDirectory();
    setEnvironmentVariable ("XDG_CONFIG_HOME", config.getFullPathName().toRawUTF8());

    int result = 0;

    {
        juce::ScopedJuceInitialiser_GUI juce;
        result = RUN_ALL_TESTS();
    }

    config.deleteRecursively();
    return result;
}
