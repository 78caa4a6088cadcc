/*
 * Parses .ico files into IconImage records, and writes and reads the icon-group directory that
 * ties RT_ICON resources together. ReadIconFile checks the 6-byte header and then each 16-byte
 * file entry, copying every image's bytes out by its offset and size and checking that they form a
 * PNG or a bitmap of the listed size. IconGroupData writes the same header with 14-byte entries
 * that carry a resource number instead of a file offset, numbering the images from firstId;
 * IconGroupIds reads those numbers back from such a directory.
 */
#include "builder/pe/icon_file.h"

#include "builder/block_writer.h"

namespace kovac {

namespace {

constexpr size_t DirectoryHeaderSize = 6;
constexpr size_t FileEntrySize = 16;
constexpr size_t GroupEntrySize = 14;
constexpr uint16_t IconKind = 1;
constexpr uint16_t CursorKind = 2;
// Eight signature bytes are compared; the literal's terminating NUL is not.
const char PngSignature[] = "\x89PNG\r\n\x1a\n";

// Little-endian reads with no range check of their own; callers check the bounds first.
uint32_t U32(const std::string& b, size_t at) {
  return (uint32_t)(uint8_t)b[at] | ((uint32_t)(uint8_t)b[at + 1] << 8) | ((uint32_t)(uint8_t)b[at + 2] << 16) |
         ((uint32_t)(uint8_t)b[at + 3] << 24);
}

uint16_t U16(const std::string& b, size_t at) { return (uint16_t)((uint8_t)b[at] | ((uint8_t)b[at + 1] << 8)); }

void Append16(std::string& out, uint16_t v) {
  out += (char)v;
  out += (char)(v >> 8);
}

void Append32(std::string& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out += (char)(v >> (8 * i));
}

}  // namespace

std::vector<IconImage> ReadIconFile(const std::string& bytes, const std::string& what) {
  auto fail = [&](const std::string& why) { throw BuildError("the icon \"" + what + "\" " + why); };
  // The header's first word must be zero; the second tells icons (1) from cursors (2), and the
  // third is the image count.
  if (bytes.size() < DirectoryHeaderSize || U16(bytes, 0) != 0) fail("is not an icon file (.ico)");
  uint16_t kind = U16(bytes, 2);
  if (kind == CursorKind) fail("is a cursor, not an icon");
  if (kind != IconKind) fail("is not an icon file (.ico)");
  uint16_t count = U16(bytes, 4);
  if (count == 0) fail("holds no images");
  // Checked before the loop so that every entry read below lies inside the bytes: 3 images need 6
  // + 3 × 16 = 54 bytes.
  if (DirectoryHeaderSize + FileEntrySize * (size_t)count > bytes.size())
    fail("is cut short: its directory lists more images than it holds");

  std::vector<IconImage> images;
  for (size_t i = 0; i < count; ++i) {
    size_t e = DirectoryHeaderSize + FileEntrySize * i;
    IconImage image;
    image.width = (uint8_t)bytes[e];
    image.height = (uint8_t)bytes[e + 1];
    image.colorCount = (uint8_t)bytes[e + 2];
    image.planes = U16(bytes, e + 4);
    image.bitCount = U16(bytes, e + 6);
    uint32_t size = U32(bytes, e + 8);
    uint32_t offset = U32(bytes, e + 12);
    std::string number = "image " + std::to_string(i + 1);
    // Comparing size with bytes.size() - offset, only after offset is known not to pass the end,
    // avoids overflow in offset + size.
    if (size == 0 || offset > bytes.size() || size > bytes.size() - offset)
      fail("is cut short: " + number + " reaches past the end of the file");
    image.data = bytes.substr(offset, size);
    bool png = image.data.compare(0, 8, PngSignature, 8) == 0;
    // A bitmap image starts with its 40-byte header, whose first field is that header's own size.
    bool bitmap = size >= 40 && U32(image.data, 0) == 40;
    if (!png && !bitmap) fail("has an " + number + " that is neither a bitmap nor a PNG image");
    if (bitmap) {
      // The height counts the colour bits and the mask.
      uint32_t w = U32(image.data, 4), h = U32(image.data, 8);
      // A 32-pixel entry needs a bitmap 32 wide and 64 high; an entry of 0 stands for 256, so its
      // bitmap must be 256 by 512.
      uint32_t wantW = image.width ? image.width : 256, wantH = image.height ? image.height : 256;
      if (w != wantW || h != 2 * wantH)
        fail("has an " + number + " whose size differs from its directory entry");
    }
    images.push_back(image);
  }
  return images;
}

std::string IconGroupData(const std::vector<IconImage>& images, uint16_t firstId) {
  std::string out;
  Append16(out, 0);
  Append16(out, IconKind);
  Append16(out, (uint16_t)images.size());
  for (size_t i = 0; i < images.size(); ++i) {
    const IconImage& image = images[i];
    out += (char)image.width;
    out += (char)image.height;
    out += (char)image.colorCount;
    // The reserved byte, always zero.
    out += '\0';
    Append16(out, image.planes);
    Append16(out, image.bitCount);
    Append32(out, (uint32_t)image.data.size());
    // Takes the place of the file entry's 4-byte offset, which is why a group entry is 14 bytes
    // rather than 16.
    Append16(out, (uint16_t)(firstId + i));
  }
  return out;
}

std::vector<uint16_t> IconGroupIds(const std::string& group, const std::string& what) {
  if (group.size() < DirectoryHeaderSize || U16(group, 0) != 0 || U16(group, 2) != IconKind)
    throw BuildError(what + " has an icon group that is not an icon directory");
  size_t count = U16(group, 4);
  if (DirectoryHeaderSize + GroupEntrySize * count > group.size())
    throw BuildError(what + " has an icon group cut short");
  std::vector<uint16_t> ids;
  // The resource number is the last field of each 14-byte entry, at its byte 12.
  for (size_t i = 0; i < count; ++i) ids.push_back(U16(group, DirectoryHeaderSize + GroupEntrySize * i + 12));
  return ids;
}

}  // namespace kovac
