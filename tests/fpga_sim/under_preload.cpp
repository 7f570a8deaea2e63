// Runs the test program under the preload library: before anything else the
// program starts itself again with LD_PRELOAD naming it (and, for sanitizer
// builds, the link-order check relaxed, since the preloaded library comes
// before the sanitizer runtime).
#include <cstdlib>
#include <cstring>
#include <string>

#include <unistd.h>

namespace {

__attribute__((constructor)) void underPreload(int argc, char **argv, char **)
{
	(void)argc;
	const char *cur = getenv("LD_PRELOAD");
	if (cur && strstr(cur, ZFS_PRELOAD_PATH))
		return;
	std::string asan = getenv("ASAN_OPTIONS") ? getenv("ASAN_OPTIONS") : "";
	asan += (asan.empty() ? "" : ":");
	asan += "verify_asan_link_order=0";
	setenv("ASAN_OPTIONS", asan.c_str(), 1);
	setenv("LD_PRELOAD", ZFS_PRELOAD_PATH, 1);
	execv("/proc/self/exe", argv);
	_exit(127);
}

} // namespace
