/*
 * Classifies a text on the worker, then hands the result to done.
 */
#include "text_parser.h"

#include <memory>
#include <utility>

void TextParser::parse(std::string text, done_handler done)
{
	auto source = std::make_shared<std::string>(std::move(text));
	// Shared by both steps, so the result outlives the first.
	auto message = std::make_shared<TextMessage>();
	worker_.call(
		[source, message] {
			*message = classify_text_message(*source);
			*source = std::string();
		},
		[message, done = std::move(done)] { done(*message); });
}
