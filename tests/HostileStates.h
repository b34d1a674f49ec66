// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Saved states built to break a parser: deep nesting, runs of comment openings, long attribute
// values, many entries and many attributes, each grown to a given size, and the well-formed
// shapes that cost the framework's parser the most. None of them may change a parameter: each is
// refused, names none of ours, or names values that cannot be used. Plain C++, so that the
// tests, the benchmark and the fuzzers' seed writer share them.

#include <cstdint>
#include <string>
#include <vector>

namespace hostile_states
{
/** Text wrapped as the framework's copyXmlToBinary wraps it: magic, length, text, a zero. */
inline std::string wrap (const std::string& text)
{
    std::string block;
    const auto put = [&block] (std::uint32_t value)
    {
        for (int byte = 0; byte < 4; ++byte)
            block.push_back ((char) ((value >> (8 * byte)) & 0xff));
    };

    put (0x21324356);
    put ((std::uint32_t) text.size());
    return block + text + '\0';
}

/** `head`, then `unit` repeated, then `tail`, wrapped: as many units as keep the block within
    `size` bytes (at least one). */
inline std::string grown (const std::string& head, const std::string& unit, const std::string& tail, std::size_t size)
{
    const auto fixed = wrap (head + tail).size();
    const auto count = size > fixed + unit.size() ? (size - fixed) / unit.size() : 1;
    std::string text = head;
    text.reserve (fixed + count * unit.size());

    for (std::size_t i = 0; i < count; ++i)
        text += unit;

    return wrap (text + tail);
}

struct Shape
{
    const char* name;
    std::string (*make) (std::size_t size);
    /** Each call makes another block (one not seen before costs more than one seen again). */
    bool differsEachCall = false;
};

// Each names "mix" with a usable value where the shape allows it, so that a reader fooled by the
// shape would show it by changing the mix.
inline const std::vector<Shape>& shapes()
{
    static const std::vector<Shape> all {
        { "deep nesting, closed",
          [] (std::size_t size)
          {
              const std::string head = "<PARAMETERS><PARAM id=\"mix\" value=\"12\"/>";
              const auto levels = (size - wrap (head + "</PARAMETERS>").size()) / 7;
              std::string text = head;

              for (std::size_t i = 0; i < levels; ++i)
                  text += "<a>";

              for (std::size_t i = 0; i < levels; ++i)
                  text += "</a>";

              return wrap (text + "</PARAMETERS>");
          } },
        { "deep nesting, never closed", [] (std::size_t size)
          { return grown ("<PARAMETERS><PARAM id=\"mix\" value=\"12\"/>", "<a>", "", size); } },
        { "comment openings never closed", [] (std::size_t size)
          { return grown ("<PARAMETERS><PARAM id=\"mix\" value=\"12\"/>", "<!--", "</PARAMETERS>", size); } },
        { "comment openings in an attribute", [] (std::size_t size)
          { return grown ("<PARAMETERS><PARAM id=\"mix\" value=\"12\" note=\"", "<!--", "\"/></PARAMETERS>", size); } },
        { "a long attribute value", [] (std::size_t size)
          { return grown ("<PARAMETERS><PARAM id=\"mix\" value=\"", "9", "\"/></PARAMETERS>", size); } },
        { "many entries, none of ours", [] (std::size_t size)
          { return grown ("<PARAMETERS>", "<PARAM id=\"gain\" value=\"1\"/>", "</PARAMETERS>", size); } },
        { "many attributes", [] (std::size_t size)
          { return grown ("<PARAMETERS><PARAM id=\"gain\"", " value=\"12\"", "/></PARAMETERS>", size); } },
        { "many references", [] (std::size_t size)
          { return grown ("<PARAMETERS><PARAM id=\"gain\" value=\"", "&#x31;", "\"/></PARAMETERS>", size); } },
        // Well-formed shapes that cost the framework's parser more than their size: each reference
        // in a value grows the value's string by copying it; every element and every name is
        // allocated and looked up in the global string pool, and a name not seen before is
        // inserted into its sorted array.
        { "runs of a&lt; in one value", [] (std::size_t size)
          { return grown ("<PARAMETERS><PARAM id=\"gain\" value=\"", "a&lt;", "\"/></PARAMETERS>", size); } },
        { "many references in text", [] (std::size_t size)
          { return grown ("<PARAMETERS><PARAM id=\"gain\" value=\"12\">", "a&lt;", "</PARAM></PARAMETERS>", size); } },
        { "many empty elements", [] (std::size_t size)
          { return grown ("<PARAMETERS><PARAM id=\"gain\" value=\"12\"/>", "<a/>", "</PARAMETERS>", size); } },
        { "many entries of ours, no usable value", [] (std::size_t size)
          { return grown ("<PARAMETERS>", "<PARAM id=\"mix\" value=\"nan\"/>", "</PARAMETERS>", size); } },
        { "many names never seen before", [] (std::size_t size)
          {
              // Elements and attributes named by a counter and a per-call tag, so that no two
              // calls share names and each call inserts all of its own into the string pool.
              static int call = 0;
              const auto prefix = "n" + std::to_string (call++) + "x";
              const std::string head = "<PARAMETERS><PARAM id=\"gain\" value=\"12\"/>", tail = "</PARAMETERS>";
              std::string text = head;

              for (int i = 0;; ++i)
              {
                  const auto name = prefix + std::to_string (i);
                  const auto element = "<" + name + " a" + name + "=\"\"/>";

                  if (wrap ({}).size() + text.size() + element.size() + tail.size() > size)
                      break;

                  text += element;
              }

              return wrap (text + tail);
          },
          true },
    };

    return all;
}
/** A state string for the LV2 wrapper in place of the one it stores (the framework's base-64
    form: the block's length, a dot, the characters), made to mislead the framework's decoder,
    which believes the length. Each must be refused whole. Text safe to stand in a Turtle string.
    `largestState` is the largest block the plug-in reads.
*/
struct Lv2StateText
{
    const char* name;
    std::string text;
};

inline std::vector<Lv2StateText> lv2StateTexts (std::size_t largestState)
{
    // The characters a block of `bytes` bytes takes: every sixth bit starts one.
    const auto characters = [] (std::size_t bytes) { return std::string ((bytes * 8 + 5) / 6, 'A'); };

    return {
        { "a negative length", "-1." },
        { "a large negative length", "-2000000000.A" },
        { "a length that wraps an int to -1", "4294967295." + characters (4) },
        { "a length of twenty digits", "99999999999999999999." },
        { "a length beyond the largest state, with its characters", std::to_string (largestState + 1) + "." + characters (largestState + 1) },
        { "a length with a sign", "+12." + characters (12) },
        { "a length with a leading zero", "012." + characters (12) },
        { "a length with a space", " 12." + characters (12) },
        { "fewer characters than the length needs", "12." + characters (11) },
        { "more characters than the length needs", "12." + characters (13) },
        { "a character outside the alphabet", "3.AA=A" },
        { "no dot", "12" },
        { "nothing", "" },
    };
}

/** Bytes as JUCE's VST3 wrapper writes a state: the plug-in's part, eight zero bytes, the
    wrapper's own section, the section's size, then its identifier. */
inline std::string withVst3PrivateSection (const std::string& pluginPart, const std::string& section)
{
    std::string state = pluginPart + std::string (8, '\0') + section;

    for (int byte = 0; byte < 8; ++byte)
        state.push_back ((char) ((section.size() >> (8 * byte)) & 0xff));

    return state + "JUCEPrivateData";
}

/** A tree in the framework's binary form (ValueTree::writeToStream) named "JUCEPrivateData"
    holding the bypass, as the VST3 wrapper writes it. */
inline std::string vst3BypassSection (bool bypassed)
{
    return std::string ("JUCEPrivateData\0\x01\x01" "Bypass\0\x01\x01", 27) + (bypassed ? '\x02' : '\x03') + '\0';
}

struct Vst3PrivateSection
{
    const char* name;
    std::string section;
};

/** Sections of the VST3 wrapper's own that its framework reader would believe: lying counts and
    deep trees. None may be read, nor change the bypass. */
inline std::vector<Vst3PrivateSection> vst3PrivateSections()
{
    const std::string name ("JUCEPrivateData\0", 16);
    const std::string most ("\x04\xff\xff\xff\x7f", 5); // 2^31 - 1, as writeCompressedInt writes it

    // A child per level, each "a" with no property and one child.
    const auto deep = [] (std::size_t levels)
    {
        std::string tree;
        tree.reserve (levels * 5 + 32);

        for (std::size_t i = 0; i < levels; ++i)
            tree += std::string ("a\0\0\x01\x01", 5);

        return tree + std::string ("a\0\0\0", 4);
    };

    return {
        { "seven bytes claiming 2^31 - 1 properties", std::string ("A\0", 2) + most },
        { "our name claiming 2^31 - 1 properties", name + most },
        { "our name claiming 2^31 - 1 children", name + std::string (1, '\0') + most },
        { "a negative count of properties", name + std::string ("\x81\x01", 2) },
        { "a tree 20 000 levels deep", name + std::string ("\0\x01\x01", 3) + deep (20000) },
        { "a tree 200 000 levels deep", name + std::string ("\0\x01\x01", 3) + deep (200000) },
        { "the bypass, then a child", vst3BypassSection (true).substr (0, 28) + std::string ("\x01\x01", 2) + deep (1) },
    };
}
} // namespace hostile_states
