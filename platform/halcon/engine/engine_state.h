// The process-wide engine state behind the HDevEngine handle objects:
// procedure path and the libraries read from it, engine attributes, the
// debug-server flag and the global control variables. Thread-safe.
#pragma once

#include "procedure_library.h"

#include "HalconCpp.h"

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace hdevengine_standin {

// The procedures visible on the path, first definition of a name first.
struct PathSnapshot {
	uint64_t generation = 0;
	std::vector<ProcedurePtr> procedures;	// path order, then file order
};

class EngineState {
public:
	static EngineState& instance();

	void set_attribute(const std::string& name, const HalconCpp::HTuple& value);
	HalconCpp::HTuple attribute(const std::string& name) const;

	void start_debug_server();
	void stop_debug_server();
	bool debug_server_running() const;

	// Entries are library files; one argument may list several, separated
	// by ':'. A null or empty path empties the path.
	void set_path(const char* path);
	void add_path(const char* path);
	std::vector<std::string> path() const;

	// Re-reads changed library files, then answers the procedures on the path.
	PathSnapshot rescan();
	// The state of the last scan, without touching the file system.
	PathSnapshot snapshot() const;
	uint64_t generation() const { return generation_.load(std::memory_order_acquire); }

	// Why library files on the path were skipped at the last scan.
	std::vector<std::string> skipped_libraries() const;

	void set_global(const std::string& name, const HalconCpp::HTuple& value);
	// Throws std::out_of_range for a variable never set.
	HalconCpp::HTuple global(const std::string& name) const;
	std::vector<std::string> global_names() const;

private:
	EngineState() = default;

	struct CachedLibrary {
		int64_t mtime_ns = -1;
		int64_t size = -1;
		uint64_t inode = 0;
		std::shared_ptr<const ProcedureLibrary> library;	// null when unusable
		std::string error;
	};

	void rebuild_locked();
	bool refresh_locked(const std::string& path);

	mutable std::mutex mutex_;
	std::vector<std::string> path_;
	std::map<std::string, CachedLibrary> cache_;
	PathSnapshot current_;
	std::atomic<uint64_t> generation_{1};
	std::map<std::string, HalconCpp::HTuple> attributes_;
	bool debug_running_ = false;
	std::map<std::string, HalconCpp::HTuple> globals_;
};

} // namespace hdevengine_standin
