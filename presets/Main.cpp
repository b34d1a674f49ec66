// SPDX-License-Identifier: GPL-3.0-or-later
// Writes the factory presets, from the one table in the plug-in's code, in every format Tarvio ships
// them in. Usage: tarvio-write-presets FOLDER

#include "PresetFiles.h"

#include <iostream>

int main (int argc, char* argv[])
{
    if (argc != 2)
    {
        std::cerr << "usage: tarvio-write-presets FOLDER\n";
        return 2;
    }

    const auto folder = juce::File::getCurrentWorkingDirectory().getChildFile (argv[1]);

    if (const auto error = PresetFiles::writeAll (folder); error.isNotEmpty())
    {
        std::cerr << "tarvio-write-presets: " << error << "\n";
        return 1;
    }

    return 0;
}
