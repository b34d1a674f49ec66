// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The tree a state's text describes, as expat reads it and as the framework's parser built it,
// in one form, so that the two can be compared. Shared by the tests and the differential fuzzer.

#include <expat.h>
#include <juce_core/juce_core.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace xml_differential
{
/** An element (a name, its attributes in order, its children in order) or, with an empty name,
    a run of text. */
struct Node
{
    std::string name;
    std::vector<std::pair<std::string, std::string>> attributes;
    std::vector<Node> children;
    std::string text;

    bool operator== (const Node& other) const
    {
        return name == other.name && attributes == other.attributes && children == other.children && text == other.text;
    }
};

/** True for text of XML's white space alone (space, tab, line ends): the framework's parser
    makes no text element of it. */
inline bool isBlank (const std::string& text)
{
    return text.find_first_not_of (" \t\r\n") == std::string::npos;
}

/** The element tree expat reads from `text`, or nothing when expat finds the text not
    well-formed. The encoding is what the text declares (UTF-8 when it declares none). As in the
    framework's tree, comments leave no trace, the text between two tags is one node (a comment
    does not split it), and text of white space alone is dropped.
*/
inline std::optional<Node> readWithExpat (const std::string& text)
{
    struct Builder
    {
        Node root;
        std::vector<Node*> open;
        std::string pending;

        void endText()
        {
            if (! open.empty() && ! isBlank (pending))
                open.back()->children.push_back ({ {}, {}, {}, pending });

            pending.clear();
        }

        static void start (void* data, const XML_Char* name, const XML_Char** attributes)
        {
            auto& builder = *static_cast<Builder*> (data);
            builder.endText();
            Node element { name, {}, {}, {} };

            for (auto** a = attributes; *a != nullptr; a += 2)
                element.attributes.emplace_back (a[0], a[1]);

            if (builder.open.empty())
            {
                builder.root = std::move (element);
                builder.open.push_back (&builder.root);
            }
            else
            {
                auto& siblings = builder.open.back()->children;
                siblings.push_back (std::move (element));
                builder.open.push_back (&siblings.back());
            }
        }

        static void end (void* data, const XML_Char*)
        {
            auto& builder = *static_cast<Builder*> (data);
            builder.endText();
            builder.open.pop_back();
        }

        static void characters (void* data, const XML_Char* characters, int length)
        {
            static_cast<Builder*> (data)->pending.append (characters, (size_t) length);
        }
    };

    Builder builder;
    const auto parser = XML_ParserCreate (nullptr);
    XML_SetUserData (parser, &builder);
    XML_SetElementHandler (parser, Builder::start, Builder::end);
    XML_SetCharacterDataHandler (parser, Builder::characters);
    const auto status = XML_Parse (parser, text.data(), (int) text.size(), XML_TRUE);
    XML_ParserFree (parser);

    if (status != XML_STATUS_OK)
        return std::nullopt;

    return builder.root;
}

/** The tree the framework's parser built, in the same form. */
inline Node fromJuce (const juce::XmlElement& element)
{
    if (element.isTextElement())
        return { {}, {}, {}, element.getText().toStdString() };

    Node node { element.getTagName().toStdString(), {}, {}, {} };

    for (int i = 0; i < element.getNumAttributes(); ++i)
        node.attributes.emplace_back (element.getAttributeName (i).toStdString(), element.getAttributeValue (i).toStdString());

    for (const auto* child : element.getChildIterator())
        node.children.push_back (fromJuce (*child));

    return node;
}

/** A tree written out for a failure message: bytes outside printable ASCII as \xNN. */
inline std::string describe (const Node& node)
{
    const auto quoted = [] (const std::string& text)
    {
        std::string out = "\"";

        for (const auto c : text)
        {
            if (c >= 0x20 && c < 0x7f && c != '\\' && c != '"')
            {
                out += c;
            }
            else
            {
                char escaped[8];
                std::snprintf (escaped, sizeof (escaped), "\\x%02X", (unsigned) (std::uint8_t) c);
                out += escaped;
            }
        }

        return out + "\"";
    };

    if (node.name.empty())
        return quoted (node.text);

    auto out = "<" + node.name;

    for (const auto& [name, value] : node.attributes)
        out += " " + name + "=" + quoted (value);

    out += ">";

    for (const auto& child : node.children)
        out += describe (child);

    return out + "</" + node.name + ">";
}

/** The text in a block wrapped as copyXmlToBinary wraps it, cut where StateRestore::readXml cuts
    it: at the length the header gives, at the block's end, or at the first zero. */
inline std::string textOfBlock (const std::string& block)
{
    if (block.size() <= 8)
        return {};

    std::uint32_t declared = 0;

    for (int byte = 3; byte >= 0; --byte)
        declared = (declared << 8) | (std::uint8_t) block[4 + (size_t) byte];

    const auto text = block.substr (8, std::min ((size_t) declared, block.size() - 8));
    return text.substr (0, text.find ('\0'));
}
} // namespace xml_differential
