// An image's size read from its file header, before anything is decoded:
// a small file can declare an image of billions of pixels.
#pragma once

#include <opencv2/core.hpp>
#include <string>

// The width and height that the header of the PNG, JPEG, BMP or PNM file
// at `path` declares. False for a path that is not a regular file (a FIFO
// is never opened), for other formats and for a header too short or
// malformed to say.
bool readImageSize(const std::string& path, cv::Size& size);
