/*
 * Test hook of the control-tool calls' start: NULL (off) unless a test sets
 * it. session_start_command calls it right after its fork, before either
 * side's setpgid: in the child with 0, in the supervisor with the child's
 * pid. A test holds one side there to land a cancel in the window before
 * the call's group is made. Called in a forked child: only async-signal-safe
 * calls there.
 */
#ifndef SESSION_TEST_HOOK_H
#define SESSION_TEST_HOOK_H

#include <sys/types.h>

extern void (*session_start_hook)(pid_t child);

#endif
