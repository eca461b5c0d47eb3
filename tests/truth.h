// What the renderer wrote to truth.yml, for the end-to-end tests.
#pragma once

#include <opencv2/core.hpp>

#include "tests/util/test_util.h"

namespace scene {

// The 3-vector `key` of the scene in `dir` (gripper_from_camera_tvec,
// tag_in_world, ...).
inline cv::Vec3d truthVector(const testutil::TempDir& dir, const char* key) {
  cv::FileStorage truth(dir.file("truth.yml"), cv::FileStorage::READ);
  cv::Mat value;
  truth[key] >> value;
  return cv::Vec3d(value);
}

}  // namespace scene
