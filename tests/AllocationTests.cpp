// SPDX-License-Identifier: GPL-3.0-or-later
// Counts heap allocations and mutex locks made by the thread that runs processBlock. The program
// replaces malloc and its relatives (JUCE's buffers allocate with malloc) and the global
// operator new and delete, so it is a test program of its own.

#include <gtest/gtest.h>

#include "TestSignals.h"
#include "dsp/FastReverb.h"
#include "plugin/PluginProcessor.h"
#include "state/Parameters.h"

#include <atomic>
#include <dlfcn.h>
#include <new>
#include <pthread.h>
#include <thread>

// Puts counting hooks under every heap call and mutex lock the program makes, then drives the
// processor and its reverb engine to show that audio blocks do neither. The replaced C and C++
// allocation functions and pthread_mutex_lock report to two shared counters, which move only for a
// thread whose watching flag is set. A test does its setup first, creates a Watch to zero the
// counters and set the flag, runs blocks and reads the counters. The counters are shared by the
// whole program, so only one Watch may be live at a time.
extern "C"
{
    // The C library's own entry points behind the public names. The hooks must forward to these,
    // since calling malloc from inside the replaced malloc would recurse without end.
    void* __libc_malloc (size_t);
    void* __libc_calloc (size_t, size_t);
    void* __libc_realloc (void*, size_t);
    void* __libc_memalign (size_t, size_t);
    void __libc_free (void*);
}

namespace
{
// One flag per thread, so work on other threads goes uncounted. The constant initial value means
// the hooks can read it before any static initialiser has run.
thread_local bool watching = false;
using MutexLock = int (*) (pthread_mutex_t*);

// Looked up on first use: other static initialisers may lock before this file's have run.
MutexLock realMutexLock()
{
    // Initialised with a constant, so using it takes no initialisation guard, which could itself
    // lock. Threads that race here look up the same address and store the same value, so the race
    // is harmless.
    static std::atomic<MutexLock> real { nullptr };

    if (auto* known = real.load())
        return known;

    // RTLD_NEXT skips this program's own pthread_mutex_lock and finds the next definition in load
    // order. A plain call by name would come back to the hook.
    const auto found = reinterpret_cast<MutexLock> (dlsym (RTLD_NEXT, "pthread_mutex_lock"));
    real = found;
    return found;
}
std::atomic<int> allocations { 0 };
std::atomic<int> locks { 0 };

void noteAllocation()
{
    // Runs inside malloc, so nothing here may allocate; incrementing an atomic does not.
    if (watching)
        ++allocations;
}

/** Counts what the current thread allocates and locks while it lives. */
struct Watch
{
    Watch()
    {
        // Cleared before the flag goes up, so the count starts at 0 whatever an earlier Watch left
        // behind.
        allocations = 0;
        locks = 0;
        watching = true;
    }

    ~Watch()
    {
        // Only the flag is lowered. The totals stay readable until the next Watch clears them.
        watching = false;
    }
};
} // namespace

extern "C"
{
    void* malloc (size_t size)
    {
        noteAllocation();
        return __libc_malloc (size);
    }

    void* calloc (size_t count, size_t size)
    {
        noteAllocation();
        return __libc_calloc (count, size);
    }

    // Counted even when the block shrinks or stays in place, because the caller cannot rely on
    // either.
    void* realloc (void* pointer, size_t size)
    {
        noteAllocation();
        return __libc_realloc (pointer, size);
    }

    void* memalign (size_t alignment, size_t size)
    {
        noteAllocation();
        return __libc_memalign (alignment, size);
    }

    void* aligned_alloc (size_t alignment, size_t size)
    {
        noteAllocation();
        return __libc_memalign (alignment, size);
    }

    // Reports failure through its return value, as POSIX asks, where the other functions return
    // null.
    int posix_memalign (void** result, size_t alignment, size_t size)
    {
        noteAllocation();
        *result = __libc_memalign (alignment, size);
        return *result != nullptr ? 0 : ENOMEM;
    }

    // Releases are not counted. The function is replaced so that memory goes back to the same
    // allocator the hooks above took it from.
    void free (void* pointer)
    {
        __libc_free (pointer);
    }

    // Counts the call before taking the lock, so an uncontended lock counts as much as one that
    // has to wait.
    int pthread_mutex_lock (pthread_mutex_t* mutex)
    {
        if (watching)
            ++locks;

        return realMutexLock() (mutex);
    }
}

// Leaves the counting to the malloc hook; counting here too would make each new count twice. A
// size of 0 becomes 1 because new must return a non-null pointer, while malloc (0) may return
// null.
void* operator new (size_t size)
{
    if (auto* p = malloc (size == 0 ? 1 : size))
        return p;

    throw std::bad_alloc();
}

void* operator new[] (size_t size)
{
    return operator new (size);
}

// Over-aligned types come through here and are counted once, by the memalign hook.
void* operator new (size_t size, std::align_val_t alignment)
{
    if (auto* p = memalign ((size_t) alignment, size == 0 ? 1 : size))
        return p;

    throw std::bad_alloc();
}

void* operator new[] (size_t size, std::align_val_t alignment)
{
    return operator new (size, alignment);
}

// This and the forms below all end in free, which takes memory from both malloc and memalign. The
// sized and aligned forms need neither argument, since the allocator keeps track of its blocks
// itself.
void operator delete (void* p) noexcept
{
    free (p);
}
void operator delete[] (void* p) noexcept
{
    free (p);
}
void operator delete (void* p, size_t) noexcept
{
    free (p);
}
void operator delete[] (void* p, size_t) noexcept
{
    free (p);
}
void operator delete (void* p, std::align_val_t) noexcept
{
    free (p);
}
void operator delete[] (void* p, std::align_val_t) noexcept
{
    free (p);
}
void operator delete (void* p, size_t, std::align_val_t) noexcept
{
    free (p);
}
void operator delete[] (void* p, size_t, std::align_val_t) noexcept
{
    free (p);
}

using namespace testing_helpers;

// Guards the other tests: if the hooks were not reached, their expected zeros would hold for any
// code. The new and the buffer give at least two allocations, the std::mutex and the
// CriticalSection at least two locks. The bounds are lower limits because a library may do more
// inside.
TEST (Allocation, TheHooksSeeWhatTheyShould)
{
    Watch watch;
    std::unique_ptr<int> p (new int (3));
    juce::AudioBuffer<float> buffer (2, 64);
    std::mutex mutex;
    mutex.lock();
    mutex.unlock();
    juce::CriticalSection section;
    section.enter();
    section.exit();
    EXPECT_GE (allocations.load(), 2);
    EXPECT_GE (locks.load(), 2);
}

TEST (Allocation, BlocksBeforePrepareAllocateNothing)
{
    // A host that sends blocks before prepareToPlay, of any length: the working buffers made with
    // the processor serve them, in pieces.
    TarvioAudioProcessor processor;
    // Announces the rate and size only; prepareToPlay is deliberately never called in this test.
    processor.setRateAndBufferSizeDetails (44100.0, 512);
    juce::MidiBuffer midi;

    for (int size : { 512, 4096, 1, 700 })
    {
        // The noise is made before the Watch, as its buffer comes from the heap.
        auto block = makeNoise (2, size, size);

        Watch watch;
        processor.processBlock (block, midi);
        processor.processBlockBypassed (block, midi);
        EXPECT_EQ (allocations.load(), 0) << size;
        EXPECT_EQ (locks.load(), 0) << size;
    }
}

TEST (Allocation, ProcessBlockAllocatesAndLocksNothingAfterPrepare)
{
    struct Case
    {
        double rate;
        int announcedBlockSize;
        // No entry may exceed announcedBlockSize: the blocks are views into inputs of that length.
        std::vector<int> blockSizes;
    };

    const Case cases[] {
        { 44100.0, 512, { 512, 1, 64, 441, 511, 512 } },
        { 48000.0, 64, { 64, 1, 17, 63 } },
        { 96000.0, 2048, { 2048, 1024, 1, 2048 } },
        { 44100.0, 1, { 1 } },
    };

    juce::MidiBuffer midi;

    for (const auto& c : cases)
    {
        TarvioAudioProcessor processor;
        processor.setRateAndBufferSizeDetails (c.rate, c.announcedBlockSize);
        processor.prepareToPlay (c.rate, c.announcedBlockSize);

        // Mono first, so that the ring grows to two channels later; more channels than the
        // chain processes; the delay changing, going to 0 and coming back.
        const int channelSequence[] { 1, 2, 3, 1, 2 };
        const float predelays[] { 20.0f, 250.0f, 0.0f, 5.0f, 20.0f };
        // Built for all rounds up front, outside the Watch, because both the vector and its
        // buffers allocate.
        std::vector<juce::AudioBuffer<float>> inputs;

        for (int channels : channelSequence)
            inputs.push_back (makeNoise (channels, c.announcedBlockSize, channels));

        for (int round = 0; round < 5; ++round)
        {
            // Set through the helper before watching starts, so whatever a parameter change sets
            // off is not charged to the blocks.
            setParameter (processor, ParamIDs::predelay, predelays[round]);
            setParameter (processor, ParamIDs::mix, 20.0f * (float) round);
            auto& input = inputs[(size_t) round];

            Watch watch;
            // Picks the bypassed blocks: in rounds 1 and 3 the odd steps. With the six sizes of
            // the first case those are the blocks of 1, 441 and 512 samples.
            int step = 0;

            for (int blockSize : c.blockSizes)
            {
                // Refers to the input's samples instead of copying them, so making it inside the
                // Watch takes no heap memory. Each block starts at sample 0 and therefore
                // processes what the block before it left there.
                juce::AudioBuffer<float> block (input.getArrayOfWritePointers(), input.getNumChannels(), 0, blockSize);

                // Bypass comes and goes in some rounds, fading and fully on.
                if (round % 2 == 1 && step % 2 == 1)
                    processor.processBlockBypassed (block, midi);
                else
                    processor.processBlock (block, midi);

                // Automation between blocks, as a host writes it: fades start, and new values
                // arrive while they run.
                ++step;
                // Stores straight into the atomic, so no parameter listeners run on the watched
                // thread. The remainders keep mix within 0 to 100 and predelay within 0 to 250:
                // step 1 gives 37 and 53, step 3 gives 10 and 159.
                processor.apvts.getRawParameterValue (ParamIDs::mix)->store ((float) (step * 37 % 101));
                processor.apvts.getRawParameterValue (ParamIDs::predelay)->store ((float) (step * 53 % 251));
            }

            // Ends the round with a silent block of the full announced length, still under the
            // Watch.
            input.clear();
            processor.processBlock (input, midi);

            EXPECT_EQ (allocations.load(), 0) << c.rate << " Hz, announced " << c.announcedBlockSize << ", round " << round;
            EXPECT_EQ (locks.load(), 0) << c.rate << " Hz, announced " << c.announcedBlockSize << ", round " << round;
        }
    }
}

TEST (Allocation, TheReverbEngineAllocatesAndLocksNothingOnAnyPathAfterPrepare)
{
    for (auto path : { FastReverb::Path::scalar, FastReverb::Path::vector4, FastReverb::Path::vector8 })
    {
        FastReverb reverb;

        // A path the engine does not accept is skipped, so the test checks those this machine can
        // run.
        if (! reverb.setPath (path))
            continue;

        reverb.prepare (juce::dsp::ProcessSpec { 96000.0, 4096, 2 });
        auto stereo = makeNoise (2, 4096, 4);
        auto mono = makeNoise (1, 4096, 5);
        FastReverb::Parameters parameters;

        // Starts after prepare, so setParameters, process and reset must all do without the heap
        // and locks.
        Watch watch;

        for (int blockSize : { 1, 4096, 37, 512, 3000 })
        {
            // The block size doubles as a source of varied settings: 4096 gives a room size of 1,
            // 512 gives 0.125, and only the block of 37 samples runs frozen.
            parameters.roomSize = (float) blockSize / 4096.0f;
            parameters.freezeMode = blockSize == 37 ? 1.0f : 0.0f;
            reverb.setParameters (parameters);

            juce::dsp::AudioBlock<float> stereoBlock (stereo.getArrayOfWritePointers(), 2, (size_t) blockSize);
            reverb.process (juce::dsp::ProcessContextReplacing<float> (stereoBlock));
            // The same engine, prepared for two channels, must also take a single one.
            juce::dsp::AudioBlock<float> monoBlock (mono.getArrayOfWritePointers(), 1, (size_t) blockSize);
            reverb.process (juce::dsp::ProcessContextReplacing<float> (monoBlock));
            reverb.reset();
        }

        EXPECT_EQ (allocations.load(), 0) << FastReverb::pathName (path);
        EXPECT_EQ (locks.load(), 0) << FastReverb::pathName (path);
    }
}

TEST (Allocation, RestartAtAHigherRateStillAllocatesNothingInTheBlocks)
{
    TarvioAudioProcessor processor;
    juce::MidiBuffer midi;
    auto block = makeNoise (2, 256, 1);

    // One processor goes through all the rates, up, down and up again, so each prepare starts from
    // the state the previous rate left.
    for (auto rate : { 44100.0, 192000.0, 48000.0, 96000.0 })
    {
        processor.setRateAndBufferSizeDetails (rate, 256);
        processor.prepareToPlay (rate, 256);

        // Placed after prepareToPlay, which is allowed to allocate, and renewed for each rate.
        Watch watch;

        for (int i = 0; i < 50; ++i)
            processor.processBlock (block, midi);

        EXPECT_EQ (allocations.load(), 0) << rate;
    }
}

TEST (Allocation, BlocksLargerThanAnnouncedAllocateNothing)
{
    TarvioAudioProcessor processor;
    processor.setRateAndBufferSizeDetails (44100.0, 64);
    processor.prepareToPlay (44100.0, 64);
    juce::MidiBuffer midi;

    // Against the announced 64 samples, 4096 is exactly 64 times as long, 65 is one sample over,
    // and 10000 leaves a remainder of 16.
    for (int size : { 4096, 65, 10000 })
    {
        auto block = makeNoise (2, size, 3);

        Watch watch;
        processor.processBlock (block, midi);
        EXPECT_EQ (allocations.load(), 0) << size;
        EXPECT_EQ (locks.load(), 0) << size;
        EXPECT_TRUE (allFiniteAndNormal (block));
    }
}

// The audio thread is watched while other threads do what hosts and users do at the same time:
// automation from a host thread, and the editor open with its knobs turning on the message thread.
TEST (Allocation, NothingOnTheAudioThreadWhileOtherThreadsMoveParametersAndTheEditorShows)
{
    TarvioAudioProcessor processor;
    processor.setRateAndBufferSizeDetails (48000.0, 256);
    processor.prepareToPlay (48000.0, 256);

    auto editor = showEditor (processor);
    // Returns before any thread exists; leaving the test with a joinable std::thread would
    // terminate the program.
    ASSERT_NE (editor, nullptr) << "no X display";

    std::atomic<bool> running { true };
    // Starts at -1, so the final comparison with 0 also fails if the audio thread never stored its
    // result.
    std::atomic<int> audioAllocations { -1 };
    std::atomic<int> audioLocks { -1 };
    std::atomic<int> blocks { 0 };

    std::thread audio ([&]
                       {
                           auto noise = makeNoise (2, 256, 8);
                           juce::AudioBuffer<float> block (2, 256);
                           juce::MidiBuffer midi;

                           // Created on the audio thread, since the flag belongs to the thread
                           // that sets it. The editor and the automation may allocate freely
                           // meanwhile.
                           Watch watch;

                           while (running)
                           {
                               // Processing overwrites the block, so fresh noise is copied in each
                               // time. Passing true keeps the memory the block already has.
                               block.makeCopyOf (noise, true);
                               processor.processBlock (block, midi);
                               ++blocks;
                           }

                           // Copied on the audio thread while its Watch is still alive; the test
                           // reads the copies after the join.
                           audioAllocations = allocations.load();
                           audioLocks = locks.load(); });

    std::thread automation ([&]
                            {
                                juce::Random random (9);
                                const char* ids[] { ParamIDs::roomSize, ParamIDs::damping, ParamIDs::width, ParamIDs::mix, ParamIDs::predelay };

                                while (running)
                                {
                                    // Maps a random value from 0 to 1 into the parameter's own
                                    // range, as setParameter is given plain values.
                                    for (const auto* id : ids)
                                        setParameter (processor, id, processor.apvts.getParameterRange (id).convertFrom0to1 (random.nextFloat()));

                                    std::this_thread::sleep_for (std::chrono::microseconds (200));
                                } });

    juce::Random random (10);

    for (int round = 0; round < 100; ++round)
    {
        // The sliders sit two levels below the editor; other components fail the cast and are
        // passed over.
        for (auto* child : editor->getChildren())
            for (auto* grandChild : child->getChildren())
                if (auto* slider = dynamic_cast<juce::Slider*> (grandChild))
                    slider->setValue (slider->getMinimum() + random.nextDouble() * (slider->getMaximum() - slider->getMinimum()), juce::sendNotificationSync);

        // Lets the message loop deliver what the slider changes and the automation have queued
        // before the next round.
        runMessageLoopFor (2);
    }

    // Both loops end on this flag. The threads hold references to locals of this test, so they are
    // joined before the editor and the processor go.
    running = false;
    audio.join();
    automation.join();
    editor.reset();

    // Without a processed block the zero counts below would say nothing.
    EXPECT_GT (blocks.load(), 0);
    EXPECT_EQ (audioAllocations.load(), 0);
    EXPECT_EQ (audioLocks.load(), 0);
}

TEST (Allocation, PrepareTwiceInARowThenBlocksAllocateNothing)
{
    TarvioAudioProcessor processor;
    juce::MidiBuffer midi;
    auto block = makeNoise (2, 512, 11);

    processor.setRateAndBufferSizeDetails (44100.0, 512);
    processor.prepareToPlay (44100.0, 512);
    // The second call meets a processor that is already prepared, with no release in between.
    processor.prepareToPlay (44100.0, 512);

    Watch watch;

    for (int i = 0; i < 20; ++i)
        processor.processBlock (block, midi);

    EXPECT_EQ (allocations.load(), 0);
}
