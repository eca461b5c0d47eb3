// The run's record: owned by main, passed by reference to every stage, each
// stage reading what earlier ones left and filling only its own fields.
// Frames and units: geometry/rigid.h.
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
  // Per image (row), doubles: the gripper's origin in the world (N x 3,
  // x y z) and the quaternion of gripperFromWorld's rotation (N x 4, w x y z,
  // any length): the rotation from world into gripper coordinates.
  cv::Mat robotPositions;
  cv::Mat robotQuaternions;
  cv::Mat tagOffset;  // 4 x 1 doubles: tagInGripper, homogeneous

  cv::Ptr<cv::aruco::DetectorParameters> detectorParams;
  cv::Ptr<cv::aruco::Dictionary> dictionary;

  // One entry per kept image (an image whose tag was observed), in list
  // order. Entry k of the four lists belongs to image keptImages[k] and to
  // that row of both robot matrices.
  std::vector<int> keptImages;
  std::vector<cv::Point3f> tagPointsCam;  // tagInCam: tag centre, cam frame
  std::vector<cv::Point2f> tagPixels;     // where the camera saw it, px
  std::vector<cv::Point3f> tagPointsRob;  // tagInWorld: placed by the robot

  cv::Mat rvec, tvec;       // 3 x 1 doubles: camFromWorld as rvec and tvec
  cv::Mat rotMatrix;        // 3 x 3 doubles: camFromWorld's rotation
  cv::Mat tvecRob;          // 3 x 1 doubles: the camera centre in the world
  double cameraHeight = 0;  // camera centre above the table plane
};
