#pragma once

namespace TarvioRender
{
/** What a look at a FLAC file's last frame says about the rest of it. */
enum class FlacLength
{
    complete, // the last sample the stream info promises can be decoded
    cut, // it cannot: the file ends early or its end is damaged
    unknown // the stream info gives no length, or the file cannot be opened as FLAC
};

/** Seeks to the last sample the stream info promises, which reads only a few frames. */
FlacLength probeFlacLength (const char* path);
} // namespace TarvioRender
