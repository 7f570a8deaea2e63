// Captures what the code under test writes to standard error (or standard
// output) into a temporary file for byte-exact checks. The file is only
// appended to, so threads of the code under test may keep writing while a
// test takes what is there.
#pragma once

#include <string>
#include <sys/types.h>

class StreamCapture {
public:
	explicit StreamCapture(int fd = 2);
	~StreamCapture();
	StreamCapture(const StreamCapture &) = delete;
	StreamCapture &operator=(const StreamCapture &) = delete;

	// Everything written since construction (or the last take()).
	std::string take();

private:
	int fd_;
	int saved_;
	int file_;
	off_t taken_ = 0;	// bytes already handed out by take()
};
