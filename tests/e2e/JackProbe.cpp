// SPDX-License-Identifier: GPL-3.0-or-later
// A JACK client that plays a known signal into a running application, records what comes back and
// checks it. It wires itself to the application's ports (and takes every other connection of those
// ports away), so that the application hears only this probe and plays only to it.
//
//   tarvio_e2e_probe measure   [options]   impulses and a sine burst; checks the dry level, the
//                                          silence before the reverberation and its onset
//   tarvio_e2e_probe reconnect [options]   unplugs the application's ports one after the other while
//                                          impulses play, then plugs them back in; checks that audio
//                                          flows on what is still connected and again afterwards
//
// Options:
//   --app NAME            the application's JACK client name (Tarvio)
//   --dry-gain G          expected gain of the dry path; 0 means only silence may come back
//   --predelay-ms MS      the pre-delay of the reverberation, in milliseconds
//   --timeout-ms MS       upper bound for every wait
//
// It prints what it measured as key=value lines, and ends with "OK" (exit 0), or with
// "FAILED at step ..." naming the step that did not happen (exit 1). Usage errors exit with 2.

#include <jack/jack.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

namespace
{
constexpr int numChannels = 2;

// The two channels get different amplitudes, so that swapped or mixed channels show.
constexpr float impulseAmplitude[numChannels] = { 0.5f, 0.25f };
constexpr float burstAmplitude[numChannels] = { 0.4f, 0.2f };

// Anything quieter than this is silence: -60 dB below the louder impulse.
constexpr float quietLevel = 1.0e-3f * 0.5f;

// What an idle, muted or unplugged path may carry: practically nothing (-120 dBFS).
constexpr float silenceLevel = 1.0e-6f;

// The dry gain must be met within this much; the tails of earlier impulses add a little.
constexpr double gainTolerance = 0.005;

using Clock = std::chrono::steady_clock;

struct Options
{
    std::string mode;
    std::string app = "Tarvio";
    double dryGain = 0.7;
    double predelayMs = 20.0;
    int timeoutMs = 10000;
};

[[noreturn]] void fail (const std::string& step, const std::string& detail)
{
    std::printf ("FAILED at step \"%s\": %s\n", step.c_str(), detail.c_str());
    std::fflush (stdout);
    std::_Exit (1);
}

std::string format (const char* pattern, double a, double b = 0.0, double c = 0.0, double d = 0.0)
{
    char text[512];
    std::snprintf (text, sizeof (text), pattern, a, b, c, d);
    return text;
}

//==============================================================================
/** What the process callback shares with the main thread. The stimulus and the recording are
    sized before playing starts; the callback only reads and writes within them.
*/
struct Session
{
    jack_client_t* client = nullptr;
    jack_port_t* outputs[numChannels] {};
    jack_port_t* inputs[numChannels] {};

    std::vector<float> stimulus[numChannels];
    std::vector<float> recording[numChannels];

    std::atomic<bool> playing { false };
    std::atomic<std::int64_t> position { 0 };
    std::atomic<bool> serverGone { false };
};

int processCallback (jack_nframes_t numFrames, void* arg)
{
    auto& session = *static_cast<Session*> (arg);

    float* out[numChannels];
    const float* in[numChannels];

    for (int c = 0; c < numChannels; ++c)
    {
        out[c] = static_cast<float*> (jack_port_get_buffer (session.outputs[c], numFrames));
        in[c] = static_cast<const float*> (jack_port_get_buffer (session.inputs[c], numFrames));
    }

    // The main thread sizes the buffers before it sets the flag, and reads the recording only
    // once everything has been played.
    if (! session.playing.load (std::memory_order_acquire))
    {
        for (int c = 0; c < numChannels; ++c)
            std::fill (out[c], out[c] + numFrames, 0.0f);

        return 0;
    }

    const auto length = (std::int64_t) session.stimulus[0].size();
    auto position = session.position.load (std::memory_order_relaxed);

    // The recording is indexed like the stimulus: a sample that comes back k frames after it was
    // played sits k places later.
    for (jack_nframes_t i = 0; i < numFrames; ++i, ++position)
    {
        for (int c = 0; c < numChannels; ++c)
        {
            const auto inside = position < length;
            const auto received = in[c][i];
            out[c][i] = inside ? session.stimulus[c][(size_t) position] : 0.0f;

            if (inside)
                session.recording[c][(size_t) position] = received;
        }
    }

    session.position.store (position, std::memory_order_release);
    return 0;
}

void shutdownCallback (void* arg)
{
    static_cast<Session*> (arg)->serverGone.store (true);
}

//==============================================================================
std::string portName (jack_port_t* port)
{
    return jack_port_name (port);
}

std::string appPortName (const Options& options, bool input, int channel)
{
    return options.app + (input ? ":in_" : ":out_") + std::to_string (channel + 1);
}

bool appPortsExist (Session& session, const Options& options)
{
    for (int c = 0; c < numChannels; ++c)
        for (auto input : { true, false })
            if (jack_port_by_name (session.client, appPortName (options, input, c).c_str()) == nullptr)
                return false;

    return true;
}

/** Polls condition until it holds; fails after timeoutMs, saying what still was not right. */
void waitFor (const std::string& step, int timeoutMs, const std::function<bool()>& condition, const std::function<std::string()>& whatIsWrong = {})
{
    const auto deadline = Clock::now() + std::chrono::milliseconds (timeoutMs);

    while (! condition())
    {
        if (Clock::now() > deadline)
            fail (step, "not done within " + std::to_string (timeoutMs) + " ms" + (whatIsWrong ? ": " + whatIsWrong() : std::string()));

        std::this_thread::sleep_for (std::chrono::milliseconds (2));
    }
}

std::vector<std::string> connectionsOf (Session& session, const std::string& name)
{
    std::vector<std::string> result;

    if (auto* port = jack_port_by_name (session.client, name.c_str()))
    {
        if (auto** names = jack_port_get_all_connections (session.client, port))
        {
            for (auto** n = names; *n != nullptr; ++n)
                result.emplace_back (*n);

            jack_free (names);
        }
    }

    return result;
}

/** Takes away every connection of one of the application's ports, whoever made it. */
void unplug (Session& session, const Options& options, bool input, int channel)
{
    const auto name = appPortName (options, input, channel);

    for (const auto& other : connectionsOf (session, name))
    {
        const auto result = input ? jack_disconnect (session.client, other.c_str(), name.c_str())
                                  : jack_disconnect (session.client, name.c_str(), other.c_str());

        if (result != 0)
            fail ("unplug " + name, "jack_disconnect from " + other + " returned " + std::to_string (result));
    }
}

/** Connects one of the application's ports to the probe, and to nothing else. */
void plugIntoProbe (Session& session, const Options& options, bool input, int channel)
{
    const auto name = appPortName (options, input, channel);
    const auto ours = portName (input ? session.outputs[channel] : session.inputs[channel]);

    // Connecting before unplugging the rest keeps the number of connected ports constant, so the
    // application does not have to reconfigure itself on the way.
    const auto result = input ? jack_connect (session.client, ours.c_str(), name.c_str())
                              : jack_connect (session.client, name.c_str(), ours.c_str());

    if (result != 0 && result != EEXIST)
        fail ("connect " + name + " to the probe", "jack_connect returned " + std::to_string (result));

    for (const auto& other : connectionsOf (session, name))
    {
        if (other == ours)
            continue;

        if (input)
            jack_disconnect (session.client, other.c_str(), name.c_str());
        else
            jack_disconnect (session.client, name.c_str(), other.c_str());
    }
}

void wireEverythingToProbe (Session& session, const Options& options)
{
    for (int c = 0; c < numChannels; ++c)
    {
        plugIntoProbe (session, options, true, c);
        plugIntoProbe (session, options, false, c);
    }

    // What JACK reports is checked, so that a silent recording cannot come from an unplugged port.
    // The server makes a change of connections visible from its next cycle on: wait for it.
    std::string mismatch;

    const auto wiredToProbeOnly = [&]
    {
        mismatch.clear();

        for (int c = 0; c < numChannels; ++c)
        {
            for (auto input : { true, false })
            {
                const auto name = appPortName (options, input, c);
                const auto connections = connectionsOf (session, name);
                const auto ours = portName (input ? session.outputs[c] : session.inputs[c]);

                if (connections.size() != 1 || connections.front() != ours)
                {
                    mismatch = name + " has " + std::to_string (connections.size()) + " connection(s)";
                    return false;
                }
            }
        }

        return true;
    };

    waitFor ("wire the application's ports to the probe only", options.timeoutMs, wiredToProbeOnly, [&]
             { return mismatch; });
}

//==============================================================================
void addImpulses (Session& session, std::int64_t at)
{
    for (int c = 0; c < numChannels; ++c)
        session.stimulus[c][(size_t) at] = impulseAmplitude[c];
}

float burstSample (int channel, int index, double sampleRate)
{
    constexpr double frequency = 1000.0;
    constexpr double twoPi = 6.283185307179586;
    const auto phase = twoPi * frequency * index / sampleRate;
    return burstAmplitude[channel] * (float) std::sin (phase);
}

void allocate (Session& session, std::int64_t length)
{
    for (int c = 0; c < numChannels; ++c)
    {
        session.stimulus[c].assign ((size_t) length, 0.0f);
        session.recording[c].assign ((size_t) length, 0.0f);
    }
}

/** Plays the whole stimulus, calling atFrame with the position reached while it plays. */
void play (Session& session, const Options& options, const std::function<void (std::int64_t)>& atFrame = {})
{
    const auto length = (std::int64_t) session.stimulus[0].size();
    const auto sampleRate = (double) jack_get_sample_rate (session.client);
    const auto expectedMs = (int) (1000.0 * (double) length / sampleRate);

    session.position.store (0);
    session.playing.store (true, std::memory_order_release);

    waitFor ("play and record " + std::to_string (expectedMs) + " ms of audio",
             expectedMs + options.timeoutMs,
             [&]
             {
                 if (session.serverGone.load())
                     fail ("play and record", "the JACK server went away");

                 const auto position = session.position.load (std::memory_order_acquire);

                 if (atFrame)
                     atFrame (position);

                 return position >= length;
             });

    session.playing.store (false);
}

//==============================================================================
float maxAbs (const std::vector<float>& x, std::int64_t from, std::int64_t to)
{
    float result = 0.0f;

    for (auto i = std::max<std::int64_t> (from, 0); i < std::min<std::int64_t> (to, (std::int64_t) x.size()); ++i)
        result = std::max (result, std::abs (x[(size_t) i]));

    return result;
}

double rms (const std::vector<float>& x, std::int64_t from, std::int64_t to)
{
    double sum = 0.0;
    std::int64_t count = 0;

    for (auto i = std::max<std::int64_t> (from, 0); i < std::min<std::int64_t> (to, (std::int64_t) x.size()); ++i, ++count)
        sum += (double) x[(size_t) i] * x[(size_t) i];

    return count > 0 ? std::sqrt (sum / (double) count) : 0.0;
}

void checkFinite (const Session& session)
{
    for (int c = 0; c < numChannels; ++c)
        for (size_t i = 0; i < session.recording[c].size(); ++i)
            if (! std::isfinite (session.recording[c][i]))
                fail ("receive finite samples", "channel " + std::to_string (c + 1) + " holds a NaN or Inf at frame " + std::to_string (i));
}

/** The round trip, in frames: where the first impulse's dry part comes back on channel 1. */
std::int64_t findLatency (const Session& session, std::int64_t impulseAt, double dryGain, double sampleRate)
{
    const auto& y = session.recording[0];
    const auto threshold = 0.5f * (float) dryGain * impulseAmplitude[0];
    const auto searchEnd = std::min<std::int64_t> ((std::int64_t) y.size(), impulseAt + (std::int64_t) (0.5 * sampleRate));

    for (auto i = impulseAt; i < searchEnd; ++i)
    {
        if (std::abs (y[(size_t) i]) >= threshold)
        {
            // Nothing may come back before the signal itself.
            for (int c = 0; c < numChannels; ++c)
            {
                const auto early = maxAbs (session.recording[c], 0, i);

                if (early > silenceLevel)
                    fail ("silence before the first returned impulse",
                          format ("channel %.0f carries %.3g before frame %.0f", c + 1, early, (double) i));
            }

            return i - impulseAt;
        }
    }

    fail ("find the returned dry impulse", format ("nothing above %.3g on channel 1 within 500 ms of the impulse", threshold));
}

/** Checks the dry part of one returned impulse on one channel and gives its gain. */
double checkDryImpulse (const Session& session, const std::string& what, int channel, std::int64_t at, double dryGain)
{
    const auto gain = (double) session.recording[channel][(size_t) at] / impulseAmplitude[channel];

    if (std::abs (gain - dryGain) > gainTolerance)
        fail ("dry part of " + what + " at the expected level",
              format ("channel %.0f came back with gain %.5f, expected %.3f +- %.3f", channel + 1, gain, dryGain, gainTolerance));

    return gain;
}

std::string keyFor (const std::string& what)
{
    auto key = what;
    std::replace (key.begin(), key.end(), ' ', '_');
    return key;
}

/** Checks the silence between a returned dry impulse and its reverberation, and the reverberation
    itself; gives the onset, in frames after the dry part.
*/
std::int64_t checkReverberation (const Session& session, const std::string& what, std::int64_t dryAt, std::int64_t predelay, double sampleRate)
{
    // Nothing but the dry part until the pre-delay has passed.
    for (int c = 0; c < numChannels; ++c)
    {
        const auto early = maxAbs (session.recording[c], dryAt + 1, dryAt + predelay);
        std::printf ("peak_before_predelay_%s_ch%d=%.3g\n", keyFor (what).c_str(), c + 1, early);

        if (early >= quietLevel)
            fail ("no reverberation of " + what + " before the pre-delay",
                  format ("channel %.0f reaches %.3g within the first %.0f frames after the dry part", c + 1, early, (double) predelay));
    }

    // The reverberation has to arrive, and soon after the pre-delay: within 100 ms of it.
    const auto searchEnd = dryAt + predelay + (std::int64_t) (0.1 * sampleRate);
    std::int64_t onset = -1;

    for (auto i = dryAt + std::max<std::int64_t> (predelay, 1); i < searchEnd && onset < 0; ++i)
        for (int c = 0; c < numChannels; ++c)
            if (std::abs (session.recording[c][(size_t) i]) >= quietLevel)
                onset = i - dryAt;

    if (onset < 0)
        fail ("reverberation of " + what, "nothing above -60 dB within 100 ms after the pre-delay");

    // A reverberation, not a click: it carries on for the next 200 ms on both channels.
    for (int c = 0; c < numChannels; ++c)
    {
        const auto level = rms (session.recording[c], dryAt + onset, dryAt + onset + (std::int64_t) (0.2 * sampleRate));
        std::printf ("reverberation_rms_%s_ch%d=%.3g\n", keyFor (what).c_str(), c + 1, level);

        if (level < quietLevel)
            fail ("reverberation of " + what + " on both channels",
                  format ("channel %.0f has an RMS of %.3g over the 200 ms after the onset", c + 1, level));
    }

    return onset;
}

//==============================================================================
int runMeasure (Session& session, const Options& options)
{
    const auto sampleRate = (double) jack_get_sample_rate (session.client);
    const auto second = (std::int64_t) sampleRate;
    const auto predelay = (std::int64_t) std::lround (options.predelayMs * sampleRate / 1000.0);
    const auto burstLength = (int) std::lround (0.01 * sampleRate);

    // Two impulses a second apart, then a 10 ms sine burst: it ends before any reverberation
    // arrives, so all of it must come back scaled by the dry gain alone.
    const std::int64_t impulses[] = { second / 4, second / 4 + second };
    const auto burstAt = second / 4 + 2 * second;
    allocate (session, burstAt + second);

    for (auto at : impulses)
        addImpulses (session, at);

    for (int c = 0; c < numChannels; ++c)
        for (int i = 0; i < burstLength; ++i)
            session.stimulus[c][(size_t) (burstAt + i)] = burstSample (c, i, sampleRate);

    play (session, options);
    checkFinite (session);

    std::printf ("rate=%.0f\n", sampleRate);

    if (options.dryGain <= 0.0)
    {
        for (int c = 0; c < numChannels; ++c)
        {
            const auto peak = maxAbs (session.recording[c], 0, (std::int64_t) session.recording[c].size());
            std::printf ("peak_ch%d=%.3g\n", c + 1, peak);

            if (peak > silenceLevel)
                fail ("only silence comes back", format ("channel %.0f peaks at %.3g", c + 1, peak));
        }

        std::printf ("OK\n");
        return 0;
    }

    const auto latency = findLatency (session, impulses[0], options.dryGain, sampleRate);
    std::printf ("latency=%lld\n", (long long) latency);

    for (size_t k = 0; k < std::size (impulses); ++k)
    {
        const auto what = "impulse " + std::to_string (k + 1);
        const auto dryAt = impulses[k] + latency;

        for (int c = 0; c < numChannels; ++c)
            std::printf ("dry_gain_impulse%zu_ch%d=%.5f\n", k + 1, c + 1, checkDryImpulse (session, what, c, dryAt, options.dryGain));

        std::printf ("onset_impulse%zu=%lld\n", k + 1, (long long) checkReverberation (session, what, dryAt, predelay, sampleRate));
    }

    for (int c = 0; c < numChannels; ++c)
    {
        const auto& y = session.recording[c];
        double worst = 0.0;

        for (int i = 0; i < burstLength; ++i)
        {
            const auto expected = options.dryGain * burstSample (c, i, sampleRate);
            worst = std::max (worst, std::abs ((double) y[(size_t) (burstAt + latency + i)] - expected));
        }

        const auto ratio = rms (y, burstAt + latency, burstAt + latency + burstLength)
                           / rms (session.stimulus[c], burstAt, burstAt + burstLength);
        std::printf ("burst_gain_ch%d=%.5f\nburst_worst_error_ch%d=%.3g\n", c + 1, ratio, c + 1, worst);

        if (std::abs (ratio - options.dryGain) > gainTolerance)
            fail ("sine burst at the dry level", format ("channel %.0f came back with an RMS gain of %.5f", c + 1, ratio));

        if (worst > 2.0e-3 * burstAmplitude[c])
            fail ("sine burst unchanged but for its level", format ("channel %.0f differs by up to %.3g from the scaled input", c + 1, worst));
    }

    std::printf ("OK\n");
    return 0;
}

int runReconnect (Session& session, const Options& options)
{
    const auto sampleRate = (double) jack_get_sample_rate (session.client);
    const auto predelay = (std::int64_t) std::lround (options.predelayMs * sampleRate / 1000.0);
    const auto phaseLength = (std::int64_t) (1.2 * sampleRate);

    // Each phase begins with a change of connections; the impulses come 600 ms later, once the
    // application has caught up with it.
    struct Phase
    {
        const char* name;
        std::function<void()> change;
    };

    const std::vector<Phase> phases {
        { "all plugged", [] {} },
        { "input 2 unplugged", [&]
          { unplug (session, options, true, 1); } },
        { "channel 2 unplugged", [&]
          { unplug (session, options, false, 1); } },
        { "everything unplugged", [&]
          {
              unplug (session, options, true, 0);
              unplug (session, options, false, 0);
          } },
        { "plugged in again", [&]
          { wireEverythingToProbe (session, options); } },
    };

    const auto impulseOffset = (std::int64_t) (0.6 * sampleRate);
    allocate (session, phaseLength * (std::int64_t) phases.size());

    for (size_t p = 0; p < phases.size(); ++p)
        addImpulses (session, (std::int64_t) p * phaseLength + impulseOffset);

    size_t nextPhase = 1;

    play (session, options, [&] (std::int64_t position)
          {
              while (nextPhase < phases.size() && position >= (std::int64_t) nextPhase * phaseLength)
              {
                  std::printf ("phase %zu: %s at frame %lld\n", nextPhase + 1, phases[nextPhase].name, (long long) position);
                  phases[nextPhase++].change();
              } });

    checkFinite (session);

    const auto impulseAt = [&] (size_t p)
    { return (std::int64_t) p * phaseLength + impulseOffset; };
    const auto phaseName = [&] (size_t p)
    { return std::string ("impulse with ") + phases[p].name; };
    const auto latency = findLatency (session, impulseAt (0), options.dryGain, sampleRate);
    std::printf ("latency=%lld\n", (long long) latency);

    // All plugged: both channels, and the reverberation after them.
    for (int c = 0; c < numChannels; ++c)
        checkDryImpulse (session, phaseName (0), c, impulseAt (0) + latency, options.dryGain);

    checkReverberation (session, phaseName (0), impulseAt (0) + latency, predelay, sampleRate);

    // Input 2 unplugged: the application runs with one input and two outputs, and the one input is
    // a centred source: channel 2 carries input 1's dry part as channel 1 does.
    checkDryImpulse (session, phaseName (1), 0, impulseAt (1) + latency, options.dryGain);
    const auto centred = session.recording[1][(size_t) (impulseAt (1) + latency)] / impulseAmplitude[0];

    if (std::abs (centred - options.dryGain) > gainTolerance)
        fail ("input 1's dry part on channel 2 with input 2 unplugged",
              format ("channel 2 carries input 1's impulse with gain %.5f, expected %.3f +- %.3f", centred, options.dryGain, gainTolerance));

    // Channel 2 unplugged: one input, one output.
    checkDryImpulse (session, phaseName (2), 0, impulseAt (2) + latency, options.dryGain);

    // Everything unplugged: nothing comes back once the change has been made.
    for (int c = 0; c < numChannels; ++c)
    {
        const auto level = maxAbs (session.recording[c], 3 * phaseLength + (std::int64_t) (0.1 * sampleRate), 4 * phaseLength);

        if (level > silenceLevel)
            fail ("silence with everything unplugged", format ("channel %.0f peaks at %.3g", c + 1, level));
    }

    // Plugged in again: both channels at the same latency and level, reverberation included.
    for (int c = 0; c < numChannels; ++c)
        checkDryImpulse (session, phaseName (4), c, impulseAt (4) + latency, options.dryGain);

    checkReverberation (session, phaseName (4), impulseAt (4) + latency, predelay, sampleRate);

    std::printf ("OK\n");
    return 0;
}

//==============================================================================
[[noreturn]] void usage (const char* message)
{
    std::fprintf (stderr, "tarvio_e2e_probe: %s\nusage: tarvio_e2e_probe measure|reconnect [--app NAME] [--dry-gain G] [--predelay-ms MS] [--timeout-ms MS]\n", message);
    std::exit (2);
}

Options parseOptions (int argc, char** argv)
{
    if (argc < 2)
        usage ("no mode given");

    Options options;
    options.mode = argv[1];

    if (options.mode != "measure" && options.mode != "reconnect")
        usage ("unknown mode");

    for (int i = 2; i < argc; i += 2)
    {
        if (i + 1 >= argc)
            usage ("an option lacks its value");

        const std::string key = argv[i];
        const char* value = argv[i + 1];

        if (key == "--app")
            options.app = value;
        else if (key == "--dry-gain")
            options.dryGain = std::atof (value);
        else if (key == "--predelay-ms")
            options.predelayMs = std::atof (value);
        else if (key == "--timeout-ms")
            options.timeoutMs = std::atoi (value);
        else
            usage ("unknown option");
    }

    return options;
}
} // namespace

int main (int argc, char** argv)
{
    std::setvbuf (stdout, nullptr, _IOLBF, 0);
    const auto options = parseOptions (argc, argv);

    Session session;
    jack_status_t status {};
    // JACK keeps a client's socket under its client name alone, whatever the server: the process
    // id keeps two probes for two servers apart.
    const auto probeName = "tarvio-probe-" + std::to_string ((long) getpid());
    session.client = jack_client_open (probeName.c_str(), JackNoStartServer, &status);

    if (session.client == nullptr)
        fail ("open a JACK client", "jack_client_open failed with status " + std::to_string ((int) status) + " (is the server running?)");

    for (int c = 0; c < numChannels; ++c)
    {
        const auto n = std::to_string (c + 1);
        session.outputs[c] = jack_port_register (session.client, ("out_" + n).c_str(), JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput, 0);
        session.inputs[c] = jack_port_register (session.client, ("in_" + n).c_str(), JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);

        if (session.outputs[c] == nullptr || session.inputs[c] == nullptr)
            fail ("register the probe's ports", "jack_port_register failed");
    }

    jack_set_process_callback (session.client, processCallback, &session);
    jack_on_shutdown (session.client, shutdownCallback, &session);

    if (jack_activate (session.client) != 0)
        fail ("activate the probe", "jack_activate failed");

    waitFor ("find the ports of the JACK client \"" + options.app + "\" (in_1, in_2, out_1, out_2)",
             options.timeoutMs,
             [&]
             { return appPortsExist (session, options); });

    wireEverythingToProbe (session, options);

    // The application hears of its connections on its message thread; give it a moment.
    std::this_thread::sleep_for (std::chrono::milliseconds (300));

    const auto result = options.mode == "measure" ? runMeasure (session, options)
                                                  : runReconnect (session, options);

    jack_deactivate (session.client);
    jack_client_close (session.client);
    return result;
}
