// The runtime version that replies and delivery messages name.
#ifndef VISION_RUNTIME_VERSION_H
#define VISION_RUNTIME_VERSION_H

constexpr const char* runtime_version = "5.0.0";

#endif
