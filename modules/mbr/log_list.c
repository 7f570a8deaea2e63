/*
 * Fieldbus log list: a singly linked list appended at the tail and taken
 * from the head, bounded so that a master that never reads cannot exhaust
 * the broker's memory.
 */
#include <stdlib.h>

#include "log_list.h"

static LogEntryNode *unlinkHead(MbrModuleData *d)
{
	LogEntryNode *n = d->logHead;

	if (!n)
		return NULL;
	d->logHead = n->next;
	if (!d->logHead)
		d->logTail = NULL;
	d->logCount--;
	return n;
}

int mbrLogListAppend(MbrModuleData *d, const IpsPlkLogEntry *entry)
{
	LogEntryNode *n;

	if (d->logCount >= MBR_LOG_LIST_MAX) {
		free(unlinkHead(d));
		d->logDropped++;
		ipsLogPrint(IPS_LOG_WARNING, "exe_IPS_EVENT_TYPE_LOG_ENTRY",
			    "Log list full (%u): oldest entry dropped, %lu dropped so far",
			    MBR_LOG_LIST_MAX, d->logDropped);
	}
	n = malloc(sizeof(*n));
	if (!n) {
		ipsLogPrint(IPS_LOG_ERROR, "exe_IPS_EVENT_TYPE_LOG_ENTRY",
			    "No memory for a log entry: entry lost");
		return 1;
	}
	n->next = NULL;
	n->entry = *entry;
	if (d->logTail)
		d->logTail->next = n;
	else
		d->logHead = n;
	d->logTail = n;
	d->logCount++;
	return 0;
}

int mbrLogListTake(MbrModuleData *d, IpsPlkLogEntry *out)
{
	LogEntryNode *n = unlinkHead(d);

	if (!n)
		return 1;
	*out = n->entry;
	free(n);
	return 0;
}

void mbrLogListClear(MbrModuleData *d)
{
	LogEntryNode *n;

	while ((n = unlinkHead(d)) != NULL)
		free(n);
}
