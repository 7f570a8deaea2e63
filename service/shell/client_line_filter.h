// The program's own log lines (std::clog, std::cerr) under the clients' log
// budget: a line written on the event loop, where every command and upload
// runs, is a client's doing, so it takes from the loop's ClientLines and is
// cut to ClientLog::longest_line; a line written on any other thread (an
// image run) goes out whole. Each line goes out in one write, so lines of
// two threads never splice.
#ifndef VISION_SHELL_CLIENT_LINE_FILTER_H
#define VISION_SHELL_CLIENT_LINE_FILTER_H

// Puts std::clog and std::cerr behind the filter, writing to standard
// error; once per process (later calls change nothing).
void filter_client_lines();

#endif
