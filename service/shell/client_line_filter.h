// The program's own log lines (std::clog, std::cerr) under the clients' log
// budget: a line written on a thread that serves clients (the event loop,
// the thread that runs the program for them), where every command and
// upload runs, is a client's doing, so it takes from the thread's
// ClientLines, as the current ClientLines::Speaker's, by the kind its text
// shows (line_kind), and is cut to ClientLog::longest_line; a line written
// on any other thread (an image run) goes out whole. Records of the logging
// core are counted when they are made, so they pass whole and uncounted.
// Each line goes out in one write, so lines of two threads never splice.
#ifndef VISION_SHELL_CLIENT_LINE_FILTER_H
#define VISION_SHELL_CLIENT_LINE_FILTER_H

// Puts std::clog and std::cerr behind the filter, writing to standard
// error; once per process (later calls change nothing).
void filter_client_lines();

// While one lives, what the calling thread writes through the filter was
// counted before (a record the logging core's console sink writes): it
// goes out as it comes, beside any line of the program's in the making.
class CountedLines {
public:
	CountedLines();
	~CountedLines();
	CountedLines(const CountedLines&) = delete;
	CountedLines& operator=(const CountedLines&) = delete;

private:
	const bool previous_;
};

#endif
