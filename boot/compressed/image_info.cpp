// Build facts the boot image carries: the image_info record the header points at and the build
// banner that randomised placement hashes (its first 164 bytes).
#include "boot.h"
#include <generated/version.h>

extern "C" __used const struct image_info image_info = {
	{ 'Z', 'w', 'o', 'K' }, 16, 16, 0x8000000A,
};

constexpr u32 BUILD_BANNER_HASHED = 164;
constexpr u32 BUILD_BANNER_SIZE = sizeof(ZANTOR_BUILD_BANNER) > BUILD_BANNER_HASHED ?
				  sizeof(ZANTOR_BUILD_BANNER) : BUILD_BANNER_HASHED;
// Shorter banners are padded with zero bytes up to the hashed length.
extern "C" __used const char build_banner[BUILD_BANNER_SIZE] = ZANTOR_BUILD_BANNER;
