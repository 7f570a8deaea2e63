/*
 * Keeps two process-wide settings and lets callers change or query them by name. SetSystem
 * validates name, type and value before storing, so a rejected call changes nothing. The region
 * code reads the neighborhood through detail::neighborhood each time it runs, so a change affects
 * later calls only.
 */
#include "halconcpp/HSystem.h"

#include <atomic>

#include "error.h"
#include "settings.h"

namespace HalconCpp {

namespace {

// Atomic, because threads may read the settings while another one sets them.
std::atomic<int> g_neighborhood{8};
std::atomic<bool> g_clip_region{true};

std::string one_name(const HTuple& name)
{
	if (name.Length() != 1)
		detail::raise("set_system", "one parameter name expected", H_ERR_COUNT);
	return name[0].S().Str();
}

} // namespace

int detail::neighborhood()
{
	return g_neighborhood.load();
}

void SetSystem(const HTuple& name, const HTuple& value)
{
	std::string n = one_name(name);
	if (value.Length() != 1)
		detail::raise("set_system", "one value expected", H_ERR_COUNT);
	if (n == "clip_region") {
		// A value of another type becomes an empty string and is then rejected below, like any
		// wrong word.
		std::string v = value[0].Type() == eElemString ? value[0].S().Str() : "";
		if (v != "true" && v != "false")
			detail::raise("set_system", "clip_region takes \"true\" or \"false\"", H_ERR_VALUE);
		g_clip_region = v == "true";
	} else if (n == "neighborhood") {
		// Likewise, a non-integer such as 8.0 turns into 0 and fails the test.
		Hlong v = value[0].Type() == eElemLong ? value[0].L() : 0;
		if (v != 4 && v != 8)
			detail::raise("set_system", "neighborhood takes 4 or 8", H_ERR_VALUE);
		g_neighborhood = int(v);
	} else {
		detail::raise("set_system", "unknown system parameter '" + n + "'", H_ERR_VALUE);
	}
}

HTuple GetSystem(const HTuple& name)
{
	std::string n = one_name(name);
	if (n == "clip_region")
		return HTuple(g_clip_region ? "true" : "false");
	if (n == "neighborhood")
		return HTuple(Hlong(g_neighborhood));
	detail::raise("get_system", "unknown system parameter '" + n + "'", H_ERR_VALUE);
}

} // namespace HalconCpp
