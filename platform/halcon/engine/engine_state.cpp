// Process-wide engine state: path, libraries, attributes, globals.
#include "engine_state.h"

#include "tuple_text.h"

#include <sys/stat.h>

#include <algorithm>
#include <iostream>
#include <set>
#include <stdexcept>

namespace hdevengine_standin {

namespace {

// Splits at colons and drops empty parts: "a::b:" gives "a" and "b". The path must not be null;
// both callers check that first.
std::vector<std::string> split_path(const char* path)
{
	std::vector<std::string> out;
	std::string all = path;
	size_t start = 0;
	while (start <= all.size()) {
		size_t end = all.find(':', start);
		if (end == std::string::npos)
			end = all.size();
		if (end > start)
			out.push_back(all.substr(start, end - start));
		start = end + 1;
	}
	return out;
}

void require_boolean_text(const std::string& name, const HalconCpp::HTuple& value)
{
	std::string text = single_text(value);
	if (text != "true" && text != "false")
		throw std::invalid_argument("engine attribute " + name + " takes \"true\" or \"false\"");
}

} // namespace

// Never destroyed: engines of objects with static storage are destroyed at
// exit, after this state would be, and still set the path then.
EngineState& EngineState::instance()
{
	static EngineState* state = new EngineState;
	return *state;
}

void EngineState::set_attribute(const std::string& name, const HalconCpp::HTuple& value)
{
	// Name and value are checked before the lock is taken, so a refused value leaves the stored
	// one as it was.
	if (name == "execute_procedures_jit_compiled" || name == "debug_wait_for_connection") {
		require_boolean_text(name, value);
	} else if (name == "debug_port") {
		long port = single_integer(value);
		if (port < 1 || port > 65535)
			throw std::invalid_argument("engine attribute debug_port out of range");
	} else if (name == "debug_password") {
		single_text(value);
	} else {
		throw std::invalid_argument("unknown engine attribute " + name);
	}
	std::lock_guard<std::mutex> lock(mutex_);
	attributes_[name] = value;
}

// An attribute that was never set answers with its default. The names here must match those
// accepted by set_attribute, or a valid attribute would be reported as unknown.
HalconCpp::HTuple EngineState::attribute(const std::string& name) const
{
	std::lock_guard<std::mutex> lock(mutex_);
	auto it = attributes_.find(name);
	if (it != attributes_.end())
		return it->second;
	if (name == "execute_procedures_jit_compiled" || name == "debug_wait_for_connection")
		return HalconCpp::HTuple("false");
	if (name == "debug_port")
		return HalconCpp::HTuple(static_cast<HalconCpp::Hlong>(57786));
	if (name == "debug_password")
		return HalconCpp::HTuple("");
	throw std::invalid_argument("unknown engine attribute " + name);
}

// There is no debugger to serve here; the state is kept so that start and
// stop pair up, and the log shows what a debugger would have been offered.
void EngineState::start_debug_server()
{
	std::lock_guard<std::mutex> lock(mutex_);
	if (debug_running_)
		return;
	debug_running_ = true;
	// The fallback port repeats the default in attribute(), which cannot be called here because it
	// takes mutex_ again; change both together.
	auto port = attributes_.find("debug_port");
	std::clog << "HDevEngine: debug server started (port "
		  << (port != attributes_.end() ? single_integer(port->second) : 57786)
		  << "; stand-in: no network server)" << std::endl;
}

void EngineState::stop_debug_server()
{
	std::lock_guard<std::mutex> lock(mutex_);
	if (!debug_running_)
		return;
	debug_running_ = false;
	std::clog << "HDevEngine: debug server stopped" << std::endl;
}

bool EngineState::debug_server_running() const
{
	std::lock_guard<std::mutex> lock(mutex_);
	return debug_running_;
}

// Replaces the whole path; null empties it. Libraries that stay on it keep their cache entry and
// are read again only if their file changed.
void EngineState::set_path(const char* path)
{
	std::lock_guard<std::mutex> lock(mutex_);
	path_.clear();
	if (path)
		path_ = split_path(path);
	// Forget libraries that left the path; they are read again if they come back.
	for (auto it = cache_.begin(); it != cache_.end();)
		it = std::find(path_.begin(), path_.end(), it->first) == path_.end() ? cache_.erase(it)
										       : std::next(it);
	// Each path needs a cache entry before the rebuild, which looks it up with at() and would
	// throw without one.
	for (const auto& p : path_)
		refresh_locked(p);
	rebuild_locked();
}

// Appends to the path, so libraries already there win over the new ones for procedures of the same
// name.
void EngineState::add_path(const char* path)
{
	if (!path)
		return;
	std::lock_guard<std::mutex> lock(mutex_);
	for (auto& p : split_path(path)) {
		// Must come before the move below, which empties p.
		refresh_locked(p);
		path_.push_back(std::move(p));
	}
	rebuild_locked();
}

std::vector<std::string> EngineState::path() const
{
	std::lock_guard<std::mutex> lock(mutex_);
	return path_;
}

// Reads a library when it is new or its file changed; answers whether the
// cached entry changed.
bool EngineState::refresh_locked(const std::string& path)
{
	struct stat st;
	CachedLibrary entry;
	// A failed stat does not end the call: the load is still tried and supplies the error text.
	// The inode tells apart a file replaced by another of equal size and time.
	if (stat(path.c_str(), &st) == 0) {
		// Widened before multiplying, as nanoseconds soon outgrow 32 bits: 2.5 s is already
		// 2500000000.
		entry.mtime_ns = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
		entry.size = static_cast<int64_t>(st.st_size);
		entry.inode = static_cast<uint64_t>(st.st_ino);
	}
	auto it = cache_.find(path);
	if (it != cache_.end() && it->second.mtime_ns == entry.mtime_ns &&
	    it->second.size == entry.size && it->second.inode == entry.inode)
		return false;

	try {
		entry.library = load_procedure_library(path);
	} catch (const LibraryError& e) {
		// The failure is cached with the file's stamp, so an unchanged broken file is neither
		// parsed nor logged again. It also replaces a version that loaded earlier, whose
		// procedures then leave the snapshot.
		entry.error = e.what();
		std::clog << "HDevEngine: skipping " << e.what() << std::endl;
	}
	cache_[path] = std::move(entry);
	return true;
}

// Builds the procedure list from the cache without reading files. Path order decides: if two
// libraries both define "p", the earlier one supplies it. The caller holds mutex_.
void EngineState::rebuild_locked()
{
	PathSnapshot next;
	std::set<std::string> names;
	std::set<std::string> files;
	for (const auto& p : path_) {
		// A library listed twice counts at its first place only.
		if (!files.insert(p).second)
			continue;
		const CachedLibrary& entry = cache_.at(p);
		if (!entry.library)
			continue;
		for (const auto& def : entry.library->procedures)
			if (names.insert(def->name).second)
				next.procedures.push_back(def);
	}
	// Relaxed is enough for this load because the update runs under mutex_.
	next.generation = generation_.load(std::memory_order_relaxed) + 1;
	current_ = std::move(next);
	// Stored after current_ is replaced and still under the lock, so a reader that sees the new
	// number and then calls snapshot() gets that state or a later one.
	generation_.store(current_.generation, std::memory_order_release);
}

// Checks the files on the path for changes and returns a copy of the resulting state. Without a
// change the generation stays the same, so callers can compare it to keep what they derived.
PathSnapshot EngineState::rescan()
{
	std::lock_guard<std::mutex> lock(mutex_);
	bool changed = false;
	// The |= form refreshes every library; a short-circuiting || would stop checking after the
	// first change.
	for (const auto& p : path_)
		changed |= refresh_locked(p);
	if (changed)
		rebuild_locked();
	return current_;
}

// Unlike rescan(), this does not look at the files and may lag behind them.
PathSnapshot EngineState::snapshot() const
{
	std::lock_guard<std::mutex> lock(mutex_);
	return current_;
}

// Gives the messages of the last load attempts without trying again; a path listed twice appears
// twice.
std::vector<std::string> EngineState::skipped_libraries() const
{
	std::lock_guard<std::mutex> lock(mutex_);
	std::vector<std::string> out;
	for (const auto& p : path_) {
		const CachedLibrary& entry = cache_.at(p);
		if (!entry.library)
			out.push_back(entry.error);
	}
	return out;
}

void EngineState::set_global(const std::string& name, const HalconCpp::HTuple& value)
{
	std::lock_guard<std::mutex> lock(mutex_);
	globals_[name] = value;
}

// Returns a copy, so a later set_global does not alter it. An undefined name throws instead of
// giving an empty tuple.
HalconCpp::HTuple EngineState::global(const std::string& name) const
{
	std::lock_guard<std::mutex> lock(mutex_);
	auto it = globals_.find(name);
	if (it == globals_.end())
		throw std::out_of_range("global control variable " + name + " is not defined");
	return it->second;
}

std::vector<std::string> EngineState::global_names() const
{
	std::lock_guard<std::mutex> lock(mutex_);
	std::vector<std::string> out;
	for (const auto& kv : globals_)
		out.push_back(kv.first);
	return out;
}

} // namespace hdevengine_standin
