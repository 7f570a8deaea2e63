/*
 * The broker's list of fieldbus log entries, kept until the fieldbus master
 * reads them: oldest first, at most MBR_LOG_LIST_MAX entries. Used by the
 * receive thread only.
 */
#ifndef MBR_LOG_LIST_H
#define MBR_LOG_LIST_H

#include "mbr_data.h"

/*
 * Appends a copy of the entry. A full list drops its oldest entry first and
 * logs the count of dropped entries. 1 when no memory could be had (the
 * entry is lost, the list unchanged).
 */
int mbrLogListAppend(MbrModuleData *d, const IpsPlkLogEntry *entry);

/* Takes the oldest entry into out; 1 when the list is empty. */
int mbrLogListTake(MbrModuleData *d, IpsPlkLogEntry *out);

/* Frees every entry. */
void mbrLogListClear(MbrModuleData *d);

#endif /* MBR_LOG_LIST_H */
