// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

namespace SignalChain
{
/** The rates the chain is prepared for, in Hz, for the plug-in and tarvio-render alike: every
    rate a device has (768 kHz at the most), with room on both sides. Below 1 kHz the reverb's
    shortest delay lines would have no samples at all; above, the reverb's delay lines and the
    pre-delay's second of audio grow with the rate without bound (a host's 1e12 Hz would ask for
    terabytes). Kept free of the framework's headers, for programs that do not include them.
*/
inline constexpr int lowestRate = 1000;
inline constexpr int highestRate = 1000000;
} // namespace SignalChain
