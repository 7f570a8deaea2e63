/*
 * Points a descriptor at an unlinked temporary file for the object's lifetime, then restores it;
 * take() reads on from where it last stopped.
 */
#include "stderr_capture.h"

#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <unistd.h>

StreamCapture::StreamCapture(int fd) : fd_(fd)
{
	char path[] = "/tmp/zoq-capture-XXXXXX";

	fflush(fd_ == 2 ? stderr : stdout);
	file_ = mkstemp(path);
	if (file_ < 0)
		throw std::runtime_error("mkstemp");
	unlink(path);
	saved_ = dup(fd_);
	dup2(file_, fd_);
}

StreamCapture::~StreamCapture()
{
	fflush(fd_ == 2 ? stderr : stdout);
	dup2(saved_, fd_);
	close(saved_);
	close(file_);
}

std::string StreamCapture::take()
{
	std::string out;
	char buf[4096];
	ssize_t n;

	fflush(fd_ == 2 ? stderr : stdout);
	// pread leaves the file offset alone; the redirected descriptor shares it, so later output
	// still lands at the end.
	while ((n = pread(file_, buf, sizeof(buf), taken_)) > 0) {
		out.append(buf, static_cast<size_t>(n));
		taken_ += n;
	}
	return out;
}
