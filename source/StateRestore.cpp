// SPDX-License-Identifier: GPL-3.0-or-later
#include "StateRestore.h"

#include <charconv>
#include <cstring>

namespace StateRestore
{
namespace
{
// The names the parameter state uses for its entries.
const juce::Identifier paramType { "PARAM" };
const juce::Identifier idProperty { "id" };
const juce::Identifier valueProperty { "value" };

/** Reads a stored value as the framework reads numbers: the number at the start of the text,
    and 0 where there is none. Values too large for a float read as infinite, values too small as
    0. The framework's own reader overflows an int on a long exponent, so this one is the
    standard library's.
*/
float readStoredValue (const juce::String& text)
{
    const auto utf8 = text.trimStart().toStdString();
    const auto* first = utf8.data();
    const auto* last = first + utf8.size();

    if (first != last && *first == '+')
        ++first;

    double value = 0.0;
    const auto [end, error] = std::from_chars (first, last, value);

    if (error == std::errc::result_out_of_range)
    {
        const auto exponent = std::find_if (first, end, [] (char c)
                                            { return c == 'e' || c == 'E'; });
        const auto tiny = exponent + 1 < end && exponent[1] == '-';
        return tiny ? 0.0f : std::numeric_limits<float>::infinity();
    }

    if (error != std::errc() || end == first)
        return 0.0f;

    return (float) value;
}

/** Tag names are compared without letter case, as the framework's hasTagName does; that one
    asserts in debug builds when only the case differs.
*/
bool hasTagNameIgnoringCase (const juce::XmlElement& element, const juce::Identifier& name)
{
    return element.getTagName().equalsIgnoreCase (name.toString());
}

bool isParameterEntry (const juce::XmlElement& element)
{
    return hasTagNameIgnoringCase (element, paramType);
}

bool startsWith (const char* text, const char* end, const char* prefix)
{
    const auto size = std::strlen (prefix);
    return (size_t) (end - text) >= size && std::memcmp (text, prefix, size) == 0;
}

/** Length of a character reference (&#123; or &#x1F;) at `text`, or 0 if there is none. */
int characterReferenceLength (const char* text, const char* end)
{
    const auto hex = startsWith (text, end, "&#x") || startsWith (text, end, "&#X");
    const auto* digits = text + (hex ? 3 : 2);
    const auto* p = digits;

    while (p < end && p - digits <= (hex ? 8 : 12) && (hex ? juce::CharacterFunctions::getHexDigitValue ((juce::juce_wchar) *p) >= 0 : (*p >= '0' && *p <= '9')))
        ++p;

    return p > digits && p < end && *p == ';' ? (int) (p + 1 - text) : 0;
}

/** True for text that the framework's XML parser reads safely.

    Its parser reads past the end of text that is not valid UTF-8, steps over the end after a
    character reference with no digits ("&#x" at the end), and loops for ever on a processing
    instruction followed by text inside an element. States hold none of this: valid UTF-8, an
    optional XML declaration, elements and attributes, comments, and the standard references.
    So only the declaration may use "<?"; "<!" may only open a comment that is closed later (DTDs
    and their entities and CDATA are refused); and every '&' must start a complete standard
    reference. A comment's text is checked like any other: "<!--" inside an attribute value is
    no comment to the parser.
*/
bool isSafeForParser (const char* text, int length)
{
    if (! juce::CharPointer_UTF8::isValidString (text, length))
        return false;

    const auto* end = text + length;
    const auto* p = text;

    while (p < end && juce::CharacterFunctions::isWhitespace ((juce::juce_wchar) *p))
        ++p;

    if (startsWith (p, end, "<?xml"))
    {
        const auto* close = std::search (p, end, "?>", "?>" + 2);

        if (close == end)
            return false;

        p = close + 2;
    }

    for (; p < end; ++p)
    {
        if (startsWith (p, end, "<!--"))
        {
            if (std::search (p + 4, end, "-->", "-->" + 3) == end)
                return false;

            p += 3;
            continue;
        }

        if (*p == '<' && p + 1 < end && (p[1] == '?' || p[1] == '!'))
            return false;

        if (*p != '&')
            continue;

        if (startsWith (p, end, "&amp;") || startsWith (p, end, "&quot;") || startsWith (p, end, "&apos;")
            || startsWith (p, end, "&lt;") || startsWith (p, end, "&gt;") || characterReferenceLength (p, end) > 0)
            continue;

        return false;
    }

    return true;
}
} // namespace

std::unique_ptr<juce::XmlElement> readXml (const void* data, int sizeInBytes)
{
    // The wrapping: a magic number, the text's length, then the text (see copyXmlToBinary).
    constexpr juce::uint32 magic = 0x21324356;
    constexpr int headerSize = 8;

    if (data == nullptr || sizeInBytes <= headerSize || juce::ByteOrder::littleEndianInt (data) != magic)
        return {};

    const auto* text = static_cast<const char*> (data) + headerSize;
    const auto declaredLength = (int) juce::ByteOrder::littleEndianInt (static_cast<const char*> (data) + 4);
    auto length = juce::jmin (sizeInBytes - headerSize, declaredLength);

    // The text ends at its first zero; nothing after it may reach the parser's string.
    if (length > 0)
        if (const auto* zero = static_cast<const char*> (std::memchr (text, 0, (size_t) length)))
            length = (int) (zero - text);

    if (length <= 0 || ! isSafeForParser (text, length))
        return {};

    return juce::parseXML (juce::String::fromUTF8 (text, length));
}

juce::ValueTree mergeStoredState (const juce::XmlElement& stored,
                                  const juce::ValueTree& current,
                                  const juce::AudioProcessorValueTreeState& parameters)
{
    if (! hasTagNameIgnoringCase (stored, current.getType()))
        return {};

    auto merged = current.createCopy();

    for (const auto* entry : stored.getChildIterator())
    {
        if (! isParameterEntry (*entry))
            continue;

        const auto id = entry->getStringAttribute (idProperty);
        auto* parameter = parameters.getParameter (id);
        auto target = merged.getChildWithProperty (idProperty, id);

        if (parameter == nullptr || ! target.isValid())
            continue;

        const auto& range = parameters.getParameterRange (id);
        const auto value = entry->hasAttribute (valueProperty)
                               ? readStoredValue (entry->getStringAttribute (valueProperty))
                               : range.convertFrom0to1 (parameter->getDefaultValue());

        // Kept in range and on the interval, so the tree says what the parameter will hold.
        if (std::isfinite (value))
            target.setProperty (valueProperty, range.snapToLegalValue (value), nullptr);
    }

    return merged;
}

bool restore (juce::AudioProcessorValueTreeState& parameters, const void* data, int sizeInBytes)
{
    const auto xml = readXml (data, sizeInBytes);

    if (xml == nullptr)
        return false;

    // Another plug-in's state may bear the same root name; ours names at least one of our
    // parameters.
    const auto namesOneOfOurs = [&]
    {
        for (const auto* entry : xml->getChildIterator())
            if (isParameterEntry (*entry) && parameters.getParameter (entry->getStringAttribute (idProperty)) != nullptr)
                return true;

        return false;
    }();

    if (! namesOneOfOurs)
        return false;

    const auto merged = mergeStoredState (*xml, parameters.copyState(), parameters);

    if (! merged.isValid())
        return false;

    parameters.replaceState (merged);
    return true;
}
} // namespace StateRestore
