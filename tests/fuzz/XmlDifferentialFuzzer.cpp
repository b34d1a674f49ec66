// SPDX-License-Identifier: GPL-3.0-or-later
// Feeds arbitrary text to StateRestore's reading of a state: whatever it lets through to the
// framework's XML parser must come out as the tree expat reads from the same text. The input is
// the text itself, or a block wrapped as copyXmlToBinary wraps it (the seeds are), whose text is
// then what follows the header.

#include "HostileStates.h"
#include "XmlDifferential.h"
#include "state/StateRestore.h"

#include <cstdio>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    std::string text (reinterpret_cast<const char*> (data), size);

    if (text.size() >= 8 && text.compare (0, 4, "\x56\x43\x32\x21") == 0)
        text.erase (0, 8);

    text = text.substr (0, text.find ('\0'));
    const auto block = hostile_states::wrap (text);
    const auto xml = StateRestore::readXml (block.data(), (int) block.size());

    if (xml == nullptr)
        return 0;

    const auto expat = xml_differential::readWithExpat (text);
    const auto framework = xml_differential::describe (xml_differential::fromJuce (*xml));

    if (! expat.has_value() || xml_differential::describe (*expat) != framework)
    {
        std::fprintf (stderr, "xml differential: accepted, the framework reads %s, expat reads %s\n", framework.c_str(), expat.has_value() ? xml_differential::describe (*expat).c_str() : "no tree (not well-formed)");
        std::abort();
    }

    return 0;
}
