// kovac's own artwork, drawn at build time by resources/draw_art.py: the
// icon every installer gets unless its script names one (16 to 64 pixels
// and a 256-pixel PNG image, as an .ico file), and the component tree's
// pictures at 24 and 32 pixels (bitmap resources without file header).
#pragma once

#include <cstddef>

namespace kovac {

extern const unsigned char kBuiltinIcon[];
extern const size_t kBuiltinIconSize;
extern const unsigned char kBuiltinTreeStates24[];
extern const size_t kBuiltinTreeStates24Size;
extern const unsigned char kBuiltinTreeStates32[];
extern const size_t kBuiltinTreeStates32Size;

}  // namespace kovac
