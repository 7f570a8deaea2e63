// Model teaching: what the six teaching commands and the teaching routines
// they run share.
#ifndef VISION_COMMANDS_WS_TEACH_H
#define VISION_COMMANDS_WS_TEACH_H

#include <stdexcept>
#include <string>

#include <nlohmann/json.hpp>

// A request member a teaching command cannot work with (missing, of the
// wrong type, a model number out of range). Answered as a failed command,
// before anything reaches a bank or a procedure.
class TeachRequestError : public std::invalid_argument {
public:
	using std::invalid_argument::invalid_argument;
};

// param[key] as a model number: an integral JSON number from lowest to
// 2147483647. Anything else throws TeachRequestError naming the member.
int request_model_number(const nlohmann::json& param, const char* key, int lowest);

// param["model_type"] as a string; TeachRequestError otherwise.
std::string request_model_type(const nlohmann::json& param);

#endif
