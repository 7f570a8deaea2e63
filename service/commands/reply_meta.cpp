// The "meta" objects of the command layer's replies. Objects are written
// with their keys in ascending order, as every JSON object of the runtime.
#include "vision_program.h"

#include "client_text.h"
#include "program_status.h"
#include "runtime_version.h"

using nlohmann::json;

json VisionProgram::reply_meta(const std::string& command, int64_t active, bool vsm) const
{
	json meta = {{"command", command}, {"active", active}};
	if (vsm)
		meta["VSM"] = {{"version", runtime_version}, {"offline", offline}};
	return meta;
}

json VisionProgram::error_meta(const std::string& command, int64_t active, uint32_t error_id,
			       const std::string& error_string, uint8_t error_source) const
{
	return add_error(reply_meta(command, active, true), error_id, error_string, error_source);
}

json VisionProgram::add_error(json meta, uint32_t error_id, const std::string& error_string, uint8_t error_source)
{
	meta["error"] = 1;
	meta["errorId"] = error_id;
	// Error texts may quote what a client sent, and every reply goes to
	// every client.
	meta["errorString"] = cut_text(error_string, error_text_bytes);
	meta["errorSource"] = static_cast<unsigned>(error_source);
	return meta;
}

json VisionProgram::status_meta(const std::string& command, int64_t active, bool detail) const
{
	json meta = reply_meta(command, active, detail);
	meta.merge_patch(program_status_json(*this, detail));
	return meta;
}
