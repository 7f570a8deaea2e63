/*
 * Sorts a JSON message by the keys inside its "meta" object, not by their values: {"meta":
 * {"control": null}} is still control.
 */
#include "message_kind.h"

MessageKind classify_message(const nlohmann::json& message)
{
	if (!message.is_object())
		return MessageKind::other;
	auto meta = message.find("meta");
	if (meta == message.end() || !meta->is_object())
		return MessageKind::other;
	if (meta->contains("control"))
		return MessageKind::control;
	if (meta->contains("command"))
		return MessageKind::command;
	return MessageKind::other;
}
