// SPDX-License-Identifier: GPL-3.0-or-later
/* Times an LV2 plug-in in a small lilv host: SECONDS of stereo noise (or as many audio inputs as
   the plug-in has) at RATE in blocks of BLOCK frames, control inputs at their defaults. Prints
   the CPU time spent in the plug-in's run() in seconds. Unlike lv2bench, it offers the options and
   bounded-block-length features that plug-ins such as JUCE's require, and a worker for those
   that ask for one: the work a block schedules is done after it, outside the timed run (in a host
   it runs on another thread), and its responses are delivered before the next block, timed.
   Usage: tarvio_lv2_time PLUGIN_URI [SECONDS [RATE [BLOCK]]]   (plug-ins are found by LV2_PATH) */

#include <lilv/lilv.h>
#include <lv2/atom/atom.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/options/options.h>
#include <lv2/parameters/parameters.h>
#include <lv2/urid/urid.h>
#include <lv2/worker/worker.h>

#include "lv2_uri_table.h"

#include <stdio.h>
#include <string.h>
#include <time.h>

// Loads one plug-in, gives each port a buffer that stays connected for the whole run, then calls
// it block by block and adds up the CPU time. Two message queues carry the worker's traffic: run()
// fills requests, the work done after the timed part turns them into responses, and the next block
// hands these back before its run(). The host's URI table, options and features are locals of
// main, so they outlive the instance that holds pointers to them.
#define ATOM_CAPACITY 8192

/* Requests and responses waiting for the other side: a few small messages per block at most. */
#define WORK_SLOTS 16
#define WORK_BYTES 1024

// Filled from slot 0 upwards and read in the same order; it does not wrap round, so main sets
// count back to 0 after draining it.
typedef struct
{
    uint32_t count;
    uint32_t sizes[WORK_SLOTS];
    char data[WORK_SLOTS][WORK_BYTES];
} WorkQueue;

/* Both the plug-in's schedule_work and the worker's respond: each handle is a WorkQueue. */
static LV2_Worker_Status enqueue (void* handle, uint32_t size, const void* data)
{
    WorkQueue* queue = (WorkQueue*) handle;

    // A full queue or an oversized message is refused whole, leaving the queue as it was; a
    // message of exactly 1024 bytes still fits.
    if (queue->count == WORK_SLOTS || size > WORK_BYTES)
        return LV2_WORKER_ERR_NO_SPACE;

    queue->sizes[queue->count] = size;
    // The bytes are copied, so the sender may reuse its memory on return. The count rises only
    // here, after the size went into the same slot.
    memcpy (queue->data[queue->count++], data, size);
    return LV2_WORKER_SUCCESS;
}

// The clock counts the calling thread alone: time the plug-in spends on threads of its own is not
// included.
static double cpuSeconds (void)
{
    struct timespec now;
    clock_gettime (CLOCK_THREAD_CPUTIME_ID, &now);
    return (double) now.tv_sec + (double) now.tv_nsec * 1e-9;
}

int main (int argc, char** argv)
{
    if (argc < 2)
    {
        fprintf (stderr, "usage: tarvio_lv2_time PLUGIN_URI [SECONDS [RATE [BLOCK]]]\n");
        return 2;
    }

    const double seconds = argc > 2 ? atof (argv[2]) : 60.0;
    const double rate = argc > 3 ? atof (argv[3]) : 48000.0;
    const int32_t block = argc > 4 ? atoi (argv[4]) : 256;

    // The comparisons are negated so that NaN, which atof can return, is refused too; text that is
    // no number becomes 0 and fails as well.
    if (! (seconds > 0.0) || ! (rate >= 1000.0) || block < 1 || block > 65536)
    {
        fprintf (stderr, "tarvio_lv2_time: SECONDS > 0, RATE >= 1000, BLOCK 1..65536\n");
        return 2;
    }

    LilvWorld* world = lilv_world_new();
    lilv_world_load_all (world);
    LilvNode* uri = lilv_new_uri (world, argv[1]);
    // The plug-in belongs to the world and is not freed by itself; the URI node is needed for the
    // lookup only.
    const LilvPlugin* plugin = lilv_plugins_get_by_uri (lilv_world_get_all_plugins (world), uri);
    lilv_node_free (uri);

    if (plugin == NULL)
    {
        fprintf (stderr, "tarvio_lv2_time: no plug-in <%s> on LV2_PATH\n", argv[1]);
        return 1;
    }

    UriTable table = { { NULL }, 0 };
    LV2_URID_Map map = { &table, mapUri };
    LV2_URID_Unmap unmap = { &table, unmapUri };
    // Mapped through the same table that the plug-in gets, so that both sides use the same numbers
    // for the same URIs.
    const LV2_URID atomInt = mapUri (&table, LV2_ATOM__Int);
    const LV2_URID atomFloat = mapUri (&table, LV2_ATOM__Float);
    const LV2_URID atomSequence = mapUri (&table, LV2_ATOM__Sequence);
    const LV2_URID atomChunk = mapUri (&table, LV2_ATOM__Chunk);
    const float sampleRate = (float) rate;
    // Minimum, maximum and nominal length all point to the one block variable, since every run()
    // gets exactly that many frames. The zeroed entry ends the list.
    const LV2_Options_Option options[] = {
        { LV2_OPTIONS_INSTANCE, 0, mapUri (&table, LV2_BUF_SIZE__minBlockLength), sizeof (int32_t), atomInt, &block },
        { LV2_OPTIONS_INSTANCE, 0, mapUri (&table, LV2_BUF_SIZE__maxBlockLength), sizeof (int32_t), atomInt, &block },
        { LV2_OPTIONS_INSTANCE, 0, mapUri (&table, LV2_BUF_SIZE__nominalBlockLength), sizeof (int32_t), atomInt, &block },
        { LV2_OPTIONS_INSTANCE, 0, mapUri (&table, LV2_PARAMETERS__sampleRate), sizeof (float), atomFloat, &sampleRate },
        { LV2_OPTIONS_INSTANCE, 0, 0, 0, 0, NULL }
    };
    const LV2_Feature mapFeature = { LV2_URID__map, &map };
    const LV2_Feature unmapFeature = { LV2_URID__unmap, &unmap };
    const LV2_Feature optionsFeature = { LV2_OPTIONS__options, (void*) options };
    const LV2_Feature boundedFeature = { LV2_BUF_SIZE__boundedBlockLength, NULL };
    // Static storage starts them zeroed, which the first block relies on: it reads responses.count
    // before anything has set it.
    static WorkQueue requests, responses;
    LV2_Worker_Schedule schedule = { &requests, enqueue };
    const LV2_Feature workerFeature = { LV2_WORKER__schedule, &schedule };
    const LV2_Feature* features[] = { &mapFeature, &unmapFeature, &optionsFeature, &boundedFeature, &workerFeature, NULL };

    LilvInstance* instance = lilv_plugin_instantiate (plugin, rate, features);

    if (instance == NULL)
    {
        fprintf (stderr, "tarvio_lv2_time: <%s> did not instantiate\n", argv[1]);
        return 1;
    }

    LilvNode* audioClass = lilv_new_uri (world, LV2_CORE__AudioPort);
    LilvNode* cvClass = lilv_new_uri (world, LV2_CORE__CVPort);
    LilvNode* controlClass = lilv_new_uri (world, LV2_CORE__ControlPort);
    LilvNode* atomClass = lilv_new_uri (world, LV2_ATOM__AtomPort);
    LilvNode* inputClass = lilv_new_uri (world, LV2_CORE__InputPort);

    const uint32_t numPorts = lilv_plugin_get_num_ports (plugin);
    float* controls = calloc (numPorts, sizeof (float));
    // One block of samples per port, found by port index: with blocks of 256, port 3 starts at
    // float 768.
    float* audio = calloc ((size_t) numPorts * (size_t) block, sizeof (float));
    LV2_Atom_Sequence* atoms = calloc (numPorts, ATOM_CAPACITY);
    int* atomIsInput = calloc (numPorts, sizeof (int));
    uint32_t seed = 12345;

    for (uint32_t i = 0; i < numPorts; ++i)
    {
        const LilvPort* port = lilv_plugin_get_port_by_index (plugin, i);
        const int isInput = lilv_port_is_a (plugin, port, inputClass);

        if (lilv_port_is_a (plugin, port, audioClass) || lilv_port_is_a (plugin, port, cvClass))
        {
            float* buffer = audio + (size_t) i * (size_t) block;

            for (int32_t j = 0; isInput && j < block; ++j)
            {
                // Unsigned arithmetic wraps, and the fixed seed gives the same noise in each
                // execution. Inputs are filled once, outside the timing, and not refilled between
                // blocks.
                seed = seed * 1664525u + 1013904223u;
                // The upper 24 bits fit a float exactly and give values from -0.5 up to, but not
                // including, 0.5: 4194304 / 16777216 - 0.5 = -0.25.
                buffer[j] = (float) (seed >> 8) / 16777216.0f - 0.5f;
            }

            lilv_instance_connect_port (instance, i, buffer);
        }
        else if (lilv_port_is_a (plugin, port, controlClass))
        {
            LilvNode* defaultValue = NULL;
            lilv_port_get_range (plugin, port, &defaultValue, NULL, NULL);
            controls[i] = defaultValue != NULL ? lilv_node_as_float (defaultValue) : 0.0f;
            lilv_node_free (defaultValue);
            lilv_instance_connect_port (instance, i, &controls[i]);
        }
        else if (lilv_port_is_a (plugin, port, atomClass))
        {
            atomIsInput[i] = isInput;
            lilv_instance_connect_port (instance, i, (char*) atoms + (size_t) i * ATOM_CAPACITY);
        }
        else
        {
            lilv_instance_connect_port (instance, i, &controls[i]);
        }
    }

    const LV2_Worker_Interface* worker = (const LV2_Worker_Interface*) lilv_instance_get_extension_data (instance, LV2_WORKER__interface);
    lilv_instance_activate (instance);

    // Only whole blocks are run: 1 s at 44100 Hz in blocks of 256 gives 172, and the last 68
    // frames are dropped.
    const long long numBlocks = (long long) (seconds * rate) / block;
    double spent = 0.0;

    for (long long b = 0; b < numBlocks; ++b)
    {
        // Empty input sequences; output sequences offered at their full capacity.
        for (uint32_t i = 0; i < numPorts; ++i)
        {
            LV2_Atom_Sequence* sequence = (LV2_Atom_Sequence*) ((char*) atoms + (size_t) i * ATOM_CAPACITY);
            sequence->atom.type = atomIsInput[i] ? atomSequence : atomChunk;
            // An atom's size leaves out its own 8-byte header, so an output offers 8192 - 8 = 8184
            // bytes. It is set anew for each block because the plug-in overwrites it with the size
            // of what it wrote.
            sequence->atom.size = atomIsInput[i] ? sizeof (LV2_Atom_Sequence_Body) : ATOM_CAPACITY - sizeof (LV2_Atom);
            sequence->body.unit = 0;
            sequence->body.pad = 0;
        }

        const double start = cpuSeconds();

        if (worker != NULL && worker->work_response != NULL)
            for (uint32_t i = 0; i < responses.count; ++i)
                worker->work_response (lilv_instance_get_handle (instance), responses.sizes[i], responses.data[i]);

        // Cleared after delivery and before the work below refills it; otherwise old responses
        // would be delivered again.
        responses.count = 0;
        lilv_instance_run (instance, (uint32_t) block);

        if (worker != NULL && worker->end_run != NULL)
            worker->end_run (lilv_instance_get_handle (instance));

        spent += cpuSeconds() - start;

        for (uint32_t i = 0; worker != NULL && i < requests.count; ++i)
            worker->work (lilv_instance_get_handle (instance), enqueue, &responses, requests.sizes[i], requests.data[i]);

        requests.count = 0;
    }

    // The instance goes first, while the buffers, features and URI strings it was given still
    // exist; the world goes last, after the nodes made from it.
    lilv_instance_deactivate (instance);
    lilv_instance_free (instance);
    printf ("%.6f %s\n", spent, argv[1]);

    lilv_node_free (audioClass);
    lilv_node_free (cvClass);
    lilv_node_free (controlClass);
    lilv_node_free (atomClass);
    lilv_node_free (inputClass);
    free (controls);
    free (audio);
    free (atoms);
    free (atomIsInput);

    for (uint32_t i = 0; i < table.count; ++i)
        free (table.uris[i]);

    lilv_world_free (world);
    return 0;
}
