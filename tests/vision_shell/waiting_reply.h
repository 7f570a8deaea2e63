// A command's waiting reply, {"meta":{"command":<command>,"active":1}}: the
// command found the program held by an image run and waits for it; its
// answer comes after it.
#ifndef TESTS_VISION_SHELL_WAITING_REPLY_H
#define TESTS_VISION_SHELL_WAITING_REPLY_H

#include <nlohmann/json.hpp>

inline bool is_waiting_reply(const nlohmann::json& reply)
{
	if (!reply.is_object() || reply.size() != 1 || !reply.contains("meta"))
		return false;
	const nlohmann::json& meta = reply["meta"];
	return meta.is_object() && meta.size() == 2 && meta.contains("command") &&
	       meta.value("active", nlohmann::json()) == 1;
}

#endif
