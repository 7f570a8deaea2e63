// The serialized-item format (see README): a 12-byte header {"ZHSI",
// u16 version 1, u16 kind, u32 payload length} and the payload of a tuple,
// an object tuple or a handle. Readers refuse truncated or corrupt bytes
// with H_ERR_FORMAT and never read outside the bytes given.
#ifndef HALCON_STANDIN_CODEC_H
#define HALCON_STANDIN_CODEC_H

#include <cstdint>
#include <vector>

#include "halconcpp/HDict.h"
#include "halconcpp/HIconic.h"

namespace HalconCpp::detail {

enum class ItemKind : uint16_t { Tuple = 1, Object = 2, Handle = 3 };

std::vector<uint8_t> encode_tuple(const HTuple& t);
std::vector<uint8_t> encode_object(const HObject& o);
std::vector<uint8_t> encode_handle(const HHandle& h);

HTuple decode_tuple(const uint8_t* p, size_t n, const char* proc);
HObject decode_object(const uint8_t* p, size_t n, const char* proc);
HHandle decode_handle(const uint8_t* p, size_t n, const char* proc);

HSerializedItem make_item(std::vector<uint8_t> bytes);
// The bytes of an initialised item (H_ERR_HANDLE otherwise).
std::pair<const uint8_t*, size_t> item_bytes(const HSerializedItem& item, const char* proc);

} // namespace HalconCpp::detail

#endif
