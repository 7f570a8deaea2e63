// Replacing a file's content so that a failed write keeps the old content:
// the new bytes go to a file beside the target, which is then renamed over
// it. Where a rename cannot replace the target (a directory without write
// access, a target that is a symbolic link or a mount point) the target is
// written in place instead. Failures throw std::runtime_error naming the
// path and the system's reason.
#ifndef VISION_FILE_REPLACE_H
#define VISION_FILE_REPLACE_H

#include <cstddef>
#include <string>

void replace_file_contents(const std::string& path, const void* data, size_t size);

// The same through a temporary file of a given name: the bytes go to
// temporary (created or truncated), which is renamed over path once the
// write and the close succeeded. On failure temporary is removed, path is
// left as it was, and std::runtime_error is thrown.
void replace_file_through(const std::string& path, const std::string& temporary, const void* data,
			  size_t size);

#endif
