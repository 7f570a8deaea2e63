// What the server makes of a client's text, as the benchmarks print it: a
// figure of a text meant to be taken says little once a bound refuses it.
#ifndef BENCH_SHELL_TEXT_KIND_NAME_H
#define BENCH_SHELL_TEXT_KIND_NAME_H

#include "websocket_messages.h"

inline const char* kind_name(TextMessage::Kind kind)
{
	switch (kind) {
	case TextMessage::Kind::json:
		return "taken";
	case TextMessage::Kind::refused:
		return "refused";
	case TextMessage::Kind::unparseable:
		return "not JSON";
	default:
		return "control";
	}
}

#endif
