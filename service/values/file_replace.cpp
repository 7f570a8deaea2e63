/*
 * Writes a file by filling a temporary one and renaming it over the target, so readers of the path
 * see either the old or the new content. The bytes are synced and the descriptor closed before the
 * rename, so a write error shows up while the old file still stands. One entry point picks its own
 * temporary name and can fall back to writing in place; the other uses the caller's name and has
 * no fallback.
 */
#include "file_replace.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <stdexcept>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

std::runtime_error failure(const char* what, const std::string& path, int err)
{
	return std::runtime_error(std::string("cannot ") + what + " '" + path + "': " + std::strerror(err));
}

// 0, or the errno of the first failing write, fsync or close; fd is closed.
int write_all_and_close(int fd, const void* data, size_t size)
{
	const char* p = static_cast<const char*>(data);
	int err = 0;
	while (size > 0) {
		ssize_t n = ::write(fd, p, size);
		if (n < 0) {
			// A signal interrupted the call before it wrote anything, so the same bytes are tried
			// again.
			if (errno == EINTR)
				continue;
			err = errno;
			break;
		}
		p += n;
		size -= static_cast<size_t>(n);
	}
	// EINVAL means that the target, a pipe for example, does not support syncing, which does not
	// count as a failed write.
	if (!err && ::fsync(fd) != 0 && errno != EINVAL)
		err = errno;
	if (::close(fd) != 0 && !err)
		err = errno;
	return err;
}

// Opening truncates, so the old content is gone before the first write; callers come here only
// where a rename is ruled out.
void write_in_place(const std::string& path, const void* data, size_t size)
{
	int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
	if (fd < 0)
		throw failure("open", path, errno);
	int err = write_all_and_close(fd, data, size);
	if (err)
		throw failure("write", path, err);
}

// A new file beside path, or -1 with errno set.
int create_beside(const std::string& path, std::string& name)
{
	static std::atomic<unsigned> counter{0};
	for (int attempt = 0; attempt < 100; attempt++) {
		// The process id separates processes and the atomic counter separates threads and calls;
		// O_EXCL turns a leftover file of the same name into EEXIST and thus another attempt.
		name = path + ".new-" + std::to_string(::getpid()) + "-" + std::to_string(counter++);
		int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
		if (fd >= 0 || errno != EEXIST)
			return fd;
	}
	return -1;
}

bool rename_cannot_replace(int err)
{
	return err == EBUSY || err == EXDEV || err == EPERM || err == EACCES;
}

} // namespace

void replace_file_contents(const std::string& path, const void* data, size_t size)
{
	struct stat old;
	bool exists = ::lstat(path.c_str(), &old) == 0;
	// A link is written through, as before; anything else but a regular
	// file fails in place with its own error.
	if (exists && !S_ISREG(old.st_mode)) {
		write_in_place(path, data, size);
		return;
	}

	std::string temp;
	int fd = create_beside(path, temp);
	if (fd < 0) {
		// No file can be made beside the target, yet the target itself may still be writable.
		if (errno == EACCES || errno == EPERM || errno == ENAMETOOLONG) {
			write_in_place(path, data, size);
			return;
		}
		throw failure("create a file beside", path, errno);
	}
	// Carries over the permission bits before any data is written: a mode of 0100640 masked with
	// 07777 gives 0640, whatever the umask left on the new file.
	if (exists)
		(void)::fchmod(fd, old.st_mode & 07777);
	int err = write_all_and_close(fd, data, size);
	if (err) {
		::unlink(temp.c_str());
		throw failure("write", temp, err);
	}
	if (::rename(temp.c_str(), path.c_str()) != 0) {
		// Saved at once, since unlink may overwrite errno.
		err = errno;
		::unlink(temp.c_str());
		if (!rename_cannot_replace(err))
			throw failure("replace", path, err);
		write_in_place(path, data, size);
	}
}

void replace_file_through(const std::string& path, const std::string& temporary, const void* data,
			  size_t size)
{
	// O_TRUNC accepts a leftover from an earlier run, while O_NOFOLLOW makes the open fail if the
	// name is a symbolic link.
	int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666);
	if (fd < 0)
		throw failure("open", temporary, errno);
	int err = write_all_and_close(fd, data, size);
	if (!err && ::rename(temporary.c_str(), path.c_str()) != 0)
		err = errno;
	if (err) {
		::unlink(temporary.c_str());
		throw failure("replace", path, err);
	}
}
