#include "StateRestore.h"

#include <charconv>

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
    const auto length = juce::jmin (sizeInBytes - headerSize, declaredLength);

    if (length <= 0 || ! juce::CharPointer_UTF8::isValidString (text, length))
        return {};

    const auto document = juce::String::fromUTF8 (text, length);
    auto body = document.trimStart();

    if (body.startsWith ("<?xml"))
        body = body.fromFirstOccurrenceOf ("?>", false, false);

    if (body.contains ("<?"))
        return {};

    return juce::parseXML (document);
}

juce::ValueTree mergeStoredState (const juce::XmlElement& stored,
                                  const juce::ValueTree& current,
                                  const juce::AudioProcessorValueTreeState& parameters)
{
    // Letter case is ignored (hasTagName would do the same, but asserts in debug builds).
    if (! stored.getTagName().equalsIgnoreCase (current.getType().toString()))
        return {};

    auto merged = current.createCopy();

    for (const auto* entry : stored.getChildWithTagNameIterator (paramType.toString()))
    {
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
} // namespace StateRestore
