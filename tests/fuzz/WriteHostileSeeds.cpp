// SPDX-License-Identifier: GPL-3.0-or-later
// Writes the hostile state shapes, each at the largest size a state may have, as seeds for the
// state fuzzer:  tarvio_hostile_seeds FOLDER SIZE

#include "HostileStates.h"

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
    int index = 0;

    for (const auto& shape : hostile_states::shapes())
    {
        const auto block = shape.make (size);
        const auto path = std::string (argv[1]) + "/hostile-" + std::to_string (index++);
        std::ofstream (path, std::ios::binary).write (block.data(), (std::streamsize) block.size());
    }

    return 0;
}
