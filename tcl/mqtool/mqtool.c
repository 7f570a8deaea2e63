/*
 * Tcl package posix_mq: the command posix_mq::__mqIO OPERATION ... over a
 * table of up to six open queues, each named by a handle "queue<slot>".
 */
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include <tcl.h>

#include "mq_entry.h"
#include "tclext_package.h"
#include "tclext_usage.h"

/* Also the bound for handles: queue0 to queue5 are valid. */
#define MQ_SLOTS 6

/* Client data of the command. A NULL slot is free; any other slot owns its entry until op_close()
   or free_queue_table() releases it. */
struct mq_table {
	struct mq_entry *slot[MQ_SLOTS];
};

/* The order must match mq_ops: the index found in that table is cast to this type and also selects
   the row of mq_op_words. */
enum mq_op {
	OP_OPEN, OP_CLOSE, OP_UNLINK, OP_SEND, OP_RECEIVE, OP_GETATTR,
	OP_SETATTR, OP_TIMEDSEND, OP_TIMEDRECEIVE, OP_NOTIFY, OP_STATUS
};

/* Tcl remembers the table's address in the word it looked up, so the array has to be static, and
   the NULL ends the search. Unique abbreviations are accepted too: "st" means status, while "se"
   is ambiguous between send and setattr. */
static const char *const mq_ops[] = {
	"open", "close", "unlink", "send", "receive", "getattr", "setattr",
	"timedsend", "timedreceive", "notify", "status", NULL
};

/* Words after the operation: at least min, at most max; open takes 2 or 6
 * and notify is not provided. */
static const struct {
	/* A min above max, as for notify, can be met by no word count. */
	int min, max;
} mq_op_words[] = {
	[OP_OPEN] = { 2, 6 },	     [OP_CLOSE] = { 1, 1 },
	[OP_UNLINK] = { 1, 1 },	     [OP_SEND] = { 2, 3 },
	[OP_RECEIVE] = { 1, 2 },     [OP_GETATTR] = { 1, 1 },
	[OP_SETATTR] = { 4, 4 },     [OP_TIMEDSEND] = { 4, 5 },
	[OP_TIMEDRECEIVE] = { 3, 4 }, [OP_NOTIFY] = { 1, 0 },
	[OP_STATUS] = { 1, 1 },
};

static const struct tclext_form mq_forms[] = {
	{ " open name oflag", 0 },
	{ " open name oflag mode mq_flags mq_maxmsg mq_msgsize", 1 },
	{ " close <mq>", 0 },
	{ " unlink <mq>", 0 },
	{ " send <mq> <binary message> {prio 0}", 0 },
	{ " receive <mq> {max_msg_size 512}", 0 },
	{ " getattr <mq>", 0 },
	{ " setattr <mq> mq_flags mq_maxmsg mq_msgsize", 0 },
	{ " timedsend <mq> <binary message> abs-seconds abs-nanosecs {prio 0}", 0 },
	{ " timedreceive <mq> abs-seconds abs-nanosecs {max_msg_size 512}", 0 },
	/* notify is not offered (every call is the usage error) and its form
	 * says so to the caller; it carries an " or" line of its own before
	 * the separator. */
	{ " notify <NOT IMPLEMENTED YET>\n or", 0 },
	{ " status <mq>", 0 },
	{ NULL, 0 },
};

static int words_fit(int op, int words)
{
	/* The range alone would let 3, 4 or 5 words through, and op_open() would then take them for
	   the short form. */
	if (op == OP_OPEN)
		return words == 2 || words == 6;
	return words >= mq_op_words[op].min && words <= mq_op_words[op].max;
}

/* Failure of a queue call: the system's text, errorCode POSIX ... */
static int posix_failure(Tcl_Interp *interp, const char *what, Tcl_Obj *word)
{
	/* Reads errno, so it comes before any call that could change it, and it also sets errorCode.
	   The result reads like "open /jobs: no such file or directory". */
	const char *reason = Tcl_PosixError(interp);

	Tcl_SetObjResult(interp, Tcl_ObjPrintf("%s %s: %s", what, Tcl_GetString(word), reason));
	return TCL_ERROR;
}

/* "queue<n>" at the start of the word; text after the number is ignored. */
static int parse_handle(Tcl_Interp *interp, Tcl_Obj *word, int *index)
{
	const char *text = Tcl_GetString(word);
	char *end;
	long n;

	if (strncmp(text, "queue", 5) == 0) {
		n = strtol(text + 5, &end, 10);
		/* strtol() leaves end at its start when there is no number, so a bare "queue" is refused.
		   "queue3" and "queue3x" both give 3, and "queue-1" gives -1, which the callers' range
		   checks turn away. Clamping keeps a huge number from wrapping to a valid slot: where long
		   has 64 bits, 4294967296 cut to an int would be 0. */
		if (end != text + 5) {
			*index = n < INT_MIN ? INT_MIN : n > INT_MAX ? INT_MAX : (int)n;
			return TCL_OK;
		}
	}
	Tcl_SetObjResult(interp, Tcl_ObjPrintf("bad queue handle \"%s\"", text));
	return TCL_ERROR;
}

/* The open queue named by a handle, and its slot. */
static int lookup_entry(Tcl_Interp *interp, struct mq_table *table, Tcl_Obj *word,
			struct mq_entry **entry, int *index)
{
	int i;

	if (parse_handle(interp, word, &i) != TCL_OK)
		return TCL_ERROR;
	/* The range test must come first, as it guards the array access. */
	if (i < 0 || i >= MQ_SLOTS || !table->slot[i]) {
		Tcl_SetObjResult(interp, Tcl_ObjPrintf("queue \"%s\" is not open", Tcl_GetString(word)));
		return TCL_ERROR;
	}
	*entry = table->slot[i];
	/* Only closing needs the slot number; other callers pass NULL. */
	if (index)
		*index = i;
	return TCL_OK;
}

/* Open flags from a list of words, any case; two different access modes
 * are refused. */
static int parse_oflag(Tcl_Interp *interp, Tcl_Obj *list, int *oflag)
{
	static const struct {
		const char *word;
		int flag;
		/* 1 for the words that exclude one another. Access modes are values rather than separate
		   bits (O_RDONLY is 0 on Linux), so a conflict would not show in the combined flags and
		   they are tracked apart. */
		int access;
	} names[] = {
		{ "RDONLY", O_RDONLY, 1 },  { "WRONLY", O_WRONLY, 1 },
		{ "RDWR", O_RDWR, 1 },	    { "CLOEXEC", O_CLOEXEC, 0 },
		{ "CREAT", O_CREAT, 0 },    { "EXCL", O_EXCL, 0 },
		{ "NONBLOCK", O_NONBLOCK, 0 },
	};
	Tcl_Obj **words;
	/* access stays -1 until a mode is named; if none is, the queue is opened read-only. */
	int count, i, access = -1, flags = 0;
	size_t n;

	if (Tcl_ListObjGetElements(interp, list, &count, &words) != TCL_OK)
		return TCL_ERROR;
	for (i = 0; i < count; i++) {
		const char *w = Tcl_GetString(words[i]);

		/* A word that matches no name leaves the flags as they are. */
		for (n = 0; n < sizeof(names) / sizeof(names[0]); n++) {
			if (strcasecmp(w, names[n].word) != 0)
				continue;
			if (!names[n].access) {
				/* {creat RDWR} gives O_CREAT | O_RDWR, and naming the same mode twice is accepted,
				   but {RDONLY WRONLY} ends in the error below. */
				flags |= names[n].flag;
			} else if (access == -1 || access == names[n].flag) {
				access = names[n].flag;
			} else {
				Tcl_SetObjResult(interp, Tcl_ObjPrintf(
					"conflicting access modes in oflag \"%s\"", Tcl_GetString(list)));
				return TCL_ERROR;
			}
			break;
		}
	}
	*oflag = flags | (access == -1 ? O_RDONLY : access);
	return TCL_OK;
}

/* w holds name and oflag, and in the long form also mode, mq_flags, mq_maxmsg and mq_msgsize. */
static int op_open(Tcl_Interp *interp, struct mq_table *table, int words, Tcl_Obj *const w[])
{
	struct mq_attr attr;
	int oflag, slot, mode = 0, value;
	int form = words == 6 ? 2 : 1;

	if (parse_oflag(interp, w[1], &oflag) != TCL_OK)
		return TCL_ERROR;
	/* Takes the lowest free slot, so handles are reused: with queue0 open, closing queue1 makes
	   the next open return queue1 again. */
	for (slot = 0; slot < MQ_SLOTS && table->slot[slot]; slot++)
		;
	/* Checked before mq_entry_open(), so that a full table neither opens nor creates a queue. */
	if (slot == MQ_SLOTS) {
		Tcl_SetObjResult(interp, Tcl_ObjPrintf("all %d queue slots in use", MQ_SLOTS));
		return TCL_ERROR;
	}
	memset(&attr, 0, sizeof(attr));
	if (form == 2) {
		if (Tcl_GetIntFromObj(interp, w[2], &mode) != TCL_OK ||
		    Tcl_GetIntFromObj(interp, w[3], &value) != TCL_OK)
			return TCL_ERROR;
		/* The word must be an integer, but mq_entry_open() hands only the two sizes to the system;
		   non-blocking mode comes from NONBLOCK in oflag. */
		attr.mq_flags = value;
		if (Tcl_GetIntFromObj(interp, w[4], &value) != TCL_OK)
			return TCL_ERROR;
		attr.mq_maxmsg = value;
		if (Tcl_GetIntFromObj(interp, w[5], &value) != TCL_OK)
			return TCL_ERROR;
		attr.mq_msgsize = value;
	}
	/* On failure mq_entry_open() leaves NULL in the slot, which therefore stays free. */
	if (mq_entry_open(&table->slot[slot], form, Tcl_GetString(w[0]), oflag,
			  (mode_t)mode, &attr))
		return posix_failure(interp, "open", w[0]);
	Tcl_SetObjResult(interp, Tcl_ObjPrintf("queue%d", slot));
	return TCL_OK;
}

static int op_close(Tcl_Interp *interp, struct mq_table *table, Tcl_Obj *handle)
{
	struct mq_entry *entry;
	int index, rc;

	if (lookup_entry(interp, table, handle, &entry, &index) != TCL_OK)
		return TCL_ERROR;
	/* A failed close leaves no usable descriptor: free the slot anyway. */
	rc = mq_entry_close(entry);
	/* Called for the message alone, and before the entry is released, while errno still belongs to
	   the close. The return value follows from rc below. */
	if (rc)
		posix_failure(interp, "close", handle);
	mq_entry_free(entry);
	table->slot[index] = NULL;
	return rc ? TCL_ERROR : TCL_OK;
}

/* at is the position the priority would have. With at 2, three words make w[2] the priority, while
   two words leave it at 0. */
static int get_priority(Tcl_Interp *interp, int words, int at, Tcl_Obj *const w[], unsigned *prio)
{
	int value = 0;

	if (words > at && Tcl_GetIntFromObj(interp, w[at], &value) != TCL_OK)
		return TCL_ERROR;
	/* Cast to unsigned, a negative number would become a huge priority. The upper limit is left to
	   the system call. */
	if (value < 0) {
		Tcl_SetObjResult(interp, Tcl_ObjPrintf("bad priority %d", value));
		return TCL_ERROR;
	}
	*prio = (unsigned)value;
	return TCL_OK;
}

/* The two words name a point on the realtime clock, counted from the epoch, and not a waiting
   time. The range of the nanoseconds is left to the system call. */
static int get_deadline(Tcl_Interp *interp, Tcl_Obj *secs, Tcl_Obj *nsecs, struct timespec *ts)
{
	Tcl_WideInt s;
	long ns;

	if (Tcl_GetWideIntFromObj(interp, secs, &s) != TCL_OK ||
	    Tcl_GetLongFromObj(interp, nsecs, &ns) != TCL_OK)
		return TCL_ERROR;
	ts->tv_sec = (time_t)s;
	ts->tv_nsec = ns;
	return TCL_OK;
}

/* send and timedsend: w[0] handle, w[1] message, then the deadline words
 * when timed, then the optional priority. */
static int op_send(Tcl_Interp *interp, struct mq_table *table, int timed, int words,
		   Tcl_Obj *const w[])
{
	struct mq_entry *entry;
	struct timespec deadline;
	unsigned char *bytes;
	unsigned prio;
	int len, rc;

	if (lookup_entry(interp, table, w[0], &entry, NULL) != TCL_OK)
		return TCL_ERROR;
	if (timed && get_deadline(interp, w[2], w[3], &deadline) != TCL_OK)
		return TCL_ERROR;
	/* The deadline takes positions 2 and 3 of a timed send, which moves the priority from 2 to 4. */
	if (get_priority(interp, words, timed ? 4 : 2, w, &prio) != TCL_OK)
		return TCL_ERROR;
	/* Fetched last on purpose: the pointer is valid only while the object stays a byte array. Tcl
	   may pass one shared object as both message and number, and converting it to an integer
	   afterwards would release these bytes. */
	bytes = Tcl_GetByteArrayFromObj(w[1], &len);
	rc = timed ? mq_entry_timedsend(entry, bytes, (size_t)len, prio, &deadline)
		   : mq_entry_send(entry, bytes, (size_t)len, prio);
	if (rc)
		return posix_failure(interp, timed ? "timedsend" : "send", w[0]);
	return TCL_OK;
}

/* receive and timedreceive: w[0] handle, then the deadline words when
 * timed.  The size word is not needed: the buffer holds the queue's
 * largest message. */
static int op_receive(Tcl_Interp *interp, struct mq_table *table, int timed, Tcl_Obj *const w[])
{
	struct mq_entry *entry;
	struct timespec deadline;
	char *buffer;
	size_t size;
	long n;

	if (lookup_entry(interp, table, w[0], &entry, NULL) != TCL_OK)
		return TCL_ERROR;
	if (timed && get_deadline(interp, w[1], w[2], &deadline) != TCL_OK)
		return TCL_ERROR;
	/* mq_receive() fails with EMSGSIZE when the buffer is smaller than the queue's mq_msgsize. The
	   value read at open still holds, since the size is fixed at creation. */
	size = entry->attr.mq_msgsize > 0 ? (size_t)entry->attr.mq_msgsize : 1;
	buffer = ckalloc(size);
	/* The NULL drops the message's priority; scripts get only the bytes. */
	n = timed ? mq_entry_timedreceive(entry, buffer, size, NULL, &deadline)
		  : mq_entry_receive(entry, buffer, size, NULL);
	if (n < 0) {
		ckfree(buffer);
		/* Polling an empty non-blocking queue gives no bytes. */
		if (!timed && errno == EAGAIN) {
			Tcl_SetObjResult(interp, Tcl_NewByteArrayObj(NULL, 0));
			return TCL_OK;
		}
		/* A timed receive reports all its failures, an expired deadline (ETIMEDOUT) among them. */
		return posix_failure(interp, timed ? "timedreceive" : "receive", w[0]);
	}
	/* The new object copies the bytes, so the buffer can be released right after. A message of
	   length 0 gives the same empty result as an empty poll. */
	Tcl_SetObjResult(interp, Tcl_NewByteArrayObj((unsigned char *)buffer, (int)n));
	ckfree(buffer);
	return TCL_OK;
}

static int op_getattr(Tcl_Interp *interp, struct mq_table *table, Tcl_Obj *handle)
{
	struct mq_entry *entry;
	struct mq_attr attr;
	Tcl_Obj *dict;

	if (lookup_entry(interp, table, handle, &entry, NULL) != TCL_OK)
		return TCL_ERROR;
	/* Asks the system anew, because the number of waiting messages changes with each send and
	   receive. */
	if (mq_entry_getattr(entry, &attr))
		return posix_failure(interp, "getattr", handle);
	dict = Tcl_NewDictObj();
	/* The NULL interpreter means no error text; the put fails only on an object that is no
	   dictionary, and this one was just made. */
	Tcl_DictObjPut(NULL, dict, Tcl_NewStringObj("mq_flags", -1), Tcl_NewLongObj(attr.mq_flags));
	Tcl_DictObjPut(NULL, dict, Tcl_NewStringObj("mq_maxmsg", -1), Tcl_NewLongObj(attr.mq_maxmsg));
	Tcl_DictObjPut(NULL, dict, Tcl_NewStringObj("mq_msgsize", -1), Tcl_NewLongObj(attr.mq_msgsize));
	Tcl_DictObjPut(NULL, dict, Tcl_NewStringObj("mq_curmsgs", -1), Tcl_NewLongObj(attr.mq_curmsgs));
	Tcl_SetObjResult(interp, dict);
	return TCL_OK;
}

/* A queue lets only mq_flags change (O_NONBLOCK); mq_maxmsg and mq_msgsize
 * must be integers but are fixed at creation. */
static int op_setattr(Tcl_Interp *interp, struct mq_table *table, Tcl_Obj *const w[])
{
	struct mq_entry *entry;
	long flags, ignored;

	if (lookup_entry(interp, table, w[0], &entry, NULL) != TCL_OK)
		return TCL_ERROR;
	/* All three words are read before the queue is touched, so a bad one changes nothing. */
	if (Tcl_GetLongFromObj(interp, w[1], &flags) != TCL_OK ||
	    Tcl_GetLongFromObj(interp, w[2], &ignored) != TCL_OK ||
	    Tcl_GetLongFromObj(interp, w[3], &ignored) != TCL_OK)
		return TCL_ERROR;
	if (mq_entry_setattr(entry, flags))
		return posix_failure(interp, "setattr", w[0]);
	return TCL_OK;
}

static int op_status(Tcl_Interp *interp, struct mq_table *table, Tcl_Obj *handle)
{
	struct mq_entry *entry;
	int index;

	/* Does not use lookup_entry(), because here an unused slot is a normal answer: "queue2" with
	   slot 2 free returns TCL_OK and "queue 2 unused", while "queue9" is an error. */
	if (parse_handle(interp, handle, &index) != TCL_OK)
		return TCL_ERROR;
	if (index < 0 || index >= MQ_SLOTS) {
		Tcl_SetObjResult(interp, Tcl_ObjPrintf("queue %d out of range", index));
		return TCL_ERROR;
	}
	entry = table->slot[index];
	if (!entry) {
		Tcl_SetObjResult(interp, Tcl_ObjPrintf("queue %d unused", index));
		return TCL_OK;
	}
	if (mq_entry_getattr(entry, NULL)) {
		Tcl_SetObjResult(interp, Tcl_ObjPrintf("queue %d read addr fail", index));
		return TCL_ERROR;
	}
	/* entry->attr was refreshed by the call above, so the message count is current. */
	Tcl_SetObjResult(interp, Tcl_ObjPrintf(
		"queue %d has name %s, currently %ld msgs - max# %ld, at most %ld per, flags %lo",
		index, entry->name, (long)entry->attr.mq_curmsgs, (long)entry->attr.mq_maxmsg,
		(long)entry->attr.mq_msgsize, (unsigned long)entry->attr.mq_flags));
	return TCL_OK;
}

static int mq_io_command(ClientData cd, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[])
{
	struct mq_table *table = cd;
	/* Skips the command and the operation, so w[0] is the handle, or the name for open. */
	Tcl_Obj *const *w = objv + 2;
	int op, words = objc - 2;

	if (objc < 2)
		return tclext_usage(interp, objv[0], TCLEXT_USAGE_EITHER, mq_forms);
	/* On failure the result already lists the valid operations, so the usage text is not needed. */
	if (Tcl_GetIndexFromObj(interp, objv[1], mq_ops, "operation", 0, &op) != TCL_OK)
		return TCL_ERROR;
	/* The handlers index w without checking its length and depend on this test: timedreceive reads
	   w[1] and w[2], which its minimum of 3 words assures. */
	if (!words_fit(op, words))
		return tclext_usage(interp, objv[0], TCLEXT_USAGE_EITHER, mq_forms);

	switch ((enum mq_op)op) {
	case OP_OPEN:
		return op_open(interp, table, words, w);
	case OP_CLOSE:
		return op_close(interp, table, w[0]);
	case OP_UNLINK: {
		struct mq_entry *entry;

		if (lookup_entry(interp, table, w[0], &entry, NULL) != TCL_OK)
			return TCL_ERROR;
		/* The slot stays in use: the handle still reaches the queue until it is closed, though the
		   name is gone. */
		return mq_entry_unlink(entry) ? posix_failure(interp, "unlink", w[0]) : TCL_OK;
	}
	case OP_SEND:
		return op_send(interp, table, 0, words, w);
	case OP_TIMEDSEND:
		return op_send(interp, table, 1, words, w);
	case OP_RECEIVE:
		return op_receive(interp, table, 0, w);
	case OP_TIMEDRECEIVE:
		return op_receive(interp, table, 1, w);
	case OP_GETATTR:
		return op_getattr(interp, table, w[0]);
	case OP_SETATTR:
		return op_setattr(interp, table, w);
	case OP_STATUS:
		return op_status(interp, table, w[0]);
	/* words_fit() has already refused notify; the case keeps the switch complete. */
	case OP_NOTIFY:
		break;
	}
	return tclext_usage(interp, objv[0], TCLEXT_USAGE_EITHER, mq_forms);
}

/* No handle can reach the queues once the command is gone: close them. */
static void free_queue_table(ClientData cd)
{
	struct mq_table *table = cd;
	int i;

	/* mq_entry_free() accepts NULL, so free slots need no test. */
	for (i = 0; i < MQ_SLOTS; i++)
		mq_entry_free(table->slot[i]);
	ckfree(table);
}

/* Tcl's load command finds this function by its name, built from the package name with a capital
   first letter and "_Init". Each interpreter that loads the package gets a table of its own, so
   handles are not shared between interpreters. */
DLLEXPORT int Posix_mq_Init(Tcl_Interp *interp)
{
	struct mq_table *table;

	if (tclext_start_package(interp, "8.6",
				 "tcl_findLibrary posix_mq 0.0.1 0.0.1 posix_mq.tcl "
				 "TCL_POSIX_MQ_PATH posix_mq_path",
				 "posix_mq", "0.0.1") != TCL_OK)
		return TCL_ERROR;
	table = (struct mq_table *)ckalloc(sizeof(*table));
	/* Zeroing marks all slots free; op_open() and free_queue_table() would otherwise follow stray
	   pointers. */
	memset(table, 0, sizeof(*table));
	/* From here the command owns the table: Tcl calls free_queue_table() when the command is
	   deleted, also when the interpreter goes away. */
	Tcl_CreateObjCommand(interp, "posix_mq::__mqIO", mq_io_command, table, free_queue_table);
	return TCL_OK;
}
