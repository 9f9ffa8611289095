/*
 * Turns a host folder into a disc image. --whole-disc may appear anywhere, the first two other
 * arguments are the folder and the image, and a third one clears folder so the usage text is
 * printed. Exits 2 on bad usage and 1 when writing fails.
 */
#include <cstdio>
#include <cstring>
#include <string>

#include "tools/disc_writer/disc_writer.h"

// make_disc_image [--whole-disc] <folder> <image>
int main(int argc, char** argv) {
  disc_writer::DiscImageOptions options;
  std::string folder, image;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--whole-disc") == 0) {
      options.whole_disc = true;
    } else if (folder.empty()) {
      folder = argv[i];
    } else if (image.empty()) {
      image = argv[i];
    } else {
      folder.clear();
      break;
    }
  }
  if (folder.empty() || image.empty()) {
    std::fprintf(stderr, "usage: make_disc_image [--whole-disc] <folder> <image>\n");
    return 2;
  }
  std::string error;
  if (!disc_writer::WriteDiscImageFromFolder(folder, image, options, &error)) {
    std::fprintf(stderr, "make_disc_image: %s\n", error.c_str());
    return 1;
  }
  return 0;
}
