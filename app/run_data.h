// The run's record: owned by main, passed by reference to every stage, each
// stage reading what earlier ones left and filling only its own fields.
#pragma once

#include <cstdint>
#include <opencv2/aruco.hpp>
#include <opencv2/core.hpp>
#include <string>
#include <vector>

struct RunData {
  std::vector<std::string> imageList;  // image paths, in file order
  int32_t imageCount = 0;              // entries of imageList
  cv::Mat cameraMatrix;                // 3 x 3, element type as stored
  cv::Mat distCoeffs;                  // OpenCV order, element type as stored
  cv::Mat robotPositions;              // N x 3 doubles: gripper x y z (world)
  cv::Mat robotQuaternions;            // N x 4 doubles: gripper w x y z (world)
  cv::Mat tagOffset;  // 4 x 1 doubles: homogeneous tag centre, gripper frame

  cv::Ptr<cv::aruco::DetectorParameters> detectorParams;
  cv::Ptr<cv::aruco::Dictionary> dictionary;

  // One entry per kept image (an image whose tag was observed), in list
  // order. Entry k of the four lists belongs to image keptImages[k] and to
  // that row of both robot matrices.
  std::vector<int> keptImages;
  std::vector<cv::Point3f> tagPointsCam;  // tag centre, camera frame
  std::vector<cv::Point2f> tagPixels;     // tag centre seen in the image, px
  std::vector<cv::Point3f> tagPointsRob;  // tag centre placed by robot, world

  cv::Mat rvec, tvec;       // 3 x 1 doubles: world -> camera pose
  cv::Mat rotMatrix;        // 3 x 3 doubles: world -> camera rotation
  cv::Mat tvecRob;          // 3 x 1 doubles: camera centre in world
  double cameraHeight = 0;  // camera above the table plane
};
