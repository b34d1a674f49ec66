// SPDX-License-Identifier: GPL-3.0-or-later
#include "state/StateRestore.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <iterator>

namespace StateRestore
{
namespace
{
// The names the parameter state uses for its entries.
const juce::Identifier paramType { entryTag };
const juce::Identifier idProperty { idAttribute };
const juce::Identifier valueProperty { valueAttribute };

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

/** True for the characters XML allows in a document, raw or as a reference: no zero, no other
    control character than tab and line ends, no surrogate, not U+FFFE or U+FFFF, nothing above
    U+10FFFF. */
bool isXmlCharacter (std::uint64_t c)
{
    return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) || (c >= 0xE000 && c <= 0xFFFD)
           || (c >= 0x10000 && c <= 0x10FFFF);
}

/** True for text that is strict UTF-8 (no overlong form, no surrogate, nothing above U+10FFFF, no
    sequence cut short) of characters XML allows. The framework's own test lets overlong forms
    and surrogates through, and its reader turns an overlong zero into the end of the string. */
bool isUtf8OfXmlCharacters (const char* text, int length)
{
    const auto* p = reinterpret_cast<const unsigned char*> (text);
    const auto* end = p + length;

    while (p < end)
    {
        const auto lead = *p;

        if ((lead >= 0x80 && lead < 0xC0) || lead >= 0xF8) // no character starts with this byte
            return false;

        // The bytes after the lead, the lead's bits of the character, and the smallest
        // character that needs this many bytes.
        const auto extra = lead < 0x80 ? 0 : (lead < 0xE0 ? 1 : (lead < 0xF0 ? 2 : 3));
        const std::uint32_t smallest[] { 0, 0x80, 0x800, 0x10000 };
        std::uint32_t c = lead & (0x7Fu >> extra);

        if (end - p <= extra)
            return false;

        for (int i = 1; i <= extra; ++i)
        {
            if ((p[i] & 0xC0) != 0x80)
                return false;

            c = (c << 6) | (p[i] & 0x3Fu);
        }

        if (c < smallest[extra] || ! isXmlCharacter (c))
            return false;

        p += extra + 1;
    }

    return true;
}

/** Length of a character reference (&#123; or &#x1F;) at `text`, or 0 if there is none. The
    framework's parser reads at most 8 hexadecimal or 12 decimal digits and steps over the next
    character as if it were the ';', so a longer reference would read as another character and
    the rest of the digits. Only a small x starts a hexadecimal one in XML, and the character
    must be one XML allows. The character goes to `character`. */
int characterReferenceLength (const char* text, const char* end, std::uint64_t& character)
{
    const auto hex = startsWith (text, end, "&#x");

    if (! hex && ! startsWith (text, end, "&#"))
        return 0;

    const auto* digits = text + (hex ? 3 : 2);
    const auto maxDigits = hex ? 8 : 12;
    const auto* p = digits;
    std::uint64_t code = 0;

    for (; p < end && p - digits < maxDigits; ++p)
    {
        const auto digit = hex ? juce::CharacterFunctions::getHexDigitValue ((juce::juce_wchar) *p)
                               : (*p >= '0' && *p <= '9' ? *p - '0' : -1);

        if (digit < 0)
            break;

        code = code * (hex ? 16 : 10) + (std::uint64_t) digit;
    }

    character = code;
    return p > digits && p < end && *p == ';' && isXmlCharacter (code) ? (int) (p + 1 - text) : 0;
}

/** Length of a standard or character reference at `text` (which holds '&'), or 0. The character
    it stands for goes to `character`. */
int referenceLength (const char* text, const char* end, std::uint64_t& character)
{
    for (const auto* name : { "&amp;", "&quot;", "&apos;", "&lt;", "&gt;" })
    {
        if (startsWith (text, end, name))
        {
            character = (std::uint64_t) '&';
            return (int) std::strlen (name);
        }
    }

    return characterReferenceLength (text, end, character);
}

int referenceLength (const char* text, const char* end)
{
    std::uint64_t character = 0;
    return referenceLength (text, end, character);
}

/** What a PlainXmlChecker tells of the tags it passes: each start tag's name and level (0 for
    the root), its attributes with their values as written (between the quotes), and where the
    start tag closes. */
struct TagListener
{
    virtual ~TagListener() = default;
    virtual void startTag (int level, const char* name, int length) = 0;
    virtual void attribute (const char* name, int length, char quote, const char* value, int valueLength) = 0;
    virtual void startTagEnd() = 0;
};

/** Checks that a text is a plain, well-formed XML document of the kind states are written in,
    in one pass over it and with nothing but fixed arrays of memory.

    The framework's XML parser is not safe on every text: it reads past the end of text that is
    not valid UTF-8, steps over the end after a character reference with no digits, loops for
    ever on a processing instruction followed by text inside an element, and recurses once per
    level of nesting until the stack runs out. Its idea of where a tag ends also differs from
    XML's on malformed text, so no looser check can tell how deep it would go. States hold none of
    this: an optional XML declaration, then one element with quoted attributes, elements, text
    and comments inside it, every end tag matching its start tag, and the standard references.
    On exactly that the parser builds the tree the text describes, the same tree an XML parser
    reads (tests/XmlDifferentialTests.cpp holds it against expat), so the depth counted here is
    the depth it reaches. Where the framework reads a text otherwise than XML does (a tab or a
    line end in an attribute's value, which XML reads as a space; an attribute named twice, which
    XML forbids; see also the references and UTF-8 above), the text is refused.
*/
class PlainXmlChecker
{
public:
    PlainXmlChecker (const char* text, int length, TagListener* tagListener = nullptr) :
        p (text), end (text + length), listener (tagListener)
    {
    }

    bool check()
    {
        // A declaration stands at the very start or nowhere.
        if (startsWith (p, end, "<?xml") && ! declaration())
            return false;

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

    static bool isNameStartChar (char c)
    {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == ':';
    }

    static bool isNameChar (char c)
    {
        return isNameStartChar (c) || (c >= '0' && c <= '9') || c == '-' || c == '.';
    }

    void skipSpace()
    {
        while (p < end && isSpace (*p))
            ++p;
    }

    /** `<?xml version="1.0"`, then optionally an encoding (UTF-8: the text is read as UTF-8
        whatever it names) and standalone, then `?>`. Values in either quotes. */
    bool declaration()
    {
        p += 5;

        if (! pseudoAttribute ("version", { "1.0" }))
            return false;

        pseudoAttribute ("encoding", { "UTF-8", "utf-8" });
        pseudoAttribute ("standalone", { "yes", "no" });
        skipSpace();

        if (! startsWith (p, end, "?>"))
            return false;

        p += 2;
        return true;
    }

    /** Space, `name`, '=' and one of `values` in quotes at p, stepped over; p stays where it was
        when there is none. */
    bool pseudoAttribute (const char* name, std::initializer_list<const char*> values)
    {
        const auto* start = p;
        skipSpace();

        if (p > start && startsWith (p, end, name))
        {
            p += std::strlen (name);
            skipSpace();

            if (startsWith (p, end, "="))
            {
                ++p;
                skipSpace();

                if (p < end && (*p == '"' || *p == '\''))
                {
                    const auto quote = *p++;

                    for (const auto* value : values)
                    {
                        const auto size = std::strlen (value);

                        if (startsWith (p, end, value) && p + size < end && p[size] == quote)
                        {
                            p += size + 1;
                            return true;
                        }
                    }
                }
            }
        }

        p = start;
        return false;
    }

    /** Steps over space and whole comments; false on a comment that is never closed or holds
        markup. */
    bool skipSpaceAndComments()
    {
        for (;;)
        {
            skipSpace();

            if (! startsWith (p, end, "<!--"))
                return true;

            if (! comment())
                return false;
        }
    }

    /** A comment at p, stepped over. XML allows "--" in a comment only as the start of its end,
        so the comment ends at its first "--", where the framework's parser ends it too. Every
        comment is searched once, from its start to its end, so the search stays linear. */
    bool comment()
    {
        static constexpr char dashes[] { '-', '-' };
        const auto* close = std::search (p + 4, end, std::begin (dashes), std::end (dashes));

        if (! startsWith (close, end, "-->") || ! isPlainCommentText (p + 4, close))
            return false;

        p = close + 3;
        return true;
    }

    /** A comment's text holds no other markup that the parser might act on: no processing
        instruction or declaration, and only whole references. */
    static bool isPlainCommentText (const char* text, const char* end)
    {
        for (const auto* q = text; q < end; ++q)
        {
            if (*q == '<' && q + 1 < end && (q[1] == '?' || q[1] == '!'))
                return false;

            if (*q == '&' && referenceLength (q, end) == 0)
                return false;
        }

        return true;
    }

    /** A name at p (a letter, '_' or ':', then letters, digits and "_:-."), stepped over;
        returns its length (0 when there is none). */
    int name()
    {
        const auto* start = p;

        if (p < end && isNameStartChar (*p))
            while (p < end && isNameChar (*p))
                ++p;

        return (int) (p - start);
    }

    /** Steps over the reference at p; false when there is no whole one. */
    bool reference (std::uint64_t& character)
    {
        const auto length = referenceLength (p, end, character);
        p += length;
        return length > 0;
    }

    /** Notes a character of text between tags, as it stands or referenced: whether it is
        printable ASCII, or beyond ASCII. The framework's parser drops a text that its
        isWhitespace finds all blank, and that asks the C library's iswspace, which in a UTF-8
        locale (hosts set one) finds U+3000 and other spaces beyond ASCII blank too, where XML
        keeps them. A text with a printable ASCII character is kept in every locale. */
    void noteTextCharacter (std::uint64_t c)
    {
        textHasPrintableAscii = textHasPrintableAscii || (c > 0x20 && c < 0x7F);
        textHasBeyondAscii = textHasBeyondAscii || c >= 0x80;
    }

    /** Character data up to the next '<', its characters noted: every '&' starts a whole
        reference, and no "]]>", which XML forbids there. */
    bool characterData()
    {
        while (p < end && *p != '<')
        {
            std::uint64_t character = 0;

            if (*p == '&')
            {
                if (! reference (character))
                    return false;

                noteTextCharacter (character);
            }
            else if (startsWith (p, end, "]]>"))
            {
                return false;
            }
            else
            {
                noteTextCharacter ((std::uint8_t) *p++);
            }
        }

        return true;
    }

    /** An attribute's value up to its closing quote, which stays at p. No '<', and every '&'
        starts a whole reference. No tab or line end: XML reads each as a space, the framework's
        parser keeps it as it stands. */
    bool attributeValue (char quote)
    {
        while (p < end && *p != quote)
        {
            if (*p == '<' || *p == '\t' || *p == '\n' || *p == '\r')
                return false;

            if (*p == '&')
            {
                std::uint64_t character = 0;

                if (! reference (character))
                    return false;
            }
            else
            {
                ++p;
            }
        }

        return p < end;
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

        if (listener != nullptr)
            listener->startTag (depth, tagName, tagLength);

        Name attributes[maxAttributesPerElement];
        int numAttributes = 0;

        for (;;)
        {
            const auto* beforeSpace = p;
            skipSpace();

            if (startsWith (p, end, "/>"))
            {
                p += 2;

                if (listener != nullptr)
                    listener->startTagEnd();

                return true;
            }

            if (startsWith (p, end, ">"))
            {
                ++p;
                open[depth++] = { tagName, tagLength };

                if (listener != nullptr)
                    listener->startTagEnd();

                return true;
            }

            // An attribute: space before it, a name no other attribute of the element has, '=',
            // and a quoted value.
            if (p == beforeSpace)
                return false;

            const auto* attributeName = p;
            const auto attributeLength = name();

            if (attributeLength == 0 || numAttributes == maxAttributesPerElement)
                return false;

            for (int i = 0; i < numAttributes; ++i)
                if (attributes[i].length == attributeLength && std::memcmp (attributes[i].start, attributeName, (size_t) attributeLength) == 0)
                    return false;

            attributes[numAttributes++] = { attributeName, attributeLength };
            skipSpace();

            if (! startsWith (p, end, "="))
                return false;

            ++p;
            skipSpace();

            if (p == end || (*p != '"' && *p != '\''))
                return false;

            const auto quote = *p++;
            const auto* value = p;

            if (! attributeValue (quote))
                return false;

            if (listener != nullptr)
                listener->attribute (attributeName, attributeLength, quote, value, (int) (p - value));

            ++p;
        }
    }

    /** What follows inside the innermost open element: text, a comment, an element, or its end
        tag, which must name it. */
    bool content()
    {
        if (! characterData() || p == end)
            return false;

        // A comment leaves the text around it one text; a tag ends it. A text whose characters
        // beyond ASCII the framework might take for blanks must hold a printable ASCII one too.
        if (startsWith (p, end, "<!--"))
            return comment();

        if (textHasBeyondAscii && ! textHasPrintableAscii)
            return false;

        textHasPrintableAscii = textHasBeyondAscii = false;

        if (! startsWith (p, end, "</"))
            return startTag();

        p += 2;
        const auto& element = open[depth - 1];

        if (name() != element.length || std::memcmp (p - element.length, element.start, (size_t) element.length) != 0)
            return false;

        skipSpace();

        if (! startsWith (p, end, ">"))
            return false;

        ++p;
        --depth;
        return true;
    }

    struct Name
    {
        const char* start;
        int length;
    };

    const char* p;
    const char* end;
    TagListener* listener;
    Name open[maxStateDepth] {};
    int depth = 0;
    bool textHasPrintableAscii = false, textHasBeyondAscii = false;
};

/** True for text that the framework's XML parser reads safely, as an XML parser reads it:
    strict UTF-8 in the plain subset of XML that PlainXmlChecker accepts. Linear in the text's
    length.
*/
bool isSafeForParser (const char* text, int length, TagListener* listener = nullptr)
{
    return isUtf8OfXmlCharacters (text, length) && PlainXmlChecker (text, length, listener).check();
}

bool equalsIgnoringCase (const char* text, int length, const char* name)
{
    return (int) std::strlen (name) == length && juce::String (name).equalsIgnoreCase (juce::String (text, (size_t) length));
}

bool equals (const char* text, int length, const char* name)
{
    return (int) std::strlen (name) == length && std::memcmp (text, name, (size_t) length) == 0;
}

/** Writes the document that readState hands the parser, from what the checker passes. */
class CanonicalState final : public TagListener
{
public:
    explicit CanonicalState (const char* rootNameToUse) :
        rootName (rootNameToUse)
    {
    }

    void startTag (int level, const char* name, int length) override
    {
        level0 = level == 0;
        keeping = false;

        if (level0)
        {
            rootMatches = equalsIgnoringCase (name, length, rootName);
            keeping = rootMatches;
            text << "<" << rootName;
        }
        else if (level == 1 && equalsIgnoringCase (name, length, entryTag))
        {
            keeping = true;
            text << "<" << entryTag;
        }
    }

    void attribute (const char* name, int length, char quote, const char* value, int valueLength) override
    {
        if (! keeping)
            return;

        const auto known = level0 ? std::any_of (std::begin (rootAttributes), std::end (rootAttributes), [&] (const char* attribute)
                                                 { return equals (name, length, attribute); })
                                  : equals (name, length, idAttribute) || equals (name, length, valueAttribute);

        if (known)
            text << " " << juce::String (name, (size_t) length) << "=" << juce::String::charToString ((juce::juce_wchar) quote)
                 << juce::String::fromUTF8 (value, valueLength) << juce::String::charToString ((juce::juce_wchar) quote);
    }

    void startTagEnd() override
    {
        if (keeping)
            text << (level0 ? ">" : "/>");

        keeping = false;
    }

    /** The document, or an empty text when the root was not `rootName`. */
    juce::String document() const
    {
        return rootMatches ? text + "</" + rootName + ">" : juce::String();
    }

private:
    const char* rootName;
    juce::String text;
    bool level0 = false, keeping = false, rootMatches = false;
};

/** The text of a block in the framework's binary wrapping, up to its first zero; null and 0
    when the block is not one, or larger than a state can be. */
std::pair<const char*, int> wrappedText (const void* data, int sizeInBytes)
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

    return { text, juce::jmax (0, length) };
}
} // namespace

std::unique_ptr<juce::XmlElement> readXml (const void* data, int sizeInBytes)
{
    const auto [text, length] = wrappedText (data, sizeInBytes);

    if (length <= 0 || ! isSafeForParser (text, length))
        return {};

    return juce::parseXML (juce::String::fromUTF8 (text, length));
}

std::unique_ptr<juce::XmlElement> readState (const void* data, int sizeInBytes, const char* rootName)
{
    const auto [text, length] = wrappedText (data, sizeInBytes);
    CanonicalState canonical (rootName);

    if (length <= 0 || ! isSafeForParser (text, length, &canonical))
        return {};

    const auto document = canonical.document();
    return document.isEmpty() ? nullptr : juce::parseXML (document);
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
    const auto xml = readState (data, sizeInBytes, parameters.state.getType().toString().toRawUTF8());
    return xml != nullptr && restore (parameters, *xml);
}

bool restore (juce::AudioProcessorValueTreeState& parameters, const juce::XmlElement& stored)
{
    // Another plug-in's state may bear the same root name; ours names at least one of our
    // parameters.
    const auto namesOneOfOurs = [&]
    {
        for (const auto* entry : stored.getChildIterator())
            if (isParameterEntry (*entry) && parameters.getParameter (entry->getStringAttribute (idProperty)) != nullptr)
                return true;

        return false;
    }();

    if (! namesOneOfOurs)
        return false;

    const auto merged = mergeStoredState (stored, parameters.copyState(), parameters);

    if (! merged.isValid())
        return false;

    parameters.replaceState (merged);
    return true;
}
} // namespace StateRestore
