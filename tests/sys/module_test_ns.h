// Guard of the tests that rewrite the camera's fixed paths: they run only in
// the namespaces of in-module-ns, where /usr/libexec and /sys/class/thermal
// are tmpfs of their own. Run anywhere else they must touch nothing.
#pragma once

#include <sys/statfs.h>
#include <linux/magic.h>

inline bool inModuleTestNamespace()
{
	struct statfs a, b;
	return statfs("/usr/libexec", &a) == 0 && a.f_type == TMPFS_MAGIC &&
	       statfs("/sys/class/thermal", &b) == 0 && b.f_type == TMPFS_MAGIC;
}

#define ASSERT_IN_MODULE_TEST_NAMESPACE()                                              \
	ASSERT_TRUE(inModuleTestNamespace())                                           \
		<< "run this test through tests/sys/in-module-ns; it rewrites fixed paths"
