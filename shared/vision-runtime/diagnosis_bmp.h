// Reading a BMP image back into an input block: the image an HTTP client
// saved (grey pixels, with diagnosis data: the BMP header area, net time,
// port inputs and statistics of the image's input block), so that a
// configuration tool can process it again. A plain BMP gives the pixels
// only.
//
// What is read of the file: the pixel-data offset at byte 10 of the file
// header; the pixels, from there to the end of the file, copied unchanged
// into DataId 1; the marker "DIAGNOSESUPPORT" at byte 1078; at byte 1094 a
// DataId directory (16-bit count, 16-bit version 1, 12 bytes, 16-byte
// entries with offsets counted from byte 1094) whose sections are copied
// into the sections of the same ids that can hold them; and the first bytes
// of the file into DataId 5, as many as it holds.
#ifndef VISION_DIAGNOSIS_BMP_H
#define VISION_DIAGNOSIS_BMP_H

#include <istream>
#include <string>

#include "block_binding.h"

// The address of DataId 1 of input, holding the image. ImageSize {pixel
// bytes, capacity of DataId 1} when the pixels do not fit (nothing copied);
// ReadFailure when the headers or the pixels cannot be read. Recorded
// sections that do not fit their section are skipped; a missing marker or
// another directory version ends the reading without error.
char* read_diagnosis_bmp(std::istream& in, const DataBlock& input);
// The same from a file; FileMissing when nothing exists at path.
char* load_diagnosis_bmp(const std::string& path, const DataBlock& input);

#endif
