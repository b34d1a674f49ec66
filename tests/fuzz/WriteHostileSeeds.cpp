// SPDX-License-Identifier: GPL-3.0-or-later
// Writes the hostile state shapes, each at the largest size a state may have, and the tricky XML
// texts, each wrapped as a saved state, as seeds for the state fuzzers:
//   tarvio_hostile_seeds FOLDER SIZE

#include "HostileStates.h"
#include "TrickyXmlTexts.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>

int main (int argc, char** argv)
{
    if (argc != 3)
    {
        std::fprintf (stderr, "usage: %s FOLDER SIZE\n", argv[0]);
        return 2;
    }

    const auto size = (std::size_t) std::strtoul (argv[2], nullptr, 10);
    const auto write = [folder = std::string (argv[1])] (const std::string& name, const std::string& block)
    { std::ofstream (folder + "/" + name, std::ios::binary).write (block.data(), (std::streamsize) block.size()); };

    int index = 0;

    for (const auto& shape : hostile_states::shapes())
        write ("hostile-" + std::to_string (index++), shape.make (size));

    index = 0;

    for (const auto& text : tricky_xml::texts())
        write ("tricky-" + std::to_string (index++), hostile_states::wrap (text.text));

    return 0;
}
