// HDevEngine: handle on the process-wide engine state.
#include "HDevEngineCpp.h"

#include "engine_state.h"
#include "tuple_text.h"

#include <stdexcept>

namespace HDevEngineCpp {

using hdevengine_standin::EngineState;

namespace {

// Passes calls on an engine handle to the single EngineState of the process, so every handle sees
// the same path, attributes, debug flag and global variables. Null names become empty text where a
// std::string is built from them. The standard exceptions caught here leave as HDevEngineException
// of the general category, and lists of names leave as text tuples.
[[noreturn]] void engine_error(const std::exception& e)
{
	throw HDevEngineException(e.what(), HDevEngineException::ExceptionGeneral);
}

} // namespace

void HDevEngine::SetEngineAttribute(const char* name, const HalconCpp::HTuple& value)
{
	try {
		EngineState::instance().set_attribute(name ? name : "", value);
	} catch (const std::invalid_argument& e) {
		engine_error(e);
	}
}

HalconCpp::HTuple HDevEngine::GetEngineAttribute(const char* name) const
{
	try {
		return EngineState::instance().attribute(name ? name : "");
	} catch (const std::invalid_argument& e) {
		engine_error(e);
	}
}

void HDevEngine::StartDebugServer()
{
	EngineState::instance().start_debug_server();
}

void HDevEngine::StopDebugServer()
{
	EngineState::instance().stop_debug_server();
}

void HDevEngine::SetProcedurePath(const char* path)
{
	EngineState::instance().set_path(path);
}

void HDevEngine::AddProcedurePath(const char* path)
{
	EngineState::instance().add_path(path);
}

HalconCpp::HTuple HDevEngine::GetProcedureNames() const
{
	std::vector<std::string> names;
	// Uses rescan() rather than snapshot(), so library files changed since the last scan are read
	// again. The range binds to a member of the returned snapshot, which keeps that temporary
	// alive for the whole loop.
	for (const auto& p : EngineState::instance().rescan().procedures)
		names.push_back(p->name);
	return hdevengine_standin::text_tuple(names);
}

HalconCpp::HTuple HDevEngine::GetGlobalCtrlVarTuple(const char* name) const
{
	try {
		return EngineState::instance().global(name ? name : "");
	} catch (const std::out_of_range& e) {
		throw HDevEngineException(e.what(), HDevEngineException::ExceptionGeneral);
	}
}

void HDevEngine::SetGlobalCtrlVarTuple(const char* name, const HalconCpp::HTuple& value)
{
	// Refuses null and empty alike; the getter instead turns null into an empty name and lets the
	// lookup decide.
	if (!name || !*name)
		throw HDevEngineException("global variable without name", HDevEngineException::ExceptionGeneral);
	EngineState::instance().set_global(name, value);
}

HalconCpp::HTuple HDevEngine::GetGlobalCtrlVarNames() const
{
	return hdevengine_standin::text_tuple(EngineState::instance().global_names());
}

} // namespace HDevEngineCpp
