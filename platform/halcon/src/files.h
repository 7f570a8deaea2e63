// Object files: default extension and whole-file reads and writes.
#ifndef HALCON_STANDIN_FILES_H
#define HALCON_STANDIN_FILES_H

#include <cstdint>
#include <string>
#include <vector>

namespace HalconCpp::detail {

// file with ".hobj" added when its last path component has no extension.
std::string with_extension(const char* file);
std::vector<uint8_t> read_file(const std::string& path, const char* proc);
void write_file(const std::string& path, const std::vector<uint8_t>& bytes, const char* proc);

} // namespace HalconCpp::detail

#endif
