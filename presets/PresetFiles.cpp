// SPDX-License-Identifier: GPL-3.0-or-later
#include "PresetFiles.h"

#include "state/Parameters.h"

namespace PresetFiles
{
namespace
{
// The framework's VST3 wrapper gives the processor component the class ID (0xABCDEF01,
// 0x9182FAEB, manufacturer code, plug-in code); preset files name it as 32 hex digits.
constexpr auto componentClassId = "ABCDEF019182FAEB"
                                  "4D617672" // "Mavr"
                                  "5472766F"; // "Trvo"

// The key under which the framework's LV2 wrapper stores and looks for the saved state.
juce::String lv2StateKey()
{
    return juce::String (pluginUri) + ":StateString";
}

juce::String valueText (float value)
{
    // Six decimals, without trailing zeros: "0.85", "35", "0".
    const auto text = juce::String (value, 6).trimCharactersAtEnd ("0").trimCharactersAtEnd (".");
    return text.isEmpty() || text == "-" ? juce::String ("0") : text;
}
} // namespace

juce::MemoryBlock stateBlock (const FactoryPresets::Preset& preset)
{
    // The processor's own state format with no entry for the mix: restoring keeps a parameter
    // whose entry is missing.
    juce::XmlElement root (parameterStateType);

    const std::pair<const char*, float> entries[] {
        { ParamIDs::roomSize, preset.roomSize },
        { ParamIDs::damping, preset.damping },
        { ParamIDs::width, preset.width },
        { ParamIDs::predelay, preset.predelayMs },
    };

    for (const auto& [id, value] : entries)
    {
        auto* param = root.createNewChildElement ("PARAM");
        param->setAttribute ("id", id);
        param->setAttribute ("value", valueText (value));
    }

    juce::MemoryBlock block;
    juce::AudioProcessor::copyXmlToBinary (root, block);
    return block;
}

juce::String slug (const FactoryPresets::Preset& preset)
{
    return juce::String (preset.name).toLowerCase().replaceCharacters (" _", "--");
}

juce::String lv2PresetUri (const FactoryPresets::Preset& preset)
{
    return juce::String (pluginUri) + ":factory:" + slug (preset);
}

juce::String lv2Manifest (const std::vector<FactoryPresets::Preset>& presets)
{
    juce::String text;
    text << "@prefix lv2: <http://lv2plug.in/ns/lv2core#> .\n"
         << "@prefix owl: <http://www.w3.org/2002/07/owl#> .\n"
         << "@prefix pset: <http://lv2plug.in/ns/ext/presets#> .\n"
         << "@prefix rdf: <http://www.w3.org/1999/02/22-rdf-syntax-ns#> .\n"
         << "@prefix rdfs: <http://www.w3.org/2000/01/rdf-schema#> .\n"
         << "@prefix xsd: <http://www.w3.org/2001/XMLSchema#> .\n"
         << "\n<" << lv2StateKey() << ">\n"
         << "\ta rdf:Property , owl:DatatypeProperty ;\n"
         << "\trdfs:label \"Tarvio state\" ;\n"
         << "\trdfs:comment \"The plug-in's saved state as Base64 text, as its LV2 wrapper stores it.\" ;\n"
         << "\trdfs:range xsd:string .\n";

    for (const auto& preset : presets)
        text << "\n<" << lv2PresetUri (preset) << ">\n"
             << "\ta pset:Preset ;\n"
             << "\tlv2:appliesTo <" << pluginUri << "> ;\n"
             << "\trdfs:label \"" << preset.name << "\" ;\n"
             << "\trdfs:seeAlso <" << slug (preset) << ".ttl> .\n";

    return text;
}

juce::String lv2PresetTtl (const FactoryPresets::Preset& preset)
{
    juce::String text;
    text << "@prefix lv2: <http://lv2plug.in/ns/lv2core#> .\n"
         << "@prefix pset: <http://lv2plug.in/ns/ext/presets#> .\n"
         << "@prefix rdfs: <http://www.w3.org/2000/01/rdf-schema#> .\n"
         << "@prefix state: <http://lv2plug.in/ns/ext/state#> .\n"
         << "\n<" << lv2PresetUri (preset) << ">\n"
         << "\ta pset:Preset ;\n"
         << "\tlv2:appliesTo <" << pluginUri << "> ;\n"
         << "\trdfs:label \"" << preset.name << "\" ;\n"
         << "\tstate:state [\n"
         << "\t\t<" << lv2StateKey() << "> \"" << stateBlock (preset).toBase64Encoding() << "\"\n"
         << "\t] .\n";
    return text;
}

juce::MemoryBlock vstPreset (const FactoryPresets::Preset& preset)
{
    // Header: 'VST3', format version 1, the class ID, the offset of the chunk list. The
    // component's state follows, as the wrapper's setState reads it: the plain saved state.
    constexpr juce::int64 headerSize = 4 + 4 + 32 + 8;
    const auto state = stateBlock (preset);

    juce::MemoryOutputStream out;
    out.write ("VST3", 4);
    out.writeInt (1);
    out.write (componentClassId, 32);
    out.writeInt64 (headerSize + (juce::int64) state.getSize());
    out.write (state.getData(), state.getSize());

    out.write ("List", 4);
    out.writeInt (1);
    out.write ("Comp", 4);
    out.writeInt64 (headerSize);
    out.writeInt64 ((juce::int64) state.getSize());

    return out.getMemoryBlock();
}

juce::String writeAll (const juce::File& folder)
{
    const auto& presets = FactoryPresets::all();
    const auto stateFolder = folder.getChildFile ("state");
    const auto lv2Folder = folder.getChildFile ("lv2/Tarvio-presets.lv2");
    const auto vst3Folder = folder.getChildFile ("vst3");

    // A folder of exactly the table's files, so that a renamed preset leaves no stale copy.
    for (const auto& sub : { stateFolder, lv2Folder, vst3Folder })
        if (! sub.deleteRecursively() || ! sub.createDirectory())
            return "cannot make " + sub.getFullPathName();

    juce::String table;
    bool ok = lv2Folder.getChildFile ("manifest.ttl").replaceWithText (lv2Manifest (presets), false, false, "\n");

    for (const auto& preset : presets)
    {
        const auto state = stateBlock (preset);
        const auto vst3 = vstPreset (preset);
        ok = ok && stateFolder.getChildFile (juce::String (preset.name) + ".tarvio").replaceWithData (state.getData(), state.getSize());
        ok = ok && vst3Folder.getChildFile (juce::String (preset.name) + ".vstpreset").replaceWithData (vst3.getData(), vst3.getSize());
        ok = ok && lv2Folder.getChildFile (slug (preset) + ".ttl").replaceWithText (lv2PresetTtl (preset), false, false, "\n");

        table << preset.name << "\t" << valueText (preset.roomSize) << "\t" << valueText (preset.damping) << "\t"
              << valueText (preset.width) << "\t" << valueText (preset.predelayMs) << "\n";
    }

    ok = ok && folder.getChildFile ("presets.tsv").replaceWithText (table, false, false, "\n");
    return ok ? juce::String() : "cannot write the presets into " + folder.getFullPathName();
}
} // namespace PresetFiles
