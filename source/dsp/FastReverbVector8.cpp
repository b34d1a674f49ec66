// SPDX-License-Identifier: GPL-3.0-or-later
// FastReverb's 8-wide path. On x86-64 this file alone is built with AVX2, and FastReverb takes
// the path only after asking the CPU; the pointer is constant data, so that nothing of this file
// runs before. Elsewhere there is no 8-wide path.

#include "dsp/FastReverbKernels.h"

#if defined(__x86_64__) && defined(__AVX2__)
    #include "dsp/FastReverbVector.h"

namespace FastReverbKernels
{
extern const ChunkFunction vector8Chunk = processChunk<8>;
} // namespace FastReverbKernels
#else
namespace FastReverbKernels
{
extern const ChunkFunction vector8Chunk = nullptr;
} // namespace FastReverbKernels
#endif
