#include "StateRestore.h"

namespace StateRestore
{
namespace
{
// The names the parameter state uses for its entries.
const juce::Identifier paramType { "PARAM" };
const juce::Identifier idProperty { "id" };
const juce::Identifier valueProperty { "value" };
} // namespace

juce::ValueTree mergeStoredState (const juce::XmlElement& stored,
                                  const juce::ValueTree& current,
                                  const juce::AudioProcessorValueTreeState& parameters)
{
    if (! stored.hasTagName (current.getType().toString()))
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
                               ? (float) juce::var (entry->getStringAttribute (valueProperty))
                               : range.convertFrom0to1 (parameter->getDefaultValue());

        // Kept in range and on the interval, so the tree says what the parameter will hold.
        if (std::isfinite (value))
            target.setProperty (valueProperty, range.snapToLegalValue (value), nullptr);
    }

    return merged;
}
} // namespace StateRestore
