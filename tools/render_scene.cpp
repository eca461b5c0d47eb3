// render_scene: writes a synthetic calibcheck scene into a folder.
//
// A DICT_4X4_50 tag on a gripper, seen from a camera about 2 m above a table
// at world z 0.61, looking down. The folder receives data_camera.yml,
// imageFile.xml, data_robot.yml, the images (images/img_NNN.png) and
// truth.yml with the true camera pose. Everything follows from the seed.
//
// Conventions, as the tool reads them: quaternions are w x y z and not of
// unit length; the tag centre is p + R(q)^T * offset, so the tag's axes in
// world coordinates are the columns of R(q)^T.
#include <Eigen/Geometry>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <opencv2/aruco.hpp>
#include <opencv2/calib3d.hpp>
#include <opencv2/core.hpp>
#include <opencv2/core/eigen.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <string>
#include <vector>

#include "measure/aruco_compat.h"

namespace {

struct Options {
  std::string out = ".";
  uint64_t seed = 1;
  int images = 20;
  int width = 1280;
  int height = 960;
  bool distortion = true;
  double blur = 0.8;      // Gaussian sigma, px
  double noise = 2.0;     // Gaussian sigma, grey levels
  int repeat = 1;         // the list and robot rows name every image this often
  double robotNoise = 0;  // Gaussian sigma added to each written position, m
  int moveIndex = -1;     // robot row moved by `move` after rendering
  Eigen::Vector3d move = Eigen::Vector3d::Zero();  // world, m
};

const double kMarkerLength = 0.05;                    // black square side, m
const Eigen::Vector3d kTagOffset(0.087, 0.032, 0.0);  // gripper frame, m
const int kMarkerPixels = 600;                        // master marker side
const int kQuietPixels = 100;                         // white margin per side
const int kSupersample = 4;
const double kTable = 90;  // grey level of the table

struct Camera {
  Eigen::Matrix3d K;
  std::vector<double> dist;  // k1 k2 p1 p2 k3
  Eigen::Matrix3d Rwc;       // camera axes in world
  Eigen::Vector3d C;         // camera centre, world
};

Eigen::Matrix3d axisAngle(double angle, const Eigen::Vector3d& axis) {
  return Eigen::AngleAxisd(angle, axis.normalized()).toRotationMatrix();
}

Camera makeCamera(const Options& o) {
  Camera cam;
  const double f = 1.40625 * o.width;
  cam.K << f, 0, (o.width - 1) / 2.0 + 7.3, 0, f * 1.0005,
      (o.height - 1) / 2.0 - 5.1, 0, 0, 1;
  cam.dist = o.distortion
                 ? std::vector<double>{-0.12, 0.09, 0.0008, -0.0005, -0.02}
                 : std::vector<double>(5, 0.0);
  // Looking down (camera z = world -z), turned about the vertical and tilted
  // a little so that no axis lines up with the world's.
  const Eigen::Matrix3d down = Eigen::Vector3d(1, -1, -1).asDiagonal();
  cam.Rwc = axisAngle(0.35, Eigen::Vector3d::UnitZ()) * down *
            axisAngle(0.04, Eigen::Vector3d::UnitY()) *
            axisAngle(-0.03, Eigen::Vector3d::UnitX());
  cam.C = Eigen::Vector3d(0.04, -0.03, 2.0);
  return cam;
}

// Normalised image coordinates -> distorted normalised coordinates.
Eigen::Vector2d distort(const Camera& cam, const Eigen::Vector2d& p) {
  const double k1 = cam.dist[0], k2 = cam.dist[1], p1 = cam.dist[2],
               p2 = cam.dist[3], k3 = cam.dist[4];
  const double x = p.x(), y = p.y(), r2 = x * x + y * y;
  const double radial = 1 + r2 * (k1 + r2 * (k2 + r2 * k3));
  return {x * radial + 2 * p1 * x * y + p2 * (r2 + 2 * x * x),
          y * radial + p1 * (r2 + 2 * y * y) + 2 * p2 * x * y};
}

// Inverse of distort by fixed-point iteration; exact to ~1e-14 for the mild
// distortion used here.
Eigen::Vector2d undistort(const Camera& cam, const Eigen::Vector2d& d) {
  Eigen::Vector2d p = d;
  for (int it = 0; it < 50; ++it) {
    const Eigen::Vector2d step = d - distort(cam, p);
    p += step;
    if (step.squaredNorm() < 1e-30) break;
  }
  return p;
}

Eigen::Vector2d projectPixel(const Camera& cam,
                             const Eigen::Vector3d& camPoint) {
  const Eigen::Vector2d d = distort(cam, camPoint.head<2>() / camPoint.z());
  return {cam.K(0, 0) * d.x() + cam.K(0, 2), cam.K(1, 1) * d.y() + cam.K(1, 2)};
}

struct Pose {
  Eigen::Quaterniond q;  // as written: w x y z, scaled, R(q)^T = tag axes
  Eigen::Vector3d p;     // gripper position, world
  Eigen::Matrix3d Rct;   // tag axes in camera frame
  Eigen::Vector3d tct;   // tag centre in camera frame
};

// Draws a gripper pose whose tag lies in view, facing the camera.
Pose drawPose(const Options& o, const Camera& cam, cv::RNG& rng) {
  const Eigen::Matrix3d Rcw = cam.Rwc.transpose();
  const double plate =
      kMarkerLength * (kMarkerPixels + 2 * kQuietPixels) / kMarkerPixels;
  for (;;) {
    const double u = rng.uniform(0.1, 0.9) * o.width;
    const double v = rng.uniform(0.1, 0.9) * o.height;
    const double tagZ = rng.uniform(0.66, 0.95);
    const Eigen::Vector3d ray =
        cam.Rwc * Eigen::Vector3d((u - cam.K(0, 2)) / cam.K(0, 0),
                                  (v - cam.K(1, 2)) / cam.K(1, 1), 1.0);
    const Eigen::Vector3d centre = cam.C + ray * ((tagZ - cam.C.z()) / ray.z());

    const double tiltAxis = rng.uniform(0.0, 2 * M_PI);
    const Eigen::Matrix3d Rwt =
        axisAngle(rng.uniform(0.0, 0.3),
                  Eigen::Vector3d(std::cos(tiltAxis), std::sin(tiltAxis), 0)) *
        axisAngle(rng.uniform(-M_PI, M_PI), Eigen::Vector3d::UnitZ());

    Pose pose;
    pose.Rct = Rcw * Rwt;
    pose.tct = Rcw * (centre - cam.C);
    bool inView = true;
    for (const double sx : {-0.5, 0.5}) {
      for (const double sy : {-0.5, 0.5}) {
        const Eigen::Vector3d corner =
            pose.tct + pose.Rct * Eigen::Vector3d(sx * plate, sy * plate, 0);
        const Eigen::Vector2d px = projectPixel(cam, corner);
        inView = inView && px.x() > 10 && px.y() > 10 &&
                 px.x() < o.width - 10 && px.y() < o.height - 10;
      }
    }
    if (!inView) continue;

    const Eigen::Quaterniond unit(Eigen::Matrix3d(Rwt.transpose()));
    const double scale = rng.uniform(0.6, 1.8) * (rng.uniform(0, 2) ? 1 : -1);
    pose.q = Eigen::Quaterniond(unit.coeffs() * scale);
    pose.p = centre - Rwt * kTagOffset;
    return pose;
  }
}

// Renders the tag plate (marker plus white quiet zone) into a table-grey
// image: each output pixel is supersampled, traced back through the lens and
// onto the tag plane, and the samples are box-averaged.
cv::Mat renderImage(const Options& o, const Camera& cam, const Pose& pose,
                    const cv::Mat& plate, cv::RNG& rng) {
  cv::Mat image(o.height, o.width, CV_32F, cv::Scalar(kTable));
  const double plateSide = kMarkerLength * plate.cols / kMarkerPixels;

  cv::Rect box;
  for (const double sx : {-0.5, 0.5}) {
    for (const double sy : {-0.5, 0.5}) {
      const Eigen::Vector2d px = projectPixel(
          cam, pose.tct + pose.Rct * Eigen::Vector3d(sx * plateSide,
                                                     sy * plateSide, 0));
      const cv::Rect corner(cvFloor(px.x()) - 3, cvFloor(px.y()) - 3, 7, 7);
      box = box.empty() ? corner : (box | corner);
    }
  }
  box &= cv::Rect(0, 0, o.width, o.height);

  const int s = kSupersample;
  cv::Mat mapX(box.height * s, box.width * s, CV_32F);
  cv::Mat mapY(mapX.size(), CV_32F);
  const Eigen::Vector3d normal = pose.Rct.col(2);
  const double planeDistance = normal.dot(pose.tct);
  for (int r = 0; r < mapX.rows; ++r) {
    for (int c = 0; c < mapX.cols; ++c) {
      // Sample centre in output pixel coordinates (pixel centres on integers).
      const double u = box.x + (c + 0.5) / s - 0.5;
      const double v = box.y + (r + 0.5) / s - 0.5;
      const Eigen::Vector2d n = undistort(
          cam,
          {(u - cam.K(0, 2)) / cam.K(0, 0), (v - cam.K(1, 2)) / cam.K(1, 1)});
      const Eigen::Vector3d ray(n.x(), n.y(), 1.0);
      const Eigen::Vector3d onPlane = ray * (planeDistance / normal.dot(ray));
      const Eigen::Vector3d tag = pose.Rct.transpose() * (onPlane - pose.tct);
      // Plate image: column grows with tag x, row with -tag y.
      mapX.at<float>(r, c) =
          static_cast<float>((tag.x() / plateSide + 0.5) * plate.cols - 0.5);
      mapY.at<float>(r, c) =
          static_cast<float>((0.5 - tag.y() / plateSide) * plate.rows - 0.5);
    }
  }
  cv::Mat fine, coarse;
  cv::remap(plate, fine, mapX, mapY, cv::INTER_LINEAR, cv::BORDER_CONSTANT,
            cv::Scalar(kTable));
  cv::resize(fine, coarse, box.size(), 0, 0, cv::INTER_AREA);
  coarse.copyTo(image(box));

  if (o.blur > 0) cv::GaussianBlur(image, image, cv::Size(0, 0), o.blur);
  if (o.noise > 0) {
    cv::Mat noise(image.size(), CV_32F);
    rng.fill(noise, cv::RNG::NORMAL, 0, o.noise);
    image += noise;
  }
  cv::Mat out;
  image.convertTo(out, CV_8U);
  return out;
}

cv::Mat toCv(const Eigen::MatrixXd& m) {
  cv::Mat out;
  cv::eigen2cv(m, out);
  return out;
}

bool parseOptions(int argc, char** argv, Options& o) {
  int a = 1;
  try {
    for (; a + 1 < argc; a += 2) {
      const std::string key = argv[a], value = argv[a + 1];
      if (key == "--move-robot") {
        if (a + 4 >= argc) return false;
        o.moveIndex = std::stoi(value);
        o.move = Eigen::Vector3d(std::stod(argv[a + 2]), std::stod(argv[a + 3]),
                                 std::stod(argv[a + 4]));
        a += 3;
      } else if (key == "--robot-noise") {
        o.robotNoise = std::stod(value);
      } else if (key == "--out") {
        o.out = value;
      } else if (key == "--seed") {
        o.seed = std::stoull(value);
      } else if (key == "--images") {
        o.images = std::stoi(value);
      } else if (key == "--width") {
        o.width = std::stoi(value);
      } else if (key == "--height") {
        o.height = std::stoi(value);
      } else if (key == "--distortion") {
        o.distortion = value == "on";
      } else if (key == "--blur") {
        o.blur = std::stod(value);
      } else if (key == "--noise") {
        o.noise = std::stod(value);
      } else if (key == "--repeat") {
        o.repeat = std::stoi(value);
      } else {
        return false;
      }
    }
  } catch (const std::exception&) {
    return false;  // a value that is not a number
  }
  return a == argc && o.images > 0 && o.width >= 64 && o.height >= 64 &&
         o.repeat > 0 && o.moveIndex < o.images && o.robotNoise >= 0;
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  if (!parseOptions(argc, argv, o)) {
    std::cerr << "usage: render_scene [--out DIR] [--seed N] [--images N] "
                 "[--width PX] [--height PX] [--distortion on|off] "
                 "[--blur SIGMA] [--noise SIGMA] [--repeat K] "
                 "[--robot-noise SIGMA] [--move-robot INDEX DX DY DZ]\n";
    return 2;
  }
  std::filesystem::create_directories(o.out + "/images");
  const Camera cam = makeCamera(o);
  cv::RNG rng(o.seed);

  cv::Mat plate;
  const cv::Ptr<cv::aruco::Dictionary> dictionary = makeTagDictionary();

  cv::Mat quaternions(o.images, 4, CV_64F), positions(o.images, 3, CV_64F);
  std::vector<std::string> paths;
  for (int i = 0; i < o.images; ++i) {
    const cv::Mat marker = drawTagMarker(*dictionary, i % 50, kMarkerPixels);
    cv::copyMakeBorder(marker, plate, kQuietPixels, kQuietPixels, kQuietPixels,
                       kQuietPixels, cv::BORDER_CONSTANT, cv::Scalar(255));
    plate.convertTo(plate, CV_32F);

    const Pose pose = drawPose(o, cam, rng);
    const double q[4] = {pose.q.w(), pose.q.x(), pose.q.y(), pose.q.z()};
    for (int c = 0; c < 4; ++c) quaternions.at<double>(i, c) = q[c];
    for (int c = 0; c < 3; ++c) positions.at<double>(i, c) = pose.p[c];

    char name[32];
    std::snprintf(name, sizeof(name), "images/img_%03d.png", i);
    paths.push_back(name);
    if (!cv::imwrite(o.out + "/" + name,
                     renderImage(o, cam, pose, plate, rng))) {
      std::cerr << "cannot write " << o.out << "/" << name << "\n";
      return 1;
    }
  }

  cv::FileStorage camera(o.out + "/data_camera.yml", cv::FileStorage::WRITE);
  camera << "camera_matrix" << toCv(cam.K);
  camera << "distortion_coefficients" << cv::Mat(cam.dist, true);
  camera.release();

  // Written by hand with one <_> element per path: the library's writer
  // puts strings side by side, which reads back as a plain string, not a
  // sequence, when there is only one. --repeat K lists the images K times
  // over, with their robot rows: a long run whose every image costs the same
  // work as in the short one.
  std::ofstream list(o.out + "/imageFile.xml");
  list << "<?xml version=\"1.0\"?>\n<opencv_storage>\n<images>\n";
  for (int k = 0; k < o.repeat; ++k) {
    for (const std::string& path : paths)
      list << "  <_>\"" << path << "\"</_>\n";
  }
  list << "</images>\n</opencv_storage>\n";
  list.close();

  // Faults of the robot side, applied after rendering so that the images
  // stay those of the true poses: noise on every written position (its own
  // seed, so the images do not change with it) and one row moved.
  if (o.robotNoise > 0) {
    cv::Mat noise(positions.size(), CV_64F);
    cv::RNG(o.seed ^ 0x9e3779b97f4a7c15ull)
        .fill(noise, cv::RNG::NORMAL, 0, o.robotNoise);
    positions += noise;
  }
  if (o.moveIndex >= 0) {
    for (int c = 0; c < 3; ++c)
      positions.at<double>(o.moveIndex, c) += o.move[c];
  }

  cv::FileStorage robot(o.out + "/data_robot.yml", cv::FileStorage::WRITE);
  cv::Mat repeatedQuaternions, repeatedPositions;
  cv::repeat(quaternions, o.repeat, 1, repeatedQuaternions);
  cv::repeat(positions, o.repeat, 1, repeatedPositions);
  robot << "quaternions" << repeatedQuaternions << "position"
        << repeatedPositions;
  robot.release();

  const Eigen::Matrix3d Rcw = cam.Rwc.transpose();
  cv::Mat rvec;
  cv::Rodrigues(toCv(Rcw), rvec);
  cv::FileStorage truth(o.out + "/truth.yml", cv::FileStorage::WRITE);
  truth << "rvec" << rvec << "tvec" << toCv(-Rcw * cam.C) << "camera_position"
        << toCv(cam.C) << "robot_noise" << o.robotNoise << "moved_robot_row"
        << o.moveIndex;
  truth.release();
  return 0;
}
