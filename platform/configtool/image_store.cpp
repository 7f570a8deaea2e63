/*
 * Stores each image under the first number that no file of a known format occupies, so one number
 * names one image. save() makes the directory, takes the extension from the image's first bytes,
 * claims the file by exclusive creation and fills it through write_all(). next_ carries the search
 * position from call to call.
 */
#include "image_store.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <stdexcept>

#include "reply_kind.h"

ImageStore::ImageStore(std::string directory) : directory_(std::move(directory)) {}

namespace {

void write_all(int fd, const std::string& data, const std::string& path)
{
	std::size_t done = 0;
	while (done < data.size()) {
		ssize_t n = write(fd, data.data() + done, data.size() - done);
		if (n < 0 && errno == EINTR)
			continue;
		if (n < 0)
			throw std::runtime_error("cannot write " + path + ": " + std::strerror(errno));
		// write() may take only part of the data; the loop then offers the rest.
		done += static_cast<std::size_t>(n);
	}
}

std::string numbered_path(const std::string& directory, unsigned number, const char* extension)
{
	char name[40];
	std::snprintf(name, sizeof(name), "image-%04u.%s", number, extension);
	return (std::filesystem::path(directory) / name).string();
}

// A number is one image's, whatever its format.
bool number_taken(const std::string& directory, unsigned number)
{
	for (ImageFormat f : {ImageFormat::bmp, ImageFormat::jpeg, ImageFormat::unknown})
		if (access(numbered_path(directory, number, image_extension(f)).c_str(), F_OK) == 0)
			return true;
	return false;
}

} // namespace

std::string ImageStore::save(const std::string& data)
{
	std::error_code ec;
	std::filesystem::create_directories(directory_, ec);
	if (ec)
		throw std::runtime_error("cannot create " + directory_ + ": " + ec.message());

	const char* extension = image_extension(image_format(data));
	// When an error is thrown next_ stays put, so the next call tries the same number again.
	for (;; next_++) {
		if (number_taken(directory_, next_))
			continue;
		std::string path = numbered_path(directory_, next_, extension);
		// O_EXCL: an earlier run's image keeps its file
		int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
		if (fd < 0 && errno == EEXIST)
			continue;
		if (fd < 0)
			throw std::runtime_error("cannot create " + path + ": " + std::strerror(errno));
		try {
			write_all(fd, data, path);
		} catch (...) {
			// Without the unlink a half-written image would stay and its number would count as
			// taken.
			close(fd);
			unlink(path.c_str());
			throw;
		}
		if (close(fd) != 0)
			throw std::runtime_error("cannot write " + path + ": " + std::strerror(errno));
		next_++;
		return path;
	}
}
