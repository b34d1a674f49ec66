// SPDX-License-Identifier: GPL-3.0-or-later
/* An LV2 host of our own, on lilv, independent of JUCE's loader. It loads Tarvio's bundle, reads
   the description, instantiates the plug-in at one sample rate and drives it through its ports the
   way a host does. The parameters are not control ports but properties: the host finds them among
   the plug-in's patch:writable properties and sets them with patch:Set messages on the control
   input; the plug-in reports its own changes with patch:Set messages on the control output.

   Usage: tarvio_lilv_host_check BUNDLE_DIR SAMPLE_RATE [PRESET_BUNDLE_DIR PRESET_TABLE]
   With a preset bundle, every factory preset in the table (a line per preset: name, room size,
   damping, width and pre-delay, tab-separated) is also loaded through lilv's preset API.
*/

#include <lilv/lilv.h>
#include <lv2/atom/atom.h>
#include <lv2/atom/forge.h>
#include <lv2/atom/util.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/core/lv2.h>
#include <lv2/options/options.h>
#include <lv2/parameters/parameters.h>
#include <lv2/patch/patch.h>
#include <lv2/presets/presets.h>
#include <lv2/state/state.h>
#include <lv2/urid/urid.h>

#include <math.h>
#include <stdbool.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

// Stem of other URIs as well as the plug-in's own: loadWorld appends a colon and an id for each
// parameter property, and checkRefusedStateIsAnError appends ":StateString" for the state's key.
#define PLUGIN_URI "urn:mavri:tarvio"
// Size of each channel buffer in Host and also the maxBlockLength announced to the plug-in, so the
// two stay in step. runBlock does not test its length, so callers must pass at most 4096 samples.
#define MAX_BLOCK 4096
// Bytes in each control buffer, header included. It must stay a multiple of 8, because
// aligned_alloc wants a size that is a multiple of the alignment.
#define ATOM_CAPACITY 16384
// Length of every array indexed by parameter. The index is the position in parameterRows, and
// several checks write it as a literal: 3 is the mix and 4 the pre-delay.
#define NUM_PARAMETERS 5

// Totals that CHECK adds to from everywhere in the program; main prints both and derives the exit
// code from the failures.
static int passed = 0;
static int failed = 0;

// Counts a pass or a failure and carries on, so code after a failed check still has to guard its
// own pointers. The message arguments are evaluated only on failure. The do/while makes the macro
// a single statement, which lets it stand unbraced between if and else, as in
// checkNothingFromBeforeIsHeard.
#define CHECK(condition, ...)                                              \
    do                                                                     \
    {                                                                      \
        if (condition)                                                     \
        {                                                                  \
            ++passed;                                                      \
        }                                                                  \
        else                                                               \
        {                                                                  \
            ++failed;                                                      \
            fprintf (stderr, "%s:%d: check failed: ", __FILE__, __LINE__); \
            fprintf (stderr, __VA_ARGS__);                                 \
            fputc ('\n', stderr);                                          \
        }                                                                  \
    } while (0)

/* The five parameters, as the plug-in describes them. */
typedef struct
{
    // Last part of the property's URI, and the name used in failure messages.
    const char* id;
    const char* label;
    float minimum;
    float maximum;
    // Compared with the ttl, and also with what a fresh instance reports in its first block.
    float defaultValue;
} ParameterRow;

// The order is a contract: parameterNodes, parameterUrids, the reported values, the stored values
// in checkState and the preset columns all use these positions. Inserting a row means revisiting
// the literal indices 3 and 4.
static const ParameterRow parameterRows[NUM_PARAMETERS] = {
    { "roomSize", "Tamano", 0.0f, 1.0f, 0.5f },
    { "damping", "Amortiguacion", 0.0f, 1.0f, 0.4f },
    { "width", "Ancho", 0.0f, 1.0f, 0.8f },
    { "mix", "Mix", 0.0f, 100.0f, 30.0f },
    { "predelay", "Pre-delay", 0.0f, 250.0f, 20.0f },
};

/* ---- URID map: every URI gets the next number. */

#include "lv2_uri_table.h"

/* ---- The world: the LV2 specifications and the bundle under test, nothing else. */

typedef struct
{
    // Owns everything lilv hands out by const pointer, the plugin below included, so those are not
    // freed separately.
    LilvWorld* world;
    const LilvPlugin* plugin;
    // The map and unmap handles point at this member, so a World must stay at the same address
    // once loadWorld has filled it; a copy would still refer to the first one's table.
    UriTable uriTable;
    LV2_URID_Map map;
    LV2_URID_Unmap unmap;
    // Created by loadWorld and owned here. They stay NULL if loading stops before reaching them.
    LilvNode* parameterNodes[NUM_PARAMETERS];
    // The same URIs as numbers, which runBlock writes into patch:Set messages and compares with
    // the ones that come back.
    LV2_URID parameterUrids[NUM_PARAMETERS];
    struct
    {
        LV2_URID atomFloat, atomInt, atomObject, atomSequence, atomChunk, atomUrid, atomString;
        LV2_URID patchSet, patchGet, patchProperty, patchValue;
        LV2_URID maxBlockLength, minBlockLength, nominalBlockLength, sampleRate;
    } urids;
} World;

// Fills the world in dependency order: URID map, specifications, bundle, plug-in, then the nodes
// and numbers the checks use. It returns false when the plug-in is not found, but the lilv world
// exists by then, so the caller has to run freeWorld in both cases.
static bool loadWorld (World* w, const char* bundlePath)
{
    memset (w, 0, sizeof (*w));
    w->map.handle = &w->uriTable;
    w->map.map = mapUri;
    w->unmap.handle = &w->uriTable;
    w->unmap.unmap = unmapUri;

    w->world = lilv_world_new();

    /* The specifications from the system folder give the plug-in classes and their labels. */
    LilvNode* path = lilv_new_string (w->world, "/usr/lib/lv2");
    // Must come before lilv_world_load_all, which reads the search path at that moment. It
    // replaces the default path, so bundles in a user's own folders stay out of the test.
    lilv_world_set_option (w->world, LILV_OPTION_LV2_PATH, path);
    lilv_node_free (path);
    lilv_world_load_all (w->world);

    /* A folder path gets a trailing slash, which lilv wants for a bundle URI. */
    char folder[4096];
    // Looks at the last character of bundlePath, so the path must not be empty. For example,
    // "build/x.lv2" becomes "build/x.lv2/", while "build/x.lv2/" stays as it is.
    snprintf (folder, sizeof (folder), "%s%s", bundlePath, bundlePath[strlen (bundlePath) - 1] == '/' ? "" : "/");
    LilvNode* bundle = lilv_new_file_uri (w->world, NULL, folder);
    lilv_world_load_bundle (w->world, bundle);

    LilvNode* uri = lilv_new_uri (w->world, PLUGIN_URI);
    w->plugin = lilv_plugins_get_by_uri (lilv_world_get_all_plugins (w->world), uri);
    lilv_node_free (uri);

    if (w->plugin == NULL)
    {
        fprintf (stderr, "no plug-in <%s> in %s\n", PLUGIN_URI, folder);
        lilv_node_free (bundle);
        return false;
    }

    /* A copy in /usr/lib/lv2 would have been found first and would be checked instead. */
    const bool fromTheBundle = lilv_node_equals (lilv_plugin_get_bundle_uri (w->plugin), bundle);
    // The comparison needs the bundle node, so that node is freed after it. A mismatch is counted
    // as a failure, yet loading goes on and the remaining checks run on the copy that was found.
    CHECK (fromTheBundle, "<%s> comes from %s, not from %s", PLUGIN_URI, lilv_node_as_uri (lilv_plugin_get_bundle_uri (w->plugin)), folder);
    lilv_node_free (bundle);

    // Reads the data files that the plug-in's rdfs:seeAlso names into the world's model. The
    // checks query that model directly with lilv_world_get and lilv_world_find_nodes, so the
    // statements have to be there before they run.
    lilv_world_load_resource (w->world, lilv_plugin_get_uri (w->plugin));

    for (int i = 0; i < NUM_PARAMETERS; ++i)
    {
        // The id "mix" gives "urn:mavri:tarvio:mix". The node serves queries on the description,
        // the number serves messages at run time, and both come from this one string so they
        // cannot drift apart.
        char parameterUri[256];
        snprintf (parameterUri, sizeof (parameterUri), "%s:%s", PLUGIN_URI, parameterRows[i].id);
        w->parameterNodes[i] = lilv_new_uri (w->world, parameterUri);
        w->parameterUrids[i] = mapUri (&w->uriTable, parameterUri);
    }

    // Mapping everything once here lets runBlock compare message types and keys as integers. The
    // plug-in receives the same map as a feature, so both sides get the same number for the same
    // URI.
    w->urids.atomFloat = mapUri (&w->uriTable, LV2_ATOM__Float);
    w->urids.atomInt = mapUri (&w->uriTable, LV2_ATOM__Int);
    w->urids.atomObject = mapUri (&w->uriTable, LV2_ATOM__Object);
    w->urids.atomSequence = mapUri (&w->uriTable, LV2_ATOM__Sequence);
    w->urids.atomChunk = mapUri (&w->uriTable, LV2_ATOM__Chunk);
    w->urids.atomUrid = mapUri (&w->uriTable, LV2_ATOM__URID);
    w->urids.atomString = mapUri (&w->uriTable, LV2_ATOM__String);
    w->urids.patchSet = mapUri (&w->uriTable, LV2_PATCH__Set);
    w->urids.patchGet = mapUri (&w->uriTable, LV2_PATCH__Get);
    w->urids.patchProperty = mapUri (&w->uriTable, LV2_PATCH__property);
    w->urids.patchValue = mapUri (&w->uriTable, LV2_PATCH__value);
    w->urids.maxBlockLength = mapUri (&w->uriTable, LV2_BUF_SIZE__maxBlockLength);
    w->urids.minBlockLength = mapUri (&w->uriTable, LV2_BUF_SIZE__minBlockLength);
    w->urids.nominalBlockLength = mapUri (&w->uriTable, LV2_BUF_SIZE__nominalBlockLength);
    w->urids.sampleRate = mapUri (&w->uriTable, LV2_PARAMETERS__sampleRate);
    return true;
}

// Nodes go before the world they were created in, and the URI strings go last, after everything
// that could have mapped or unmapped through the table. It also works after a failed loadWorld:
// the node array was zeroed, and lilv_node_free accepts NULL.
static void freeWorld (World* w)
{
    for (int i = 0; i < NUM_PARAMETERS; ++i)
        lilv_node_free (w->parameterNodes[i]);

    lilv_world_free (w->world);

    for (uint32_t i = 0; i < w->uriTable.count; ++i)
        free (w->uriTable.uris[i]);
}

/* A literal the ttl gives for subject and predicate, or NULL; free it with lilv_node_free. */
static LilvNode* getValue (World* w, const LilvNode* subject, const char* predicateUri)
{
    LilvNode* predicate = lilv_new_uri (w->world, predicateUri);
    // The NULL leaves the graph open, so a statement from whichever loaded file counts.
    LilvNode* value = lilv_world_get (w->world, subject, predicate, NULL);
    lilv_node_free (predicate);
    return value;
}

// Compares the identity in the description with fixed expectations. Each condition tests for NULL
// before reading the node, so a missing statement becomes a failed check and the rest still run.
static void checkDescription (World* w)
{
    LilvNode* name = lilv_plugin_get_name (w->plugin);
    CHECK (name != NULL && strcmp (lilv_node_as_string (name), "Tarvio") == 0, "name");
    lilv_node_free (name);

    LilvNode* author = lilv_plugin_get_author_name (w->plugin);
    CHECK (author != NULL && strcmp (lilv_node_as_string (author), "Mavri") == 0, "author");
    lilv_node_free (author);

    /* The class hosts file it under, and the type statement behind it. */
    const LilvPluginClass* pluginClass = lilv_plugin_get_class (w->plugin);
    CHECK (pluginClass != NULL && strcmp (lilv_node_as_uri (lilv_plugin_class_get_uri (pluginClass)), LV2_CORE__ReverbPlugin) == 0,
           "class is <%s>, not lv2:ReverbPlugin",
           pluginClass != NULL ? lilv_node_as_uri (lilv_plugin_class_get_uri (pluginClass)) : "none");

    LilvNode* rdfType = lilv_new_uri (w->world, LILV_NS_RDF "type");
    LilvNode* reverbClass = lilv_new_uri (w->world, LV2_CORE__ReverbPlugin);
    CHECK (lilv_world_ask (w->world, lilv_plugin_get_uri (w->plugin), rdfType, reverbClass), "a lv2:ReverbPlugin");
    lilv_node_free (reverbClass);
    lilv_node_free (rdfType);

    /* Version 1.0.0: the LV2 minor and micro versions, and the release the doap names. */
    LilvNode* minor = getValue (w, lilv_plugin_get_uri (w->plugin), LV2_CORE__minorVersion);
    LilvNode* micro = getValue (w, lilv_plugin_get_uri (w->plugin), LV2_CORE__microVersion);
    CHECK (minor != NULL && lilv_node_is_int (minor) && lilv_node_as_int (minor) == 0, "lv2:minorVersion 0");
    CHECK (micro != NULL && lilv_node_is_int (micro) && lilv_node_as_int (micro) == 0, "lv2:microVersion 0");
    lilv_node_free (minor);
    lilv_node_free (micro);

    LilvNode* release = getValue (w, lilv_plugin_get_uri (w->plugin), "http://usefulinc.com/ns/doap#release");
    // The revision hangs on the release node and not on the plug-in, so it takes two lookups;
    // without a release the second one is skipped and the check below fails.
    LilvNode* revision = release != NULL ? getValue (w, release, "http://usefulinc.com/ns/doap#revision") : NULL;
    CHECK (revision != NULL && strcmp (lilv_node_as_string (revision), "1.0.0") == 0, "doap:revision 1.0.0");
    lilv_node_free (revision);
    lilv_node_free (release);

    // The same nine that openHost connects by symbol: four audio, two control sequences, and the
    // latency, freeWheeling and enabled floats. A port added to the plug-in needs a buffer there
    // as well as a new number here.
    CHECK (lilv_plugin_get_num_ports (w->plugin) == 9, "9 ports, not %u", lilv_plugin_get_num_ports (w->plugin));
}

// Compares the description with parameterRows in both directions: the count catches a property too
// many, and the search for each node catches one that is missing or renamed.
static void checkParameters (World* w)
{
    LilvNode* writable = lilv_new_uri (w->world, LV2_PATCH__writable);
    LilvNodes* properties = lilv_world_find_nodes (w->world, lilv_plugin_get_uri (w->plugin), writable, NULL);
    CHECK (lilv_nodes_size (properties) == NUM_PARAMETERS, "%u writable properties", lilv_nodes_size (properties));

    for (int i = 0; i < NUM_PARAMETERS; ++i)
    {
        const ParameterRow* row = &parameterRows[i];
        const LilvNode* node = w->parameterNodes[i];
        CHECK (lilv_nodes_contains (properties, node), "%s is writable", row->id);

        LilvNode* label = getValue (w, node, LILV_NS_RDFS "label");
        LilvNode* range = getValue (w, node, LILV_NS_RDFS "range");
        LilvNode* minimum = getValue (w, node, LV2_CORE__minimum);
        LilvNode* maximum = getValue (w, node, LV2_CORE__maximum);
        LilvNode* defaultValue = getValue (w, node, LV2_CORE__default);

        CHECK (label != NULL && strcmp (lilv_node_as_string (label), row->label) == 0, "%s: label", row->id);
        CHECK (range != NULL && strcmp (lilv_node_as_uri (range), LV2_ATOM__Float) == 0, "%s: a float", row->id);
        // The limits and the default are compared exactly, without a tolerance, so the value in
        // the ttl must round to the same float as the literal in the table.
        CHECK (minimum != NULL && lilv_node_as_float (minimum) == row->minimum, "%s: minimum", row->id);
        CHECK (maximum != NULL && lilv_node_as_float (maximum) == row->maximum, "%s: maximum", row->id);
        CHECK (defaultValue != NULL && lilv_node_as_float (defaultValue) == row->defaultValue, "%s: default", row->id);

        lilv_node_free (label);
        lilv_node_free (range);
        lilv_node_free (minimum);
        lilv_node_free (maximum);
        lilv_node_free (defaultValue);
    }

    lilv_nodes_free (properties);
    lilv_node_free (writable);
}

/* Every preset the bundle lists has a name: a host shows the label in its preset menu. */
static void checkPresetsAreNamed (World* w)
{
    LilvNode* presetClass = lilv_new_uri (w->world, LV2_PRESETS__Preset);
    // Finds the presets through their lv2:appliesTo link to the plug-in. With none in the loaded
    // bundles the loop makes no checks. main calls this before checkPresets, so the presets of the
    // extra bundle are not among them.
    LilvNodes* presets = lilv_plugin_get_related (w->plugin, presetClass);

    LILV_FOREACH (nodes, i, presets)
    {
        const LilvNode* preset = lilv_nodes_get (presets, i);
        // The manifest may just point to a preset's own file, so that file is loaded before the
        // label is looked up.
        lilv_world_load_resource (w->world, preset);
        LilvNode* label = getValue (w, preset, LILV_NS_RDFS "label");
        // An empty label counts as no name; the NULL test has to come first because the second
        // half reads the first character.
        CHECK (label != NULL && lilv_node_as_string (label)[0] != '\0', "preset <%s> has no name", lilv_node_as_uri (preset));
        lilv_node_free (label);
    }

    lilv_nodes_free (presets);
    lilv_node_free (presetClass);
}

/* ---- One instance and its ports. */

typedef struct
{
    // The plug-in keeps addresses inside this struct: the audio buffers, the port floats, the
    // option values and the features. A Host must therefore stay in place from openHost to
    // closeHost and must not be copied. The four audio buffers alone take 64 KiB of the caller's
    // stack.
    World* w;
    LilvInstance* instance;
    double rate;

    float input[2][MAX_BLOCK];
    float output[2][MAX_BLOCK];
    // Both sequences are heap blocks of ATOM_CAPACITY bytes owned by the Host. runBlock rewrites
    // the input and resets the header of the output for each block.
    LV2_Atom_Sequence* controlIn;
    LV2_Atom_Sequence* controlOut;
    // Connected by address, so changing enabled takes effect at the next run without another call,
    // and latency holds what the plug-in last wrote.
    float latency, freeWheeling, enabled;

    // Storage behind the options: each entry holds a pointer to one of these, so they must live as
    // long as the instance may read them.
    int32_t maxBlock, minBlock, nominalBlock;
    float sampleRate;
    // Four options and an all-zero entry that ends the list.
    LV2_Options_Option options[5];
    LV2_Feature mapFeature, unmapFeature, optionsFeature, boundedFeature;
    // The list ends with NULL, hence one slot more than there are features. The same list is
    // handed over again whenever a state is saved or restored.
    const LV2_Feature* features[5];

    /* patch:Set messages waiting for the next block. */
    int numPending;
    int pendingParameter[16];
    float pendingValue[16];

    /* A patch:Get waiting for the next block. */
    bool pendingGet;

    /* The values the plug-in reported in the last block, by parameter. */
    bool reported[NUM_PARAMETERS];
    // Meaningful just where reported is true for the same index; otherwise it still holds the
    // value from an earlier block, or 0.
    float reportedValue[NUM_PARAMETERS];
} Host;

// Looks ports up by symbol, the identifier meant to stay stable, so the order of ports in the ttl
// is free to change. Each call counts as one check, which means that every opened instance adds
// nine to the total.
static uint32_t portIndex (World* w, const char* symbol)
{
    LilvNode* node = lilv_new_string (w->world, symbol);
    const LilvPort* port = lilv_plugin_get_port_by_symbol (w->plugin, node);
    lilv_node_free (node);
    CHECK (port != NULL, "port %s", symbol);
    return port != NULL ? lilv_port_get_index (w->plugin, port) : UINT32_MAX;
}

// Prepares options and features, instantiates, connects the ports and activates, in that order. On
// false the two control buffers are already allocated, so callers run closeHost whatever the
// result.
static bool openHost (Host* h, World* w, double rate)
{
    // Gives closeHost a NULL instance to recognise if instantiation fails, and starts with silence
    // at the inputs, empty queues and freeWheeling off.
    memset (h, 0, sizeof (*h));
    h->w = w;
    h->rate = rate;
    h->maxBlock = MAX_BLOCK;
    h->minBlock = 1;
    h->nominalBlock = 512;
    h->sampleRate = (float) rate;
    h->enabled = 1.0f;

    // Built as a local because an array member cannot be assigned in one go. The values must be
    // set before this point and before instantiation, when the plug-in may read them through these
    // pointers.
    const LV2_Options_Option options[5] = {
        { LV2_OPTIONS_INSTANCE, 0, w->urids.maxBlockLength, sizeof (int32_t), w->urids.atomInt, &h->maxBlock },
        { LV2_OPTIONS_INSTANCE, 0, w->urids.minBlockLength, sizeof (int32_t), w->urids.atomInt, &h->minBlock },
        { LV2_OPTIONS_INSTANCE, 0, w->urids.nominalBlockLength, sizeof (int32_t), w->urids.atomInt, &h->nominalBlock },
        { LV2_OPTIONS_INSTANCE, 0, w->urids.sampleRate, sizeof (float), w->urids.atomFloat, &h->sampleRate },
        { LV2_OPTIONS_INSTANCE, 0, 0, 0, 0, NULL },
    };
    memcpy (h->options, options, sizeof (options));

    h->mapFeature = (LV2_Feature) { LV2_URID__map, &w->map };
    h->unmapFeature = (LV2_Feature) { LV2_URID__unmap, &w->unmap };
    h->optionsFeature = (LV2_Feature) { LV2_OPTIONS__options, h->options };
    // A promise rather than data: block lengths stay within the announced minimum and maximum,
    // here 1 to 4096. checkMovingParameters uses both ends.
    h->boundedFeature = (LV2_Feature) { LV2_BUF_SIZE__boundedBlockLength, NULL };
    h->features[0] = &h->mapFeature;
    h->features[1] = &h->unmapFeature;
    h->features[2] = &h->optionsFeature;
    h->features[3] = &h->boundedFeature;
    h->features[4] = NULL;

    // LV2 atoms are aligned to 64 bits, and a plug-in may rely on that when it reads or writes the
    // sequences.
    h->controlIn = aligned_alloc (8, ATOM_CAPACITY);
    h->controlOut = aligned_alloc (8, ATOM_CAPACITY);
    h->instance = lilv_plugin_instantiate (w->plugin, rate, h->features);
    CHECK (h->instance != NULL, "instantiate at %.0f Hz", rate);

    if (h->instance == NULL)
        return false;

    lilv_instance_connect_port (h->instance, portIndex (w, "audio_in_1"), h->input[0]);
    lilv_instance_connect_port (h->instance, portIndex (w, "audio_in_2"), h->input[1]);
    lilv_instance_connect_port (h->instance, portIndex (w, "audio_out_1"), h->output[0]);
    lilv_instance_connect_port (h->instance, portIndex (w, "audio_out_2"), h->output[1]);
    lilv_instance_connect_port (h->instance, portIndex (w, "in"), h->controlIn);
    lilv_instance_connect_port (h->instance, portIndex (w, "out"), h->controlOut);
    lilv_instance_connect_port (h->instance, portIndex (w, "latency"), &h->latency);
    lilv_instance_connect_port (h->instance, portIndex (w, "freeWheeling"), &h->freeWheeling);
    lilv_instance_connect_port (h->instance, portIndex (w, "enabled"), &h->enabled);
    // Comes last, so that the plug-in has every buffer before it is activated and run.
    lilv_instance_activate (h->instance);
    return true;
}

// Undoes openHost, including one that failed at instantiation. The instance is deactivated before
// it is freed, as LV2 requires after an activate, and the control buffers go last because the
// instance still holds their addresses.
static void closeHost (Host* h)
{
    if (h->instance != NULL)
    {
        lilv_instance_deactivate (h->instance);
        lilv_instance_free (h->instance);
    }

    free (h->controlIn);
    free (h->controlOut);
}

/* Queues a patch:Set of a parameter's plain value for the next block. */
static void setParameter (Host* h, int parameter, float value)
{
    // A message that finds the queue full is dropped. The checks here queue at most five between
    // two blocks, one per parameter; a check that needs more than 16 must run a block in between.
    if (h->numPending < 16)
    {
        h->pendingParameter[h->numPending] = parameter;
        h->pendingValue[h->numPending] = value;
        ++h->numPending;
    }
}

/* Runs one block of `numSamples` from h->input to h->output, with the queued messages. */
static void runBlock (Host* h, uint32_t numSamples)
{
    // Three stages: write the queued messages into the input sequence, run the plug-in, then read
    // its patch:Set messages into reported and reportedValue. The sequence is built from scratch
    // each time, so a block with an empty queue still hands over a valid, empty one.
    World* w = h->w;
    LV2_Atom_Forge forge;
    lv2_atom_forge_init (&forge, &w->map);
    lv2_atom_forge_set_buffer (&forge, (uint8_t*) h->controlIn, ATOM_CAPACITY);

    LV2_Atom_Forge_Frame sequence;
    lv2_atom_forge_sequence_head (&forge, &sequence, 0);

    for (int i = 0; i < h->numPending; ++i)
    {
        LV2_Atom_Forge_Frame object;
        // Each event is a time stamp followed by its body. All carry frame 0, so the changes apply
        // from the start of the block and keep the order in which they were queued.
        lv2_atom_forge_frame_time (&forge, 0);
        lv2_atom_forge_object (&forge, &object, 0, w->urids.patchSet);
        lv2_atom_forge_key (&forge, w->urids.patchProperty);
        lv2_atom_forge_urid (&forge, w->parameterUrids[h->pendingParameter[i]]);
        lv2_atom_forge_key (&forge, w->urids.patchValue);
        lv2_atom_forge_float (&forge, h->pendingValue[i]);
        // Closes the object. An open frame grows with whatever is written next, so without this
        // the following event would be counted as part of this one.
        lv2_atom_forge_pop (&forge, &object);
    }

    if (h->pendingGet)
    {
        /* No subject: the plug-in instance itself, as hosts send it. */
        LV2_Atom_Forge_Frame object;
        lv2_atom_forge_frame_time (&forge, 0);
        lv2_atom_forge_object (&forge, &object, 0, w->urids.patchGet);
        lv2_atom_forge_pop (&forge, &object);
    }

    lv2_atom_forge_pop (&forge, &sequence);
    // Clearing the queue here sends each message once; the next block starts without any unless a
    // check queues more.
    h->numPending = 0;
    h->pendingGet = false;

    /* The output port's capacity, the way hosts announce it. */
    h->controlOut->atom.type = w->urids.atomChunk;
    // The size of an atom leaves out its own 8-byte header, so 16384 gives 16376. It is set again
    // before every run because the plug-in replaces type and size with those of the sequence it
    // writes.
    h->controlOut->atom.size = ATOM_CAPACITY - sizeof (LV2_Atom);

    lilv_instance_run (h->instance, numSamples);

    // Cleared before the early return below, so that a block without an output sequence counts as
    // one in which nothing was reported.
    for (int i = 0; i < NUM_PARAMETERS; ++i)
        h->reported[i] = false;

    // Still a chunk means that the plug-in wrote no sequence, and there are no events to walk.
    if (h->controlOut->atom.type != w->urids.atomSequence)
        return;

    LV2_ATOM_SEQUENCE_FOREACH (h->controlOut, event)
    {
        if (event->body.type != w->urids.atomObject)
            continue;

        const LV2_Atom_Object* message = (const LV2_Atom_Object*) &event->body;

        if (message->body.otype != w->urids.patchSet)
            continue;

        const LV2_Atom* property = NULL;
        const LV2_Atom* value = NULL;
        // The 0 ends the list of key and pointer pairs. A key that the message lacks leaves its
        // pointer NULL, which the next test relies on.
        lv2_atom_object_get (message, w->urids.patchProperty, &property, w->urids.patchValue, &value, 0);

        // The types are checked before the casts below, since the body of an atom can be read only
        // as what its type says. Messages that don't fit are skipped, not counted as failures.
        if (property == NULL || value == NULL || property->type != w->urids.atomUrid || value->type != w->urids.atomFloat)
            continue;

        for (int i = 0; i < NUM_PARAMETERS; ++i)
        {
            // Properties other than the five are ignored. If a parameter is reported twice in a
            // block, the later value stays.
            if (((const LV2_Atom_URID*) property)->body == w->parameterUrids[i])
            {
                h->reported[i] = true;
                h->reportedValue[i] = ((const LV2_Atom_Float*) value)->body;
            }
        }
    }
}

/* Runs `numSamples` of `in` (two channels, or NULL for silence) through the plug-in in blocks of
   `blockSize`, into `out` (two channels). */
static void runSignal (Host* h, float* const* in, float* const* out, int numSamples, int blockSize)
{
    // Calling this repeatedly continues the same instance, so tails carry over from one call to
    // the next. Queued messages go out with the first block. The blockSize must be from 1 to
    // MAX_BLOCK.
    for (int start = 0; start < numSamples; start += blockSize)
    {
        // The last block takes what is left: 44100 samples in blocks of 512 make 86 full blocks
        // and one of 68.
        const int length = numSamples - start < blockSize ? numSamples - start : blockSize;

        for (int channel = 0; channel < 2; ++channel)
        {
            // The silent case has to write zeros, because the input buffers still hold the
            // previous block.
            if (in != NULL)
                memcpy (h->input[channel], in[channel] + start, sizeof (float) * (size_t) length);
            else
                memset (h->input[channel], 0, sizeof (float) * (size_t) length);
        }

        runBlock (h, (uint32_t) length);

        for (int channel = 0; channel < 2; ++channel)
            memcpy (out[channel] + start, h->output[channel], sizeof (float) * (size_t) length);
    }
}

static bool isBad (float x)
{
    // isfinite rejects NaN and both infinities. Subnormals are finite but slow to compute with on
    // many processors, and a decaying tail can drift into them; exact zero is a different class
    // and passes.
    return ! isfinite (x) || fpclassify (x) == FP_SUBNORMAL;
}

/* ---- The checks that run the plug-in. */

/* The first non-zero sample after `from` on a channel, or -1. */
static int firstNonZeroAfter (const float* samples, int from, int numSamples)
{
    // The search starts one past `from`, so -1 covers the whole array from sample 0.
    for (int i = from + 1; i < numSamples; ++i)
        if (samples[i] != 0.0f)
            return i;

    return -1;
}

/* Runs an impulse at `impulseAt` through a fresh instance into `out`; the pre-delay is left at its
   default or set before the first block. */
static void impulseResponse (World* w, double rate, float predelayMs, bool setPredelay, float* const* out, int numSamples, int impulseAt)
{
    Host h;

    // On failure `out` is left untouched; checkImpulse passes zeroed buffers, so its own checks
    // then fail on silence instead of reading undefined samples.
    if (! openHost (&h, w, rate))
    {
        closeHost (&h);
        return;
    }

    // Without setPredelay the value in predelayMs is ignored and no message is sent, so that run
    // exercises the plug-in's built-in default.
    if (setPredelay)
        setParameter (&h, 4, predelayMs);

    float* in[2] = { calloc ((size_t) numSamples, sizeof (float)), calloc ((size_t) numSamples, sizeof (float)) };
    in[0][impulseAt] = 1.0f;
    in[1][impulseAt] = 1.0f;
    runSignal (&h, in, out, numSamples, 512);
    free (in[0]);
    free (in[1]);
    closeHost (&h);
}

// Compares two runs of the same impulse, one at the defaults and one with the pre-delay at 0. The
// second one measures the delay of the reverb itself, so that figure does not have to be written
// down here.
static void checkImpulse (World* w, double rate)
{
    /* Some way into the run, after silence: the dry part lands on silence. */
    const int impulseAt = 1000;
    // The default 20 ms in samples: 960 at 48 kHz and 882 at 44.1 kHz. A quarter of a second is
    // added after it for the reverb to show up, which makes 1000 + 960 + 12000 = 13960 samples at
    // 48 kHz.
    const int delay = (int) lround (0.020 * rate);
    const int numSamples = impulseAt + delay + (int) (0.25 * rate);

    float* withDefaults[2] = { calloc ((size_t) numSamples, sizeof (float)), calloc ((size_t) numSamples, sizeof (float)) };
    float* withoutPredelay[2] = { calloc ((size_t) numSamples, sizeof (float)), calloc ((size_t) numSamples, sizeof (float)) };

    impulseResponse (w, rate, 20.0f, false, withDefaults, numSamples, impulseAt);
    impulseResponse (w, rate, 0.0f, true, withoutPredelay, numSamples, impulseAt);

    for (int channel = 0; channel < 2; ++channel)
    {
        const float* out = withDefaults[channel];
        int firstBefore = firstNonZeroAfter (out, -1, impulseAt);
        CHECK (firstBefore < 0, "channel %d: sound at %d, before the impulse", channel, firstBefore);
        // The default mix of 30 leaves 1 - 30/100 = 0.7 of the dry signal, and the impulse has
        // height 1.
        CHECK (fabsf (out[impulseAt] - 0.7f) < 1.0e-6f, "channel %d: dry part %g, not 0.7", channel, (double) out[impulseAt]);

        /* With the default 20 ms, nothing until the pre-delay has passed: exactly zero. */
        const int firstWet = firstNonZeroAfter (out, impulseAt, numSamples);
        CHECK (firstWet > impulseAt + delay, "channel %d: sound at %d, inside the pre-delay (ends at %d)", channel, firstWet, impulseAt + delay);

        /* Without pre-delay the reverb starts after its own delay; with it, exactly the pre-delay later. */
        const int reverbOnset = firstNonZeroAfter (withoutPredelay[channel], impulseAt, numSamples) - impulseAt;
        // If the search finds nothing it returns -1, and -1 - 1000 = -1001 fails here, so a
        // missing reverb cannot pass for an onset.
        CHECK (reverbOnset > 0, "channel %d: no reverb without pre-delay", channel);
        // With an onset of, say, 50 samples at 48 kHz, the first wet sample has to be 1000 + 960 +
        // 50 = 2010, to the sample.
        CHECK (firstWet == impulseAt + delay + reverbOnset,
               "channel %d: reverb at %d, expected %d + %d + %d",
               channel,
               firstWet,
               impulseAt,
               delay,
               reverbOnset);
        CHECK (fabsf (withoutPredelay[channel][impulseAt] - 0.7f) < 1.0e-6f, "channel %d: dry part %g without pre-delay", channel, (double) withoutPredelay[channel][impulseAt]);

        free (withDefaults[channel]);
        free (withoutPredelay[channel]);
    }
}

static void checkMovingParameters (World* w, double rate)
{
    // Includes the smallest and largest lengths announced in the options and some that are not
    // powers of two, so that code working in fixed steps meets uneven remainders.
    static const int blockSizes[] = { 1, 2, 3, 16, 64, 100, 441, 512, 1000, 2048, 4096 };
    Host h;

    if (openHost (&h, w, rate))
    {
        // A fixed seed repeats the same sequence on the same C library, so a failure can be
        // reproduced.
        srand (42);
        int blockCount = 0;
        int badBlocks = 0;

        for (size_t size = 0; size < sizeof (blockSizes) / sizeof (blockSizes[0]); ++size)
        {
            const int blockSize = blockSizes[size];

            // Each size runs until at least 4096 samples are done: 4096 blocks of 1, 10 of 441, or
            // a single one of 4096. blockCount runs on across the sizes.
            for (int done = 0; done < MAX_BLOCK; done += blockSize, ++blockCount)
            {
                /* Random values, with the ends of every range in between. */
                for (int p = 0; p < NUM_PARAMETERS; ++p)
                {
                    // One position for the lower end, one for the upper, otherwise random: blocks
                    // 0, 7, 14 put all five parameters at their minimum together, blocks 1, 8, 15
                    // at their maximum, and in the rest each parameter gets its own draw.
                    const float position = blockCount % 7 == 0 ? 0.0f : blockCount % 7 == 1 ? 1.0f
                                                                                            : (float) rand() / (float) RAND_MAX;
                    const ParameterRow* row = &parameterRows[p];
                    setParameter (&h, p, row->minimum + position * (row->maximum - row->minimum));
                }

                for (int channel = 0; channel < 2; ++channel)
                    for (int i = 0; i < blockSize; ++i)
                        h.input[channel][i] = (float) rand() / (float) RAND_MAX - 0.5f;

                runBlock (&h, (uint32_t) blockSize);

                bool bad = false;

                for (int channel = 0; channel < 2; ++channel)
                    for (int i = 0; i < blockSize; ++i)
                        bad = bad || isBad (h.output[channel][i]);

                // The increment sits behind `bad &&`, so it counts bad blocks alone, and the
                // message is printed for the first one. The total becomes a single check after the
                // loops.
                if (bad && badBlocks++ == 0)
                    fprintf (stderr, "non-finite or subnormal output in blocks of %d at %.0f Hz\n", blockSize, rate);
            }
        }

        CHECK (badBlocks == 0, "%d of %d blocks with non-finite or subnormal output", badBlocks, blockCount);
        CHECK (h.latency == 0.0f, "latency %g", (double) h.latency);
    }

    closeHost (&h);
}

// Callback for lilv when it saves a state: gives the value of a control input by symbol. The
// pointer leads into the Host, so it is good as long as the Host is. Other symbols get NULL with
// size and type 0, which means no value.
static const void* getPortValue (const char* symbol, void* userData, uint32_t* size, uint32_t* type)
{
    Host* h = (Host*) userData;
    *size = sizeof (float);
    *type = h->w->urids.atomFloat;

    if (strcmp (symbol, "enabled") == 0)
        return &h->enabled;

    if (strcmp (symbol, "freeWheeling") == 0)
        return &h->freeWheeling;

    *size = 0;
    *type = 0;
    return NULL;
}

// Counterpart of getPortValue during a restore. Writing to the Host is enough, as the ports are
// connected to these floats. The value comes as an untyped pointer, so it is copied by bytes after
// size and type have been checked.
static void setPortValue (const char* symbol, void* userData, const void* value, uint32_t size, uint32_t type)
{
    Host* h = (Host*) userData;

    if (size != sizeof (float) || type != h->w->urids.atomFloat)
        return;

    if (strcmp (symbol, "enabled") == 0)
        memcpy (&h->enabled, value, sizeof (float));
    else if (strcmp (symbol, "freeWheeling") == 0)
        memcpy (&h->freeWheeling, value, sizeof (float));
}

// Takes a snapshot of the port values and of what the plug-in stores itself. The four NULLs are
// folders for files belonging to a state, which is not used here. The caller owns the result;
// queued messages are not in it until a block has run.
static LilvState* saveState (Host* h)
{
    return lilv_state_new_from_instance (h->w->plugin,
                                         h->instance,
                                         &h->w->map,
                                         NULL,
                                         NULL,
                                         NULL,
                                         NULL,
                                         getPortValue,
                                         h,
                                         LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE,
                                         h->features);
}

/* Every parameter reported in the last block, with its value. */
static void checkAllReported (Host* h, const float* expected, const char* when)
{
    for (int p = 0; p < NUM_PARAMETERS; ++p)
    {
        const ParameterRow* row = &parameterRows[p];
        CHECK (h->reported[p], "%s: no value reported %s", row->id, when);
        // The tolerance is a ten-thousandth of the range, 0.01 for the mix and 0.025 ms for the
        // pre-delay, which allows for values converted to a normalised form and back. A parameter
        // that was not reported fails both checks, so an old value cannot satisfy this one.
        CHECK (h->reported[p] && fabsf (h->reportedValue[p] - expected[p]) <= 1.0e-4f * (row->maximum - row->minimum),
               "%s: %g reported %s, not %g",
               row->id,
               (double) h->reportedValue[p],
               when,
               (double) expected[p]);
    }
}

/* A host learns every value without asking: in the first block after instantiation, and in the
   first block after a state restore, even one that changes nothing; otherwise the plug-in is
   quiet until asked with patch:Get. */
static void checkValuesReported (World* w, double rate)
{
    float defaults[NUM_PARAMETERS];

    for (int p = 0; p < NUM_PARAMETERS; ++p)
        defaults[p] = parameterRows[p].defaultValue;

    Host h;

    if (openHost (&h, w, rate))
    {
        // The first block is run without any message, so what arrives was sent unasked.
        runBlock (&h, 256);
        checkAllReported (&h, defaults, "after instantiation");

        runBlock (&h, 256);

        for (int p = 0; p < NUM_PARAMETERS; ++p)
            CHECK (! h.reported[p], "%s: reported again in a block where nothing changed", parameterRows[p].id);

        h.pendingGet = true;
        runBlock (&h, 256);
        checkAllReported (&h, defaults, "after patch:Get");

        float changed[NUM_PARAMETERS];
        memcpy (changed, defaults, sizeof (changed));
        // Index 3 is the mix. One value now differs from the defaults, so a plug-in that answered
        // with its defaults would be caught here and after the restore.
        changed[3] = 64.0f;
        setParameter (&h, 3, changed[3]);
        runBlock (&h, 256);
        // The change and the question go into separate blocks, so the check does not depend on
        // whether the plug-in echoes a value that the host itself has set.
        h.pendingGet = true;
        runBlock (&h, 256);
        checkAllReported (&h, changed, "after a change and patch:Get");

        LilvState* state = saveState (&h);
        CHECK (state != NULL, "state saved");

        if (state != NULL)
        {
            // The state was saved a moment ago, so it changes no value; the reports expected in
            // the next block can only be due to the restore itself.
            lilv_state_restore (state, h.instance, setPortValue, &h, 0, h.features);
            runBlock (&h, 256);
            checkAllReported (&h, changed, "after restoring the state it had");
            lilv_state_free (state);
        }
    }

    closeHost (&h);
}

static void checkState (World* w, double rate)
{
    // All five differ from the defaults, so a restore that merely reset the plug-in would not
    // pass.
    static const float storedValues[NUM_PARAMETERS] = { 0.25f, 0.75f, 0.1f, 55.0f, 123.0f };
    Host h;

    if (! openHost (&h, w, rate))
    {
        closeHost (&h);
        return;
    }

    for (int p = 0; p < NUM_PARAMETERS; ++p)
        setParameter (&h, p, storedValues[p]);

    // The sets travel in the control input, so a block has to run before the snapshot for them to
    // be part of it.
    runBlock (&h, 256);
    LilvState* stored = saveState (&h);
    CHECK (stored != NULL, "state saved");

    /* Every value elsewhere in its range. */
    srand (7);

    for (int p = 0; p < NUM_PARAMETERS; ++p)
    {
        const ParameterRow* row = &parameterRows[p];
        // Puts the other value in the opposite part of the range, at least a tenth of it away. The
        // pre-delay of 123 lies at 123/250 = 0.492, so it moves to between 0.6 and 1, that is 150
        // to 250 ms; the mix of 55 lies at 0.55 and moves to between 0 and 40.
        const float position = (storedValues[p] - row->minimum) / (row->maximum - row->minimum);
        const float other = position < 0.5f ? 0.6f + 0.4f * (float) rand() / (float) RAND_MAX : 0.4f * (float) rand() / (float) RAND_MAX;
        setParameter (&h, p, row->minimum + other * (row->maximum - row->minimum));
    }

    runBlock (&h, 256);
    LilvState* randomised = saveState (&h);
    // Shows that the second set of values really arrived. Without it, the restore below could pass
    // on a plug-in that had kept the stored values all along.
    CHECK (randomised != NULL && stored != NULL && ! lilv_state_equals (stored, randomised), "the random values reached the plug-in's state");

    if (stored != NULL)
    {
        lilv_state_restore (stored, h.instance, setPortValue, &h, 0, h.features);
        runBlock (&h, 256);

        /* The plug-in reports every value the restore changed, which is all of them. */
        checkAllReported (&h, storedValues, "after the restore");

        // Checks the restore by a second route: beyond the reported values, a new snapshot must
        // equal the first as a whole, port values included.
        LilvState* restored = saveState (&h);
        CHECK (restored != NULL && lilv_state_equals (stored, restored), "the restored state saves as it was stored");
        lilv_state_free (restored);
    }

    lilv_state_free (randomised);
    lilv_state_free (stored);
    closeHost (&h);
}

/* ---- Factory presets: lilv finds them by the plug-in, and each one sounds like its settings. */

#define MAX_PRESETS 32

typedef struct
{
    // Room for 63 characters and the final zero; the width in readPresetTable's sscanf format must
    // change with it.
    char name[64];
    float values[NUM_PARAMETERS]; /* the mix is not part of a preset */
} PresetRow;

// Fills `rows`, which must have room for MAX_PRESETS entries, and returns how many are valid. A
// line without all five fields is skipped and its slot used for the next one.
static int readPresetTable (const char* path, PresetRow* rows)
{
    FILE* file = fopen (path, "r");
    CHECK (file != NULL, "cannot read %s", path);

    if (file == NULL)
        return 0;

    int count = 0;
    char line[256];

    while (count < MAX_PRESETS && fgets (line, sizeof (line), file) != NULL)
    {
        PresetRow* row = &rows[count];
        float* v = row->values;

        // The name runs up to the first tab, so it may contain spaces. The fourth number goes to
        // index 4, skipping the mix: "Big Hall", 0.8, 0.3, 1, 40 gives values 0, 1, 2 and 4, and
        // index 3 stays unset, so it must not be read.
        if (sscanf (line, "%63[^\t]\t%f\t%f\t%f\t%f", row->name, &v[0], &v[1], &v[2], &v[4]) == 5)
            ++count;
    }

    fclose (file);
    return count;
}

static void checkPresets (World* w, double rate, const char* presetBundle, const char* tablePath)
{
    // Far from the default of 30, so a mix that fell back to it would show: the dry part of a unit
    // impulse is 0.23 at 77 but 0.7 at 30.
    static const float userMix = 77.0f;
    PresetRow rows[MAX_PRESETS];
    const int numRows = readPresetTable (tablePath, rows);
    CHECK (numRows == 8, "%d presets in %s", numRows, tablePath);

    char folder[4096];
    snprintf (folder, sizeof (folder), "%s%s", presetBundle, presetBundle[strlen (presetBundle) - 1] == '/' ? "" : "/");
    LilvNode* bundle = lilv_new_file_uri (w->world, NULL, folder);
    lilv_world_load_bundle (w->world, bundle);
    lilv_node_free (bundle);

    LilvNode* presetClass = lilv_new_uri (w->world, LV2_PRESETS__Preset);
    LilvNode* labelPredicate = lilv_new_uri (w->world, LILV_NS_RDFS "label");
    // Asked for after the preset bundle is loaded, so the list covers that bundle and any presets
    // known before. Those whose label is not in the table are passed over.
    LilvNodes* presets = lilv_plugin_get_related (w->plugin, presetClass);
    const int numSamples = (int) rate;
    bool found[MAX_PRESETS] = { false };

    LILV_FOREACH (nodes, i, presets)
    {
        const LilvNode* preset = lilv_nodes_get (presets, i);
        lilv_world_load_resource (w->world, preset);
        LilvNode* label = lilv_world_get (w->world, preset, labelPredicate, NULL);
        const PresetRow* row = NULL;

        // Ties a preset to its row by its exact label and marks the row as found, for the check
        // after the loop.
        for (int r = 0; r < numRows && label != NULL; ++r)
            if (strcmp (rows[r].name, lilv_node_as_string (label)) == 0)
                row = &rows[r], found[r] = true;

        lilv_node_free (label);

        if (row == NULL)
            continue; /* not a factory preset */

        LilvState* state = lilv_state_new_from_world (w->world, &w->map, preset);
        CHECK (state != NULL, "%s: no state", row->name);

        if (state == NULL)
            continue;

        /* The user's mix and the preset, against the preset's settings by hand. */
        Host viaPreset, byHand;
        // Both instances are opened before either is tested, so that both can be closed below
        // whatever the outcome.
        const bool viaPresetOpened = openHost (&viaPreset, w, rate);
        const bool byHandOpened = openHost (&byHand, w, rate);

        if (viaPresetOpened && byHandOpened)
        {
            lilv_state_restore (state, viaPreset.instance, setPortValue, &viaPreset, 0, viaPreset.features);
            setParameter (&viaPreset, 3, userMix);

            // The mix is the same on both sides, which leaves the preset's own four settings as
            // the possible source of a difference.
            for (int p = 0; p < NUM_PARAMETERS; ++p)
                setParameter (&byHand, p, p == 3 ? userMix : row->values[p]);

            float* in[2] = { calloc ((size_t) numSamples, sizeof (float)), calloc ((size_t) numSamples, sizeof (float)) };
            float* heard[2] = { calloc ((size_t) numSamples, sizeof (float)), calloc ((size_t) numSamples, sizeof (float)) };
            float* expected[2] = { calloc ((size_t) numSamples, sizeof (float)), calloc ((size_t) numSamples, sizeof (float)) };
            in[0][0] = in[1][0] = 1.0f;
            runSignal (&viaPreset, in, heard, numSamples, 512);
            runSignal (&byHand, in, expected, numSamples, 512);

            float worst = 0.0f, loudest = 0.0f;

            for (int channel = 0; channel < 2; ++channel)
            {
                for (int s = 0; s < numSamples; ++s)
                {
                    worst = fmaxf (worst, fabsf (heard[channel][s] - expected[channel][s]));
                    // Sample 0 is left out because it carries the dry impulse, which would hide a
                    // missing reverb.
                    loudest = s > 0 ? fmaxf (loudest, fabsf (expected[channel][s])) : loudest;
                }

                /* Behind a pre-delay the first sample is the dry part alone. */
                CHECK (row->values[4] == 0.0f || fabsf (heard[channel][0] - (1.0f - userMix / 100.0f)) < 1.0e-6f,
                       "%s: dry part %g, the mix was not kept",
                       row->name,
                       (double) heard[channel][0]);
                free (in[channel]);
                free (heard[channel]);
                free (expected[channel]);
            }

            CHECK (loudest > 0.0f, "%s: no reverb", row->name);
            // Covers every sample of one second on both channels, so a small error in any of the
            // four settings has time to build up into a difference.
            CHECK (worst <= 1.0e-6f, "%s: differs from its settings by %g", row->name, (double) worst);
        }

        closeHost (&viaPreset);
        closeHost (&byHand);
        lilv_state_free (state);
    }

    // The loop above starts from the presets that lilv finds; this one starts from the table and
    // catches rows that no preset matched.
    for (int r = 0; r < numRows; ++r)
        CHECK (found[r], "no LV2 preset labelled %s", rows[r].name);

    lilv_nodes_free (presets);
    lilv_node_free (labelPredicate);
    lilv_node_free (presetClass);
}

/* ---- A session's lifecycle: bypass, deactivation, and what a refused state answers. */

static float peakOf (float* const* out, int numSamples)
{
    float peak = 0.0f;

    for (int channel = 0; channel < 2; ++channel)
        for (int s = 0; s < numSamples; ++s)
            peak = fmaxf (peak, fabsf (out[channel][s]));

    return peak;
}

/* 1 s of noise at mix 100 and the longest pre-delay, then an event, then silence with the plug-in
   enabled: the first half second stays below -90 dBFS. The events: 20 s of silence with the
   "enabled" port at 0 (a host's bypass), and deactivate() then activate(). Without an event the
   tail rings on, which shows that the measure hears it. */
static void checkNothingFromBeforeIsHeard (World* w, double rate)
{
    // The events double as loop counter and as index into the names, so both lists must keep the
    // same order.
    enum { nothing, bypassed, deactivated };
    const char* const names[] = { "nothing", "20 s bypassed", "deactivated and activated" };
    const int second = (int) rate;
    float* noise[2] = { malloc (sizeof (float) * (size_t) second), malloc (sizeof (float) * (size_t) second) };
    float* out[2] = { malloc (sizeof (float) * (size_t) second), malloc (sizeof (float) * (size_t) second) };
    // A small generator of its own gives the same noise with every C library. The buffer is filled
    // once, so all three events start from identical input.
    uint32_t seed = 1;

    for (int channel = 0; channel < 2; ++channel)
    {
        for (int s = 0; s < second; ++s)
        {
            // Relies on unsigned arithmetic wrapping at 32 bits, which C defines.
            seed = seed * 1664525u + 1013904223u;
            // Drops the low 8 bits and keeps 24, which a float holds exactly. Dividing by 2 to the
            // 24th gives 0 up to just under 1, shifted to be centred on zero: 8388608 becomes 0.5
            // and then 0.
            noise[channel][s] = (float) (seed >> 8) / 16777216.0f - 0.5f;
        }
    }

    for (int event = nothing; event <= deactivated; ++event)
    {
        Host h;

        if (openHost (&h, w, rate))
        {
            // At mix 100 the dry signal is gone, so what is measured is wet alone, and the longest
            // pre-delay keeps the most old sound waiting inside the plug-in.
            setParameter (&h, 3, 100.0f);
            setParameter (&h, 4, 250.0f);
            runSignal (&h, noise, out, second, 512);

            if (event == bypassed)
            {
                h.enabled = 0.0f;

                // Twenty separate seconds reuse the same buffer; their output is overwritten and
                // not examined.
                for (int i = 0; i < 20; ++i)
                    runSignal (&h, NULL, out, second, 512);

                h.enabled = 1.0f;
            }
            else if (event == deactivated)
            {
                // The ports stay connected across this pair, so nothing has to be set up again
                // before the next run.
                lilv_instance_deactivate (h.instance);
                lilv_instance_activate (h.instance);
            }

            runSignal (&h, NULL, out, second / 2, 512);
            // The floor of 1e-20 keeps complete silence from becoming the logarithm of zero; it
            // reads as -400 dBFS. The limits below correspond to peaks of 0.001 at -60 and about
            // 0.00003 at -90.
            const double level = 20.0 * log10 (fmax ((double) peakOf (out, second / 2), 1.0e-20));
            printf ("  %s: %.1f dBFS peak in the first 0.5 s\n", names[event], level);

            // The run without an event is the control: if it were silent too, the other two would
            // pass without proving anything.
            if (event == nothing)
                CHECK (level > -60.0, "%s: no tail (%.1f dBFS): the measure hears nothing", names[event], level);
            else
                CHECK (level < -90.0, "%s: %.1f dBFS in the first 0.5 s, the tail from before", names[event], level);
        }

        closeHost (&h);
    }

    for (int channel = 0; channel < 2; ++channel)
    {
        free (noise[channel]);
        free (out[channel]);
    }
}

/* The framework's base-64 form of a block, as its LV2 wrapper stores a state: the length in
   decimal, a dot, then six bits a character, least significant first. */
static void juceBase64 (const unsigned char* data, size_t size, char* text, size_t capacity)
{
    // The position of a character is its six-bit value, so the order matters: a dot is 0 and "A"
    // is 1. A single byte 0x01 becomes "1.A.": the length and its dot, the six low bits as 1, then
    // the other two bits as 0.
    static const char alphabet[] = ".ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+";
    int length = snprintf (text, capacity, "%zu.", size);
    // Rounds up to whole characters: 62 bytes are 496 bits, which need 83.
    const size_t numChars = (size * 8 + 5) / 6;

    // Stops one short of the capacity so that the final zero fits. The capacity must at least hold
    // the length prefix.
    for (size_t i = 0; i < numChars && (size_t) length + 1 < capacity; ++i)
    {
        unsigned bits = 0;

        for (unsigned b = 0; b < 6; ++b)
        {
            const size_t bit = i * 6 + b;

            // Bits are numbered through the whole block from the lowest bit of byte 0, so
            // character 1 takes bits 6 to 11 and crosses into byte 1 at bit 8. Positions past the
            // end count as zero and fill up the last character.
            if (bit / 8 < size && (data[bit / 8] >> (bit % 8)) & 1u)
                bits |= 1u << b;
        }

        text[length++] = alphabet[bits];
    }

    text[length] = '\0';
}

typedef struct
{
    // Stands in for a host's state store with a single entry. The value is borrowed, so the text
    // must outlive the restore call that reads it.
    LV2_URID key, stringType;
    const char* value;
} OneProperty;

// The callback through which the plug-in asks for its stored properties. Other keys get NULL,
// LV2's answer for a property that is not there. The size includes the final zero, as LV2 strings
// do.
static const void* retrieveOne (LV2_State_Handle handle, uint32_t key, size_t* size, uint32_t* type, uint32_t* flags)
{
    const OneProperty* property = (const OneProperty*) handle;

    if (key != property->key)
        return NULL;

    *size = strlen (property->value) + 1;
    *type = property->stringType;
    *flags = LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE;
    return property->value;
}

/* A well-formed state of the plug-in is restored and answered with success; one that is refused
   (another plug-in's root) is answered with an error, so a host can tell its user, and changes
   nothing. */
static void checkRefusedStateIsAnError (World* w, double rate)
{
    // The value 12 differs from the default mix of 30. Each case starts with a fresh instance, so
    // a refused state must leave 30 and an accepted one must give 12.
    struct
    {
        const char* name;
        const char* xml;
        LV2_State_Status expected;
        float mixAfter;
    } cases[] = {
        { "the plug-in's state", "<PARAMETERS><PARAM id=\"mix\" value=\"12\"/></PARAMETERS>", LV2_STATE_SUCCESS, 12.0f },
        { "another plug-in's root", "<PRESET><PARAM id=\"mix\" value=\"12\"/></PRESET>", LV2_STATE_ERR_UNKNOWN, 30.0f },
        { "no entry of the plug-in's", "<PARAMETERS><PARAM id=\"gain\" value=\"0.5\"/></PARAMETERS>", LV2_STATE_ERR_UNKNOWN, 30.0f },
    };

    for (size_t c = 0; c < sizeof (cases) / sizeof (cases[0]); ++c)
    {
        Host h;

        if (openHost (&h, w, rate))
        {
            const LV2_State_Interface* state = (const LV2_State_Interface*) lilv_instance_get_extension_data (h.instance, LV2_STATE__interface);
            CHECK (state != NULL && state->restore != NULL, "no state interface");

            if (state != NULL && state->restore != NULL)
            {
                /* The framework's binary wrapping: magic, length, the text and its zero. */
                unsigned char block[512];
                const size_t textSize = strlen (cases[c].xml) + 1;
                // Two 32-bit words in the machine's own byte order, 8 bytes in front of the text;
                // the length counts the text's zero. The first case has 54 bytes of text, so the
                // block is 62 bytes long, well within its 512.
                const uint32_t header[2] = { 0x21324356u, (uint32_t) textSize };
                memcpy (block, header, sizeof (header));
                memcpy (block + sizeof (header), cases[c].xml, textSize);

                char text[1024];
                juceBase64 (block, sizeof (header) + textSize, text, sizeof (text));
                // The adjacent literals join into "urn:mavri:tarvio:StateString". Mapping it
                // through the same table as the plug-in gives the number that retrieveOne will be
                // asked for.
                OneProperty property = { w->map.map (w->map.handle, PLUGIN_URI ":StateString"), w->urids.atomString, text };

                // Goes straight to the plug-in's interface because lilv_state_restore returns
                // nothing, and the status is what this check is about.
                const LV2_State_Status status = state->restore (lilv_instance_get_handle (h.instance), retrieveOne, &property, 0, h.features);
                CHECK (status == cases[c].expected, "%s: restore answered %d, not %d", cases[c].name, (int) status, (int) cases[c].expected);

                // Asks for the values explicitly, since a refused restore need not lead to a
                // report.
                h.pendingGet = true;
                runBlock (&h, 256);
                CHECK (h.reported[3] && fabsf (h.reportedValue[3] - cases[c].mixAfter) < 1.0e-4f, "%s: mix %g after the restore, not %g", cases[c].name, (double) h.reportedValue[3], (double) cases[c].mixAfter);
            }
        }

        closeHost (&h);
    }
}

// Exit codes: 0 when every check passed, 1 when at least one failed or the plug-in was not found,
// 2 for a wrong number of arguments.
int main (int argc, char** argv)
{
    if (argc != 3 && argc != 5)
    {
        fprintf (stderr, "usage: %s BUNDLE_DIR SAMPLE_RATE [PRESET_BUNDLE_DIR PRESET_TABLE]\n", argv[0]);
        return 2;
    }

    const double rate = atof (argv[2]);
    World w;

    if (loadWorld (&w, argv[1]))
    {
        checkDescription (&w);
        checkParameters (&w);
        checkPresetsAreNamed (&w);
        checkImpulse (&w, rate);
        checkMovingParameters (&w, rate);
        checkValuesReported (&w, rate);
        checkState (&w, rate);
        checkNothingFromBeforeIsHeard (&w, rate);
        checkRefusedStateIsAnError (&w, rate);

        // Runs last because it loads another bundle into the world that all the checks share.
        if (argc == 5)
            checkPresets (&w, rate, argv[3], argv[4]);
    }
    else
    {
        // loadWorld prints the reason for a missing plug-in but counts no failure for it; without
        // this the program would end with 0 after checking nothing.
        ++failed;
    }

    freeWorld (&w);
    printf ("%d passed, %d failed\n", passed, failed);
    return failed == 0 ? 0 : 1;
}
