// SPDX-License-Identifier: GPL-3.0-or-later
// The worst block, not only the typical one: ten minutes of 48 kHz stereo through processBlock in
// blocks of a fixed size, each block timed alone (the thread's CPU time, so that the scheduler's
// pauses for other programs do not count). The ten minutes hold noise with every knob moving,
// the same with the knobs still, a restart (releaseResources and prepareToPlay, as a host does on
// a reset), and silence after sound, while the reverb's tail decays through the subnormal range.
// Prints the median, the 99.9th percentile and the maximum, outside the first block after each
// prepareToPlay, and the mean of the blocks that hold a multiple of 32 768 samples against the rest:
// of one pass, and of each block's least time over three passes of the same work.
//
//   tarvio_block_times [BLOCK ...]   (default: 64 512)

#include "plugin/PluginProcessor.h"
#include "state/Parameters.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <string>
#include <vector>

namespace
{
constexpr double sampleRate = 48000.0;
constexpr int minutes = 10;

// The machine's own interruptions (a timer interrupt, the hypervisor) land on a block now and then
// and are counted in its CPU time: a loop of plain arithmetic as long as a block shows them too
// (about 30 us in one block in a thousand on the shared machine). They fall on other blocks in
// each pass, while a block that costs more by itself does so in every pass; so each block counts
// with the least of its times over the passes, beside the figures of one pass alone.
constexpr int passes = 3;

double threadSeconds() noexcept
{
    timespec now {};
    clock_gettime (CLOCK_THREAD_CPUTIME_ID, &now);
    return (double) now.tv_sec + 1.0e-9 * (double) now.tv_nsec;
}

struct Report
{
    double median = 0.0, p999 = 0.0, maximum = 0.0;
    double atMultiples = 0.0, elsewhere = 0.0;
    double maximumAtSecond = 0.0;
};

/** Every block's time in one pass of the ten minutes; negative for the blocks not counted (the
    first after each prepareToPlay). Each pass does exactly the same work: a new processor, the same
    noise and the same knob movements. */
std::vector<double> timeOnePass (int blockSize)
{
    TarvioAudioProcessor processor;
    processor.setRateAndBufferSizeDetails (sampleRate, blockSize);
    processor.prepareToPlay (sampleRate, blockSize);

    const long numBlocks = (long) (minutes * 60 * sampleRate) / blockSize;
    juce::AudioBuffer<float> buffer (2, blockSize);
    juce::MidiBuffer midi;
    juce::Random random (11);

    const char* const ids[] { ParamIDs::roomSize, ParamIDs::damping, ParamIDs::width, ParamIDs::mix, ParamIDs::predelay };
    const float ranges[] { 1.0f, 1.0f, 1.0f, 100.0f, 250.0f };
    std::atomic<float>* values[5];

    for (int i = 0; i < 5; ++i)
        values[i] = processor.apvts.getRawParameterValue (ids[i]);

    std::vector<double> times ((size_t) numBlocks, -1.0);

    for (long block = 0; block < numBlocks; ++block)
    {
        const auto second = (double) block * blockSize / sampleRate;
        const auto part = second / 60.0; // minutes

        // 0-4: noise, knobs moving; 4-5: noise, knobs still; a restart at 5; 5-6: noise; then silence.
        if (part < 4.0)
            for (int i = 0; i < 5; ++i)
                values[i]->store (ranges[i] * (0.5f + 0.5f * std::sin ((float) (second * (0.3 + 0.17 * i)))));

        const auto restart = block == numBlocks / 2;

        if (restart)
        {
            processor.releaseResources();
            processor.prepareToPlay (sampleRate, blockSize);
        }

        if (part < 6.0)
            for (int channel = 0; channel < 2; ++channel)
                for (int i = 0; i < blockSize; ++i)
                    buffer.setSample (channel, i, random.nextFloat() - 0.5f);
        else
            buffer.clear();

        const auto start = threadSeconds();
        processor.processBlock (buffer, midi);
        const auto time = threadSeconds() - start;

        if (block != 0 && ! restart)
            times[(size_t) block] = time;
    }

    return times;
}

Report summarise (const std::vector<double>& timesOfBlocks, int blockSize)
{
    std::vector<double> times;
    std::vector<long> blocks;
    double sumAtMultiples = 0.0, sumElsewhere = 0.0;
    long countAtMultiples = 0, countElsewhere = 0;

    for (size_t block = 0; block < timesOfBlocks.size(); ++block)
    {
        const auto time = timesOfBlocks[block];

        if (time < 0.0)
            continue;

        times.push_back (time);
        blocks.push_back ((long) block);
        const auto first = (long) block * blockSize;
        const auto holdsMultiple = (first + blockSize - 1) / 32768 != (first - 1) / 32768 || first % 32768 == 0;

        if (holdsMultiple)
        {
            sumAtMultiples += time;
            ++countAtMultiples;
        }
        else
        {
            sumElsewhere += time;
            ++countElsewhere;
        }
    }

    Report report;
    const auto worst = std::max_element (times.begin(), times.end());
    report.maximum = *worst;
    report.maximumAtSecond = (double) blocks[(size_t) (worst - times.begin())] * blockSize / sampleRate;
    auto sorted = times;
    std::sort (sorted.begin(), sorted.end());
    report.median = sorted[sorted.size() / 2];
    report.p999 = sorted[std::min (sorted.size() - 1, (size_t) ((double) sorted.size() * 0.999))];
    report.atMultiples = countAtMultiples > 0 ? sumAtMultiples / (double) countAtMultiples : 0.0;
    report.elsewhere = countElsewhere > 0 ? sumElsewhere / (double) countElsewhere : 0.0;
    return report;
}

void print (const char* what, int blockSize, const Report& r)
{
    std::printf ("%6d %-9s %9.2f %9.2f %9.2f %9.2f %9.2f %9.1f   %.3f\n", blockSize, what, 1e6 * r.median, 1e6 * r.p999, 1e6 * r.maximum,
                 r.maximum / r.median, r.p999 / r.median, r.maximumAtSecond, r.elsewhere > 0.0 ? r.atMultiples / r.elsewhere : 0.0);
}
} // namespace

int main (int argc, char** argv)
{
    juce::ScopedJuceInitialiser_GUI juce;
    std::vector<int> blockSizes;

    for (int i = 1; i < argc; ++i)
    {
        const auto size = std::atoi (argv[i]);

        if (size <= 0 || size > 8192)
        {
            std::fprintf (stderr, "tarvio_block_times: a block size from 1 to 8192, not \"%s\"\n", argv[i]);
            return 2;
        }

        blockSizes.push_back (size);
    }

    if (blockSizes.empty())
        blockSizes = { 64, 512 };

    std::printf ("%d minutes of 48 kHz stereo per block size, %d passes; times in microseconds of thread CPU time\n", minutes, passes);
    std::printf ("%6s %-9s %9s %9s %9s %9s %9s %9s   %s\n", "block", "of", "median", "p99.9", "max", "max/med", "p99.9/med", "max at s", "32768-mean/other-mean");

    for (const auto blockSize : blockSizes)
    {
        auto least = timeOnePass (blockSize);
        print ("one pass", blockSize, summarise (least, blockSize));

        for (int pass = 1; pass < passes; ++pass)
        {
            const auto times = timeOnePass (blockSize);

            for (size_t block = 0; block < least.size(); ++block)
                least[block] = std::min (least[block], times[block]);
        }

        print ("least", blockSize, summarise (least, blockSize));
    }

    return 0;
}
