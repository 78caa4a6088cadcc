// Icons: reading .ico files, and the two resource forms of an icon: the
// icon group (RT_GROUP_ICON, a directory of the images by resource number)
// and one RT_ICON resource per image, as Windows stores them in programs.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kovac {

struct IconImage {
  // As in the file's directory entry; a width or height of 0 means 256.
  uint8_t width = 0;
  uint8_t height = 0;
  uint8_t colorCount = 0;
  uint16_t planes = 0;
  uint16_t bitCount = 0;
  std::string data;  // a bitmap (BITMAPINFOHEADER, colours, mask) or a PNG
};

// Reads an .ico file. Throws BuildError naming `what` when the bytes are
// not an icon file: a cursor or other kind, no images, entries that reach
// past the end, images that are neither a bitmap nor a PNG.
std::vector<IconImage> ReadIconFile(const std::string& bytes, const std::string& what);

// The group directory for images stored as RT_ICON resources numbered
// firstId, firstId + 1, ...
std::string IconGroupData(const std::vector<IconImage>& images, uint16_t firstId);

// The resource numbers that a group directory lists, in order. Throws
// BuildError naming `what` when it is not a group directory.
std::vector<uint16_t> IconGroupIds(const std::string& group, const std::string& what);

}  // namespace kovac
