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
} // namespace hostile_states
