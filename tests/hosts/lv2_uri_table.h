/* SPDX-License-Identifier: GPL-3.0-or-later */
/* A URID map and unmap for small LV2 hosts: every URI gets the next number. */
#pragma once

#include <lv2/urid/urid.h>

#include <stdint.h>
#include <stdlib.h>
#include <string.h>

/* Numbers URIs for a small LV2 host and looks them up again. mapUri scans the table and appends a
   heap copy of an unseen URI: the third gets 3, and unmapUri reads it from uris[2]. The table must
   start with a count of zero. */
#define MAX_URIS 512

typedef struct
{
    char* uris[MAX_URIS];
    uint32_t count;
} UriTable;

static LV2_URID mapUri (LV2_URID_Map_Handle handle, const char* uri)
{
    UriTable* table = (UriTable*) handle;

    for (uint32_t i = 0; i < table->count; ++i)
        if (strcmp (table->uris[i], uri) == 0)
            return i + 1;

    /* Known URIs still resolve in a full table; a new one gets 0. */
    if (table->count == MAX_URIS)
        return 0;

    const size_t length = strlen (uri);
    table->uris[table->count] = malloc (length + 1);
    memcpy (table->uris[table->count], uri, length + 1);
    return ++table->count;
}

static const char* unmapUri (LV2_URID_Unmap_Handle handle, LV2_URID urid)
{
    UriTable* table = (UriTable*) handle;
    return urid >= 1 && urid <= table->count ? table->uris[urid - 1] : NULL;
}
