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

/** Length of a standard or character reference at `text` (which holds '&'), or 0. */
int referenceLength (const char* text, const char* end)
{
    for (const auto* name : { "&amp;", "&quot;", "&apos;", "&lt;", "&gt;" })
        if (startsWith (text, end, name))
            return (int) std::strlen (name);

    return characterReferenceLength (text, end);
}

/** Checks that a text is a plain, well-formed XML document of the kind states are written in,
    in one pass over it and with nothing but a fixed array of memory.

    The framework's XML parser is not safe on every text: it reads past the end of text that is
    not valid UTF-8, steps over the end after a character reference with no digits, loops for
    ever on a processing instruction followed by text inside an element, and recurses once per
    level of nesting until the stack runs out. Its idea of where a tag ends also differs from
    XML's on malformed text, so no looser check can tell how deep it would go. States hold none of
    this: an optional XML declaration, then one element with quoted attributes, elements, text
    and comments inside it, every end tag matching its start tag, and the standard references.
    On exactly that the parser builds the tree the text describes, so the depth counted here is
    the depth it reaches.
*/
class PlainXmlChecker
{
public:
    PlainXmlChecker (const char* text, int length) :
        p (text), end (text + length)
    {
    }

    bool check()
    {
        skipSpace();

        if (startsWith (p, end, "<?xml"))
        {
            const auto* close = std::search (p, end, "?>", "?>" + 2);

            if (close == end)
                return false;

            p = close + 2;
        }

        if (! skipSpaceAndComments() || ! startTag())
            return false;

        while (depth > 0)
            if (! content())
                return false;

        return skipSpaceAndComments() && p == end;
    }

private:
    static bool isSpace (char c)
    {
        return c == ' ' || c == '\t' || c == '\r' || c == '\n';
    }

    static bool isNameChar (char c)
    {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')
               || c == '_' || c == '-' || c == ':' || c == '.';
    }

    void skipSpace()
    {
        while (p < end && isSpace (*p))
            ++p;
    }

    /** Steps over space and whole comments; false on a comment that is never closed. Every
        comment is searched once, from its start to its end, so the search stays linear. */
    bool skipSpaceAndComments()
    {
        for (;;)
        {
            skipSpace();

            if (! startsWith (p, end, "<!--"))
                return true;

            const auto* close = std::search (p + 4, end, "-->", "-->" + 3);

            if (close == end || ! isPlainCommentText (p + 4, close))
                return false;

            p = close + 3;
        }
    }

    /** A comment's text holds no other markup that the parser might act on: no processing
        instruction or declaration, and only whole references. Comment openings may stand in it
        (this comment's end closes them too). */
    static bool isPlainCommentText (const char* text, const char* end)
    {
        for (const auto* q = text; q < end; ++q)
        {
            if (*q == '<' && q + 1 < end && (q[1] == '?' || (q[1] == '!' && ! startsWith (q, end, "<!--"))))
                return false;

            if (*q == '&' && referenceLength (q, end) == 0)
                return false;
        }

        return true;
    }

    /** A name at p, stepped over; returns its length (0 when there is none). */
    int name()
    {
        const auto* start = p;

        while (p < end && isNameChar (*p))
            ++p;

        return (int) (p - start);
    }

    /** Text up to the next '<' or `stop`: every '&' starts a whole reference. */
    bool text (char stop)
    {
        while (p < end && *p != '<' && *p != stop)
        {
            if (*p == '&')
            {
                const auto length = referenceLength (p, end);

                if (length == 0)
                    return false;

                p += length;
            }
            else
            {
                ++p;
            }
        }

        return true;
    }

    /** A start tag at p, with its attributes; an empty-element tag closes at once. */
    bool startTag()
    {
        if (p == end || *p != '<')
            return false;

        ++p;
        const auto* tagName = p;
        const auto tagLength = name();

        if (tagLength == 0 || depth == maxStateDepth)
            return false;

        for (;;)
        {
            const auto* beforeSpace = p;
            skipSpace();

            if (startsWith (p, end, "/>"))
            {
                p += 2;
                return true;
            }

            if (startsWith (p, end, ">"))
            {
                ++p;
                open[depth++] = { tagName, tagLength };
                return true;
            }

            // An attribute: space before it, a name, '=', and a quoted value without '<'.
            if (p == beforeSpace || name() == 0)
                return false;

            skipSpace();

            if (! startsWith (p, end, "="))
                return false;

            ++p;
            skipSpace();

            if (p == end || (*p != '"' && *p != '\''))
                return false;

            const auto quote = *p++;

            if (! text (quote) || p == end || *p != quote)
                return false;

            ++p;
        }
    }

    /** What follows inside the innermost open element: text, a comment, an element, or its end
        tag, which must name it. */
    bool content()
    {
        if (! text (0) || p == end)
            return false;

        if (startsWith (p, end, "<!--"))
            return skipSpaceAndComments();

        if (! startsWith (p, end, "</"))
            return startTag();

        p += 2;
        const auto& element = open[depth - 1];

        if (name() != element.length || std::memcmp (p - element.length, element.name, (size_t) element.length) != 0)
            return false;

        skipSpace();

        if (! startsWith (p, end, ">"))
            return false;

        ++p;
        --depth;
        return true;
    }

    struct OpenElement
    {
        const char* name;
        int length;
    };

    const char* p;
    const char* end;
    OpenElement open[maxStateDepth] {};
    int depth = 0;
};

/** True for text that the framework's XML parser reads safely: valid UTF-8 in the plain subset
    of XML that PlainXmlChecker accepts. Linear in the text's length.
*/
bool isSafeForParser (const char* text, int length)
{
    return juce::CharPointer_UTF8::isValidString (text, length) && PlainXmlChecker (text, length).check();
}
} // namespace

std::unique_ptr<juce::XmlElement> readXml (const void* data, int sizeInBytes)
{
    // The wrapping: a magic number, the text's length, then the text (see copyXmlToBinary).
    constexpr juce::uint32 magic = 0x21324356;
    constexpr int headerSize = 8;

    if (data == nullptr || sizeInBytes <= headerSize || sizeInBytes > maxStateBytes
        || juce::ByteOrder::littleEndianInt (data) != magic)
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
