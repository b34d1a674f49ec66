// SPDX-License-Identifier: GPL-3.0-or-later
// FastReverb's 4-wide path, built for the architecture's baseline: SSE2 on x86-64, NEON on arm64.

#include "dsp/FastReverbVector.h"

namespace FastReverbKernels
{
extern const ChunkFunction vector4Chunk = processChunk<4>;
} // namespace FastReverbKernels
