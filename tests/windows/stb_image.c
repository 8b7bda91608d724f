// stb_image.c - Debian's stb_image (libstb-dev), an independent PNG and JPEG decoder that the
// image tests compare the system's decoder with.
#define STBI_ONLY_PNG
#define STBI_ONLY_JPEG
#define STB_IMAGE_IMPLEMENTATION
#include <stb_image.h>
