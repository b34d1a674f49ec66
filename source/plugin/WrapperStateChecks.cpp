// SPDX-License-Identifier: GPL-3.0-or-later
#include "plugin/WrapperStateChecks.h"

#include "plugin/PluginProcessor.h"
#include "state/StateRestore.h"

#include <algorithm>
#include <cstring>

namespace WrapperStateChecks
{
namespace
{
// The framework's base-64 alphabet (not the common one), in the order of the six-bit values.
constexpr char base64Alphabet[] = ".ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+";

bool isBase64Character (char c) noexcept
{
    return c != '\0' && std::strchr (base64Alphabet, c) != nullptr;
}

// The markers of the value types the framework's var writes (juce_Variant.cpp), with the number
// of bytes each takes, marker included. Only plain values are accepted.
struct ValueType
{
    unsigned char marker;
    int bytes;
};

constexpr ValueType plainValues[] { { 1, 5 }, { 2, 1 }, { 3, 1 }, { 4, 9 }, { 6, 9 } }; // int, true, false, double, int64

constexpr int maxPrivateProperties = 8;

/** Reads the framework's binary form of a tree's parts, never past `end`. */
class SectionReader
{
public:
    SectionReader (const unsigned char* begin, const unsigned char* end) noexcept : p (begin), last (end) {}

    bool atEnd() const noexcept { return p == last; }

    /** A zero-terminated name of printable ASCII characters, one at least. */
    bool readName (const char* expected = nullptr) noexcept
    {
        const auto* start = p;

        while (p < last && *p >= 0x21 && *p <= 0x7e)
            ++p;

        if (p == start || p == last || *p != 0)
            return false;

        const auto length = (std::size_t) (p - start);
        ++p;
        return expected == nullptr || (length == std::strlen (expected) && std::memcmp (start, expected, length) == 0);
    }

    /** A count as OutputStream::writeCompressedInt writes it: a byte giving the number of
        bytes that follow (the top bit for a negative number), then the bytes, lowest first.
        Refused when negative or above `limit`.
    */
    bool readCount (int limit, int& count) noexcept
    {
        if (p == last)
            return false;

        const auto sizeByte = *p++;
        const auto numBytes = (int) sizeByte;

        if (numBytes > 4 || last - p < numBytes)
            return false;

        unsigned long value = 0;

        for (int i = 0; i < numBytes; ++i)
            value |= (unsigned long) *p++ << (8 * i);

        if (value > (unsigned long) limit)
            return false;

        count = (int) value;
        return true;
    }

    /** A value as var::writeToStream writes it: its size, then a type marker and the data. */
    bool readPlainValue() noexcept
    {
        int size = 0;

        if (! readCount (9, size) || size == 0 || last - p < size)
            return false;

        for (const auto& type : plainValues)
        {
            if (type.marker == *p && type.bytes == size)
            {
                p += size;
                return true;
            }
        }

        return false;
    }

private:
    const unsigned char* p;
    const unsigned char* last;
};
} // namespace

bool isLv2StateText (const char* text, std::size_t size) noexcept
{
    if (text == nullptr)
        return false;

    if (size > 0 && text[size - 1] == '\0')
        --size;

    const auto* end = text + size;
    const auto* p = text;
    std::size_t length = 0;

    // Decimal digits, no sign, no leading zero; more digits than the limit has are refused
    // before they could overflow.
    constexpr auto maxDigits = 5;
    static_assert (StateRestore::maxStateBytes < 100000);

    while (p < end && *p >= '0' && *p <= '9' && p - text < maxDigits)
        length = length * 10 + (std::size_t) (*p++ - '0');

    if (p == text || (*text == '0' && p - text > 1) || p == end || *p != '.')
        return false;

    if (length > (std::size_t) StateRestore::maxStateBytes)
        return false;

    ++p;
    const auto characters = (length * 8 + 5) / 6;

    if ((std::size_t) (end - p) != characters)
        return false;

    return std::all_of (p, end, isBase64Character);
}

bool isVst3PrivateSection (const void* data, std::size_t size) noexcept
{
    if (data == nullptr || size > maxVst3PrivateSectionBytes)
        return false;

    const auto* bytes = static_cast<const unsigned char*> (data);
    SectionReader reader (bytes, bytes + size);
    int properties = 0;
    int children = 0;

    if (! reader.readName ("JUCEPrivateData") || ! reader.readCount (maxPrivateProperties, properties))
        return false;

    for (int i = 0; i < properties; ++i)
        if (! reader.readName() || ! reader.readPlainValue())
            return false;

    return reader.readCount (0, children) && reader.atEnd();
}

bool pluginAcceptedLastState (juce::AudioProcessor& processor) noexcept
{
    const auto* tarvio = dynamic_cast<const TarvioAudioProcessor*> (&processor);
    return tarvio == nullptr || tarvio->lastStateWasAccepted();
}
} // namespace WrapperStateChecks
