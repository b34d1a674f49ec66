/*
 * Tells whether a FLAC file is whole without decoding it through: the metadata gives the sample
 * count, and a seek to the last sample succeeds or shows a cut end. Decoded frames go to a
 * callback that drops them, as the seek's result is the answer.
 */
#include "FlacProbe.h"

#include <FLAC/stream_decoder.h>

namespace TarvioRender
{
namespace
{
FLAC__StreamDecoderWriteStatus discardSamples (const FLAC__StreamDecoder*, const FLAC__Frame*, const FLAC__int32* const[], void*)
{
    return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
}

void ignoreError (const FLAC__StreamDecoder*, FLAC__StreamDecoderErrorStatus, void*)
{
}
} // namespace

FlacLength probeFlacLength (const char* path)
{
    auto* decoder = FLAC__stream_decoder_new();

    if (decoder == nullptr)
        return FlacLength::unknown;

    auto result = FlacLength::unknown;

    if (FLAC__stream_decoder_init_file (decoder, path, discardSamples, nullptr, ignoreError, nullptr) == FLAC__STREAM_DECODER_INIT_STATUS_OK
        && FLAC__stream_decoder_process_until_end_of_metadata (decoder))
    {
        const auto total = FLAC__stream_decoder_get_total_samples (decoder);

        // Zero means an unknown length, and total - 1 would wrap round to a huge sample number.
        if (total > 0)
            result = FLAC__stream_decoder_seek_absolute (decoder, total - 1) ? FlacLength::complete : FlacLength::cut;
    }

    FLAC__stream_decoder_delete (decoder);
    return result;
}
} // namespace TarvioRender
