// The image server's kept file from outside: as it lies now, and what a
// program of the server's user may do to it while the server runs.
#ifndef TESTS_HTTPDB_KEPT_FILE_H
#define TESTS_HTTPDB_KEPT_FILE_H

#include <cstddef>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <unistd.h>

extern "C" {
#include "kept_state.h"
}

namespace httpdbtest {

// The file read rather than mapped (a file cut under a mapping would
// fault): true when it is whole, of this build's size and header, as a
// kill now would leave it for the next start.
inline bool keptFileWhole(const std::string &path, HttpdbKept *k)
{
	char bytes[sizeof(HttpdbKept) + 1];
	int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
	if (fd < 0)
		return false;
	ssize_t n = pread(fd, bytes, sizeof(bytes), 0);
	close(fd);
	if (n != static_cast<ssize_t>(sizeof(HttpdbKept)))
		return false;
	std::memcpy(k, bytes, sizeof(*k));
	return k->magic == HTTPDB_KEPT_MAGIC && k->size == sizeof(*k) &&
	       k->version == HTTPDB_KEPT_VERSION;
}

// A change to the file by someone else (0, or -1 with errno), and the line
// the server says when it has written the file anew after it.
struct KeptDamage {
	const char *name;
	int (*damage)(const std::string &path);
	const char *line;
};

#define KEPT_WRITTEN_ANEW(what) "kept state (" HTTPDB_KEPT_FILE ") " what ": written anew"

inline const KeptDamage kKeptCutToNothing{
	"CutToNothing", [](const std::string &path) { return truncate(path.c_str(), 0); },
	KEPT_WRITTEN_ANEW("cut short")
};
inline const KeptDamage kKeptCutInItsSlots{
	"CutInItsSlots",
	[](const std::string &path) {
		return truncate(path.c_str(), offsetof(HttpdbKept, inFlight) + 4);
	},
	KEPT_WRITTEN_ANEW("cut short")
};
inline const KeptDamage kKeptRemoved{
	"Removed", [](const std::string &path) { return unlink(path.c_str()); },
	KEPT_WRITTEN_ANEW("removed")
};
inline const KeptDamage kKeptRenamedAway{
	"RenamedAway",
	[](const std::string &path) { return rename(path.c_str(), (path + ".old").c_str()); },
	KEPT_WRITTEN_ANEW("removed")
};

}  // namespace httpdbtest

#endif
