// Received images as numbered files in one directory: image-0001.bmp,
// image-0002.jpg ...; a name already taken is skipped, never overwritten.
#ifndef PLATFORM_CONFIGTOOL_IMAGE_STORE_H
#define PLATFORM_CONFIGTOOL_IMAGE_STORE_H

#include <string>

class ImageStore {
public:
	explicit ImageStore(std::string directory);

	// Writes the image under the next free number; its path. Throws
	// std::runtime_error when the file cannot be written.
	std::string save(const std::string& data);

private:
	std::string directory_;
	unsigned next_ = 1;
};

#endif
