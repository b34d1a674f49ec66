// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// State texts at the edges where the framework's XML parser and XML itself part ways: character
// references at the framework's digit limits, code points XML forbids, UTF-8 that is not strict,
// duplicated attributes, white space in attribute values, line ends, byte order marks,
// declarations, comments and processing instructions. Each says whether StateRestore accepts
// it; every one accepted must read alike in the framework's parser and in expat. Plain C++, so
// that the tests and the fuzzers' seed writer share them.

#include <string>
#include <vector>

namespace tricky_xml
{
// One row of the table: a label, a complete state text and the verdict expected of StateRestore.
// The rows below fill it by position, so the order of the fields is part of the table's format,
// and a field added in the middle would shift what each row means.
struct Text
{
    // For messages only, not a key: "above the highest code point" labels two rows, one with a
    // numeric reference and one with raw UTF-8 bytes. It is a plain pointer, so it has to point at
    // something that lasts as long as the table, as string literals do.
    const char* name;
    // The raw bytes, which need not be valid UTF-8 or well-formed XML. It owns its memory because
    // most rows are joined from temporary strings. A string built from a bare literal ends at the
    // first zero byte, so a row that needs a real zero inside would have to give its length; the
    // overlong zero rows hold the bytes C0 80 instead.
    std::string text;
    // False does not mean that the text is malformed. Nine hexadecimal digits, a tab in a value,
    // CDATA and a document type are all XML, yet are refused. True says nothing about whether the
    // value is sensible either: value="" is accepted, and so is a 1 followed by U+10FFFF.
    bool accepted;
};

/** A state's root around `inner`. */
inline std::string state (const std::string& inner)
{
    // `inner` goes in as it stands, with nothing escaped, so that rows can place broken markup,
    // stray text or comments directly under the root. No declaration is added: rows about what
    // surrounds the root join it on before or after the result, and rows about the root's own tags
    // or attributes spell out the whole text.
    return "<PARAMETERS>" + inner + "</PARAMETERS>";
}

/** A state with one entry for the mix and `attributes` after its id. */
inline std::string mixEntry (const std::string& attributes)
{
    // `attributes` must bring its own leading space: " value=\"12\"" gives <PARAMETERS><PARAM
    // id="mix" value="12"/></PARAMETERS>. Without the space the text would be the malformed
    // id="mix"value="12", which has a row of its own. The id written here counts towards the
    // number of attributes: with value and a to n it makes the 16 that are accepted, and adding o
    // makes the 17 that are refused. Rows that vary the id or the spacing around it call state()
    // themselves.
    return state ("<PARAM id=\"mix\"" + attributes + "/>");
}

// The table is built on the first call rather than at program start, so it can be used from
// another file's static initialiser without depending on the order in which files are initialised.
// As the function is inline, every source file that includes this header shares the one table.
inline const std::vector<Text>& texts()
{
    // Limits come in pairs, one row on each side, so a changed limit shows up in either direction.
    // &#x00000031;00 has 8 digits and reads as 100, while one more zero is refused. 4294967345 is
    // 2^32 + 49, which cut to 32 bits would pass for the digit 1. Rows whose oddity sits in
    // `note`, in text or in a comment keep a plain value of 12, so that nothing else accounts for
    // the verdict. In new rows, a \x escape takes in every hexadecimal digit after it: "\x80a" is
    // one escape, not a byte and a letter, so split the literal there.
    static const std::vector<Text> all {
        // Character references: the framework reads at most 8 hexadecimal or 12 decimal digits
        // and steps over the next character as if it were the ';'.
        { "8 hexadecimal digits", mixEntry (" value=\"&#x00000031;00\""), true },
        { "9 hexadecimal digits", mixEntry (" value=\"&#x000000031;00\""), false },
        { "12 decimal digits", mixEntry (" value=\"&#000000000049;00\""), true },
        { "13 decimal digits", mixEntry (" value=\"&#0000000000049;00\""), false },
        { "a capital X", mixEntry (" value=\"&#X31;00\""), false },
        { "the highest code point", mixEntry (" value=\"1&#x10FFFF;\""), true },
        { "above the highest code point", mixEntry (" value=\"1&#x110000;\""), false },
        { "a reference to 0xFFFFFFFF", mixEntry (" value=\"1&#xFFFFFFFF;\""), false },
        { "a reference to 4294967345 (0x31 in 32 bits)", mixEntry (" value=\"&#4294967345;\""), false },
        { "a reference to a surrogate", mixEntry (" value=\"1&#xD800;\""), false },
        { "a reference to zero", mixEntry (" value=\"1&#0;0\""), false },
        { "a reference to a control character", mixEntry (" value=\"1&#1;0\""), false },
        { "a reference to U+FFFE", mixEntry (" value=\"1&#xFFFE;\""), false },
        { "references to tab and line ends", mixEntry (" value=\"12\" note=\"&#9;&#10;&#13;&#x9;\""), true },
        { "references to characters beyond ASCII", mixEntry (" value=\"12\" note=\"&#233;&#x20AC;&#x1D11E;\""), true },
        { "no digits", mixEntry (" value=\"1&#x;\""), false },
        { "no semicolon", mixEntry (" value=\"1&#x31\""), false },
        { "the five standard references", mixEntry (" value=\"12\" note=\"&amp;&lt;&gt;&quot;&apos;\""), true },
        { "a standard reference in capitals", mixEntry (" value=\"12\" note=\"&AMP;\""), false },
        { "a reference by an undeclared name", mixEntry (" value=\"12\" note=\"&nbsp;\""), false },
        { "a reference by a number as a name", mixEntry (" value=\"&12;\""), false },
        { "'&' alone", mixEntry (" value=\"12\" note=\"a & b\""), false },
        { "runs of a&lt;", mixEntry (" value=\"12\" note=\"a&lt;a&lt;a&lt;a&lt;\""), true },

        // UTF-8 in the text itself.
        { "two, three and four byte characters", mixEntry (" value=\"12\" note=\"\xC3\xA9\xE2\x82\xAC\xF0\x9D\x84\x9E\""), true },
        { "an overlong zero", mixEntry (" value=\"1\xC0\x80\""), false },
        { "an overlong zero in a comment after the root", mixEntry (" value=\"12\"") + "<!-- \xC0\x80 -->", false },
        { "an overlong slash", mixEntry (" value=\"12\" note=\"\xE0\x80\xAF\""), false },
        { "a surrogate", mixEntry (" value=\"12\" note=\"\xED\xA0\x80\""), false },
        { "above the highest code point", mixEntry (" value=\"12\" note=\"\xF4\x90\x80\x80\""), false },
        { "a lead byte no sequence has", mixEntry (" value=\"12\" note=\"\xF8\x88\x80\x80\x80\""), false },
        { "a continuation byte alone", mixEntry (" value=\"12\" note=\"\x80\""), false },
        { "a sequence cut short", mixEntry (" value=\"12\" note=\"\xE3\x81\""), false },
        { "U+FFFE", mixEntry (" value=\"12\" note=\"\xEF\xBF\xBE\""), false },
        { "a control character", mixEntry (" value=\"12\" note=\"\x01\""), false },
        { "a control character in text", state ("\x1B<PARAM id=\"mix\" value=\"12\"/>"), false },
        { "DEL and U+0085", mixEntry (" value=\"12\" note=\"\x7F\xC2\x85\""), true },

        // Attributes.
        { "a duplicated attribute", mixEntry (" value=\"12\" value=\"64\""), false },
        { "a duplicated id", state ("<PARAM id=\"mix\" id=\"width\" value=\"12\"/>"), false },
        { "names that differ in case only", mixEntry (" value=\"12\" VALUE=\"64\""), true },
        { "16 attributes", mixEntry (" value=\"12\" a=\"\" b=\"\" c=\"\" d=\"\" e=\"\" f=\"\" g=\"\" h=\"\" i=\"\" j=\"\" k=\"\" l=\"\" m=\"\" n=\"\""), true },
        { "17 attributes", mixEntry (" value=\"12\" a=\"\" b=\"\" c=\"\" d=\"\" e=\"\" f=\"\" g=\"\" h=\"\" i=\"\" j=\"\" k=\"\" l=\"\" m=\"\" n=\"\" o=\"\""), false },
        { "a tab in a value", mixEntry (" value=\"12\tx\""), false },
        { "a line feed in a value", mixEntry (" value=\"12\nx\""), false },
        { "a carriage return and line feed in a value", mixEntry (" value=\"12\r\nx\""), false },
        { "quotes of the other kind in values", mixEntry (" value='12' note=\"it's\" other='say \"hi\"'"), true },
        { "'>' and ']]>' in a value", mixEntry (" value=\"12\" note=\"a > b ]]>\""), true },
        { "an empty value", mixEntry (" value=\"\""), true },
        { "white space around '='", state ("<PARAM id = \"mix\"\r\n\tvalue\n=\n'12' />"), true },
        { "no space between attributes", state ("<PARAM id=\"mix\"value=\"12\"/>"), false },
        { "an attribute name starting with a digit", mixEntry (" value=\"12\" 1x=\"\""), false },
        { "an attribute name starting with '-'", mixEntry (" value=\"12\" -x=\"\""), false },
        { "an element name starting with '.'", state ("<PARAM id=\"mix\" value=\"12\"/><.a/>"), false },
        { "names with colons, dots and hyphens", state ("<PARAM id=\"mix\" value=\"12\" x:y=\"1\" _a.b-c=\"2\"/><a:b.c-d/>"), true },
        { "attributes on the root", "<PARAMETERS version=\"1\" by='hand'><PARAM id=\"mix\" value=\"12\"/></PARAMETERS>", true },

        // Text between elements.
        { "text with references", state ("a &amp; b &#60;c&#x3E; <PARAM id=\"mix\" value=\"12\"/>d"), true },
        { "']]>' in text", state ("a ]]> b<PARAM id=\"mix\" value=\"12\"/>"), false },
        { "']]' and ']>' in text", state ("a ]] b ]> c<PARAM id=\"mix\" value=\"12\"/>"), true },
        { "line ends in text", state ("a\r\nb\rc\nd<PARAM id=\"mix\" value=\"12\"/>"), true },
        { "text split by comments", state (" a<!-- x --> b <!--y-->\n<PARAM id=\"mix\" value=\"12\"/>"), true },
        { "text of white space and references to it", state ("\n\t<PARAM id=\"mix\" value=\"12\"/>\r\n&#32;&#10;<!-- -->  "), true },
        { "text in an entry", state ("<PARAM id=\"mix\" value=\"12\">twelve</PARAM>"), true },
        // The framework drops a text it finds all blank, and asks the C library, which in a UTF-8
        // locale finds U+3000 (and other spaces beyond ASCII) blank too; XML keeps it.
        { "U+3000 alone in text", state ("\xE3\x80\x80<PARAM id=\"mix\" value=\"12\"/>"), false },
        { "a reference to U+3000 alone in text", state ("<PARAM id=\"mix\" value=\"12\"/>\n&#x3000;\n"), false },
        { "U+3000 beside a letter in text", state ("\xE3\x80\x80x<PARAM id=\"mix\" value=\"12\"/>"), true },
        { "U+3000 and a letter with a comment between", state ("<PARAM id=\"mix\" value=\"12\"/>&#x3000;<!-- -->x"), true },
        { "U+3000 in a value", mixEntry (" value=\"12\" note=\"\xE3\x80\x80\""), true },
        { "CDATA", state ("<PARAM id=\"mix\" value=\"12\"/><![CDATA[x]]>"), false },

        // Around the root: byte order marks, declarations, comments, processing instructions.
        { "a byte order mark", "\xEF\xBB\xBF" + mixEntry (" value=\"12\""), false },
        { "the declaration the framework writes", "<?xml version=\"1.0\" encoding=\"UTF-8\"?> " + mixEntry (" value=\"12\""), true },
        { "a declaration with single quotes, lower case and standalone", "<?xml version='1.0' encoding='utf-8' standalone='yes' ?>\n" + mixEntry (" value=\"12\""), true },
        { "a declaration of version alone", "<?xml version=\"1.0\"?>" + mixEntry (" value=\"12\""), true },
        { "a declaration naming another encoding", "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>" + mixEntry (" value=\"12\""), false },
        { "a declaration of version 1.1", "<?xml version=\"1.1\"?>" + mixEntry (" value=\"12\""), false },
        { "a declaration without a version", "<?xml encoding=\"UTF-8\"?>" + mixEntry (" value=\"12\""), false },
        { "a declaration in the wrong order", "<?xml version=\"1.0\" standalone=\"yes\" encoding=\"UTF-8\"?>" + mixEntry (" value=\"12\""), false },
        { "a declaration after white space", " <?xml version=\"1.0\"?>" + mixEntry (" value=\"12\""), false },
        { "a declaration after a comment", "<!-- x --><?xml version=\"1.0\"?>" + mixEntry (" value=\"12\""), false },
        { "a declaration in capitals", "<?XML version=\"1.0\"?>" + mixEntry (" value=\"12\""), false },
        { "a declaration never closed", "<?xml version=\"1.0\"" + mixEntry (" value=\"12\""), false },
        { "a processing instruction named like a declaration", "<?xml-stylesheet href=\"a\"?>" + mixEntry (" value=\"12\""), false },
        { "a processing instruction after the root", mixEntry (" value=\"12\"") + "<?x?>", false },
        { "comments before and after the root", "<!-- a -->\n" + mixEntry (" value=\"12\"") + "\n<!-- b -->\n", true },
        { "a comment holding '-' and '>'", state ("<!-- a->b - c --><PARAM id=\"mix\" value=\"12\"/>"), true },
        { "an empty comment", state ("<!----><PARAM id=\"mix\" value=\"12\"/>"), true },
        { "a comment holding '--'", state ("<!-- a -- b --><PARAM id=\"mix\" value=\"12\"/>"), false },
        { "a comment ending in '--->'", state ("<!-- a ---><PARAM id=\"mix\" value=\"12\"/>"), false },
        { "a comment opening in a comment", state ("<!-- <!-- --><PARAM id=\"mix\" value=\"12\"/>"), false },

        // Tags.
        { "space before '/>' and '>' of end tags", "<PARAMETERS ><PARAM id=\"mix\" value=\"12\" /></PARAMETERS\n>", true },
        { "an element name starting with a digit", state ("<PARAM id=\"mix\" value=\"12\"/><1a/>"), false },
        { "an end tag in other letter case", "<PARAMETERS><PARAM id=\"mix\" value=\"12\"/></parameters>", false },
        { "a document type", "<!DOCTYPE PARAMETERS>" + mixEntry (" value=\"12\""), false },
    };

    // The static lives until the program ends and is const, so callers may keep references to its
    // rows.
    return all;
}
} // namespace tricky_xml
