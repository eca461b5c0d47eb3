// render_scene: writes a synthetic calibcheck scene into a folder.
//
// A DICT_4X4_50 tag on a gripper, seen from a camera about 2 m above a table
// at world z 0.61, looking down. The folder receives data_camera.yml,
// imageFile.xml, data_robot.yml, the images (images/img_NNN.png, or .jpg)
// and truth.yml with the true camera pose, the options and what each image
// shows. Everything follows from the seed; the options that make a capture
// look real draw from a random stream of their own, so that a scene without
// them is the same whatever they would have drawn.
//
// Conventions, as the tool reads them: quaternions are w x y z and not of
// unit length; the tag centre is p + R(q)^T * offset, so the tag's axes in
// world coordinates are the columns of R(q)^T.
#include <Eigen/Geometry>
#include <algorithm>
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
#include <optional>
#include <string>
#include <vector>

#include "cell/robot_pose.h"
#include "geometry/rotation.h"
#include "io/hand_eye.h"
#include "io/number_text.h"
#include "io/rig.h"
#include "measure/aruco_compat.h"
#include "target/board.h"
#include "tools/image_effects.h"
#include "tools/scene_bag.h"

namespace {

// The faults the renderer plants in the files it writes (--fault).
enum class FaultKind {
  offset,
  quaternionOrder,
  rotationDirection,
  inverted,
  unit,
  focal,
  principal,
  cameraResolution,
  side,
  cameraOffset,
  cameraFrame,
};

// Each kind's name and how many values follow it.
struct FaultName {
  FaultKind kind;
  const char* name;
  int values;
};
const FaultName kFaultNames[] = {
    {FaultKind::offset, "offset", 3},
    {FaultKind::quaternionOrder, "quaternion-order", 0},
    {FaultKind::rotationDirection, "rotation-direction", 0},
    {FaultKind::inverted, "inverted", 0},
    {FaultKind::unit, "unit", 1},
    {FaultKind::focal, "focal", 1},
    {FaultKind::principal, "principal", 2},
    {FaultKind::cameraResolution, "camera-resolution", 1},
    {FaultKind::side, "side", 1},
    {FaultKind::cameraOffset, "camera-offset", 3},
    {FaultKind::cameraFrame, "camera-frame", 0},
};

const FaultName* faultNamed(const std::string& name) {
  for (const FaultName& known : kFaultNames)
    if (name == known.name) return &known;
  return nullptr;
}

const char* faultName(FaultKind kind) {
  for (const FaultName& known : kFaultNames)
    if (kind == known.kind) return known.name;
  return "";
}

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
  std::string background = "flat";                 // flat, texture or clutter
  double light = 0;       // brightness change across the image, fraction
  double vignette = 0;    // corner darkening, fraction
  double motionBlur = 0;  // length, px
  int jpeg = 0;           // JPEG quality; 0 writes PNG
  double occlude = 0;     // fraction of the tag's quiet zone under a finger
  int distractors = 0;    // other markers lying on the table
  double distractorShare = 0.25;  // fraction of images showing each one
  double focalScale = 1;  // focal length over the default: tag size in px
  double spread = 1;      // pose spread in depth and across the image
  double tilt = 0.3;      // largest tilt of the tag from facing the camera, rad
  double turn = M_PI;     // largest turn about the tag's normal, rad
  std::string view = "down";  // down: from 2 m above; side: along the cell
  int tagId = -1;  // the tag's marker id; -1: image i shows id i % markers
  // The tag and the table of calibcheck's cell unless an option says else.
  std::string dictionary = defaultRig().dictionary;
  double markerSide = defaultRig().markerSide;  // black square side, m
  Eigen::Vector3d tagOffset{defaultRig().tagOffset.val};  // tagInGripper, m
  double tableHeight = defaultRig().tableHeight;  // world z of the table, m
  // Derived from the dictionary: the master marker's side in px (a whole
  // number of px per module) and the plate's side in m.
  int markerPixels = 600;
  double plateSide = 0;
  // Planted faults of the written files, in the order given: the images
  // stay those of the true cell.
  struct Fault {
    FaultKind kind;
    std::vector<double> values;
  };
  std::vector<Fault> faults;
  std::string writeTag;  // write only the tag to print, to this PNG
  // The true camera pose in this hand-eye format; none: not written.
  HandEyeFormat writeHandEye = HandEyeFormat::none;
  std::string writeBag;   // also write the scene as a recording (.mcap, .db3)
  int bagImageRate = 10;  // its images per second
  double bagJitterMm = 0, bagJitterDeg = 0;  // its tf's encoder noise
  // eye-to-hand: the camera stands in the world, the tag rides the gripper;
  // eye-in-hand: the camera rides the gripper, the tag lies on the table.
  Mount mount = Mount::eyeToHand;
  // The target: calibcheck's tag, or a board in its place whose reference
  // point (targetPoint in the board frame, else the board's centre) sits
  // where the tag's centre would. Board lengths in m; 0: the kind's default.
  TargetKind target = TargetKind::tag;
  cv::Size innerCorners{9, 6};  // chessboard
  cv::Size squares{7, 5};       // charuco
  cv::Size markers{4, 3};       // grid
  double squareSide = 0;        // chessboard 0.03, charuco 0.04
  double markerGap = 0.01;      // grid
  int firstId = 0;              // grid
  bool legacyPattern = false;   // charuco
  std::optional<Eigen::Vector3d> targetPoint;
  // --poses: the gripper's poses from a controller's pose file (its
  // first --images rows, read as calibcheck-report reads them with the
  // rig's defaults) in place of drawn ones.
  std::string poses;
  PoseFormat poseFormat = PoseFormat::quatWxyz;
  std::vector<RobotRow> poseRows;
  double cover = 0;  // charuco, grid: share of the board every other image
                     // hides under a grey patch
  bool markerSideGiven = false, dictionaryGiven = false;
};

bool isBoard(const Options& o) { return isBoard(o.target); }

// --target tags: a cube on the gripper, a tag on each face but the one it
// is mounted by (ids --first-id to --first-id + 4).
constexpr int kCubeFaces = 5;

// The rig of the board the images show, at its true lengths.
Rig boardRig(const Options& o) {
  Rig rig = defaultRig();
  rig.dictionary = o.dictionary;
  rig.markerSide = o.markerSide;
  rig.target.kind = o.target;
  if (o.target == TargetKind::chessboard)
    rig.target.innerCorners = o.innerCorners;
  if (o.target == TargetKind::charuco) rig.target.squares = o.squares;
  if (o.target == TargetKind::grid) rig.target.markers = o.markers;
  if (o.target != TargetKind::grid) rig.target.squareSide = o.squareSide;
  if (o.target == TargetKind::grid) {
    rig.target.markerGap = o.markerGap;
    rig.target.firstId = o.firstId;
  }
  rig.target.legacyPattern = o.legacyPattern;
  if (o.targetPoint)
    rig.target.point =
        cv::Vec3d(o.targetPoint->x(), o.targetPoint->y(), o.targetPoint->z());
  return rig;
}

// The board's pattern in the board frame (x along its columns, y along its
// rows, m): from (0, 0) to `extent`, a chessboard's squares one square
// beyond it all round. Its centre is the middle of the extent.
Eigen::Vector2d boardExtent(const Options& o) {
  if (o.target == TargetKind::chessboard)
    return Eigen::Vector2d(o.innerCorners.width - 1,
                           o.innerCorners.height - 1) *
           o.squareSide;
  if (o.target == TargetKind::charuco)
    return Eigen::Vector2d(o.squares.width, o.squares.height) * o.squareSide;
  return Eigen::Vector2d(o.markers.width, o.markers.height) * o.markerSide +
         Eigen::Vector2d(o.markers.width - 1, o.markers.height - 1) *
             o.markerGap;
}

// The reference point in the board frame.
Eigen::Vector3d boardPoint(const Options& o) {
  if (o.targetPoint) return *o.targetPoint;
  const Eigen::Vector2d centre = boardExtent(o) / 2;
  return {centre.x(), centre.y(), 0};
}

// Whether the board shows marker `id` (a tag's is the tag's own id).
bool boardUsesId(const Options& o, int id) {
  if (o.target == TargetKind::charuco) return id < o.squares.area() / 2;
  if (o.target == TargetKind::grid)
    return id >= o.firstId && id < o.firstId + o.markers.area();
  if (o.target == TargetKind::tags)
    return id >= o.firstId && id < o.firstId + kCubeFaces;
  return false;
}

// The board's lengths, for the checks of a printable board.
bool boardValid(const Options& o) {
  if (!isBoard(o)) return true;
  const int dictionary = dictionaryIndex(o.dictionary);
  if (dictionary < 0 || !(o.markerSide > 0) || !(o.squareSide >= 0) ||
      (o.targetPoint && !o.targetPoint->allFinite()))
    return false;
  const int markerCount = dictionaryMarkerCount(dictionary);
  if (o.target == TargetKind::chessboard)
    return o.innerCorners.width >= 2 && o.innerCorners.height >= 2 &&
           o.innerCorners.area() <= 10000 && o.squareSide > 0 &&
           o.squareSide < 0.2;
  if (o.target == TargetKind::charuco) {
#if !CALIBCHECK_ARUCO_IN_OBJDETECT
    // Contrib's ChArUco boards up to 4.6 have only today's layout.
    if (o.legacyPattern && o.squares.height % 2 == 0) return false;
#endif
    return o.squares.width >= 2 && o.squares.height >= 2 &&
           o.squares.area() / 2 + (o.distractors > 0) <= markerCount &&
           o.squareSide > o.markerSide && o.squareSide < 0.2;
  }
  return o.markers.width >= 1 && o.markers.height >= 1 &&
         o.markers.area() >= 2 && o.firstId >= 0 &&
         o.firstId + o.markers.area() <= markerCount &&
         (o.distractors == 0 || o.markers.area() < markerCount) &&
         o.markerGap > 0 && o.markerSide < 0.2 && o.markerGap < 0.2;
}

const char* kUsage =
    "usage: render_scene [--out DIR] [--seed N] [--images N] [--width PX] "
    "[--height PX] [--distortion on|off] [--blur SIGMA] [--noise SIGMA] "
    "[--repeat K] [--robot-noise SIGMA] [--move-robot INDEX DX DY DZ] "
    "[--background flat|texture|clutter] [--light GRADIENT] "
    "[--vignette STRENGTH] [--motion-blur PX] [--jpeg QUALITY] "
    "[--occlude FRACTION] [--distractors N] [--distractor-share FRACTION] "
    "[--focal-scale S] [--spread S] [--tilt RAD] [--turn RAD] [--view "
    "down|side] [--tag-id "
    "ID] [--dictionary "
    "NAME] "
    "[--marker-side M] [--tag-offset X Y Z] [--fault KIND [VALUES]]... "
    "[--mount eye-to-hand|eye-in-hand] [--write-hand-eye FORMAT] "
    "[--target tag|chessboard|charuco|grid|tags] [--inner-corners C R] "
    "[--squares C R] [--markers C R] [--square-side S] [--marker-gap G] "
    "[--first-id N] "
    "[--legacy-pattern] [--target-point X Y Z] [--cover FRACTION] "
    "[--poses FILE [--pose-format F]] [--write-tag FILE.png] [--write-bag "
    "FILE] [--help]\n";

// The usage line under the name the program was started as: installed, it
// is calibcheck-render-scene.
std::string usageOf(const char* argv0) {
  const std::string name = std::filesystem::path(argv0).filename().string();
  std::string usage = kUsage;
  usage.replace(usage.find("render_scene"), 12, name);
  return usage;
}

const char* kHelp = R"(
Writes a synthetic calibcheck capture folder. Lengths in metres.
  --out DIR            folder to write (default .)
  --seed N             random seed (default 1); everything follows from it
  --images N           number of images (default 20)
  --width/--height PX  image size (default 1280 x 960)
  --distortion on|off  lens distortion (default on)
  --blur SIGMA         Gaussian blur, px (default 0.8)
  --noise SIGMA        Gaussian noise, grey levels (default 2)
  --repeat K           list every image K times, with its robot row
  --robot-noise SIGMA  Gaussian noise on every written robot position
  --move-robot I DX DY DZ  move robot row I by (DX, DY, DZ) after rendering
  --background KIND    flat (default), texture (a table surface with grain
                       and stains) or clutter (texture, shapes, print and
                       marker-like squares that decode as nothing)
  --light G            brightness changes by G times the mean across the
                       image, in a random direction per image (default 0)
  --vignette V         corners darker by V times their brightness (default 0)
  --motion-blur PX     linear blur PX long, random direction per image
  --jpeg QUALITY       write JPEG images of that quality instead of PNG
  --occlude F          a finger covers F of the tag's white quiet zone; at
                       high F it touches the black border (default 0)
  --distractors N      N other DICT_4X4_50 markers lying on the table, ids
                       other than the tag's; each image shows each of them
                       with probability --distractor-share (default 0.25)
  --focal-scale S      focal length times S: the tag's size in px scales
                       with it (default 1: about 67 to 86 px at 1280 wide)
  --spread S           spread of the poses in depth and across the image
                       (default 1; 0 puts every tag near the centre)
  --view down|side     down (default): the camera 2 m above the table, at
                       world z 0.61, looking down; side: the camera beside
                       the robot, 0.55 m above a table at world z 0 (written
                       to rig.yml), looking along the cell, so that the
                       lines of sight meet the table at a few degrees or not
                       at all; distractors lie on a table the camera sees
                       from above only
  --tilt RAD           largest tilt of the tag from facing the camera (default 0.3)
  --turn RAD           largest turn of the tag about its normal (default pi:
                       free); --tilt 0 --turn 0 keeps one gripper orientation
  --tag-id ID          the tag's marker id in every image (default: image i
                       shows id i % the dictionary's marker count)
  --dictionary NAME    the tag's OpenCV dictionary (default DICT_4X4_50)
  --marker-side M      side of the tag's black square (default 0.05)
  --tag-offset X Y Z   tag centre in the gripper frame (default 0.087 0.032 0)
A dictionary, side or offset other than calibcheck's is written to rig.yml
for calibcheck-report --rig.
  --fault KIND ...     plant a fault in the written files (repeatable):
                       offset DX DY DZ (the tag sits that far from where
                       the files say, gripper frame, m), quaternion-order
                       (quaternions written x y z w), rotation-direction
                       (quaternions conjugated), inverted (each row the
                       world's pose in the gripper frame), unit mm|cm|in
                       (positions in that unit), focal SCALE (the camera
                       file's fx and fy times SCALE), principal DX DY (its
                       cx and cy moved, px), camera-resolution FACTOR (the
                       camera file is for images FACTOR times as large:
                       its fx, fy, cx and cy times FACTOR, its size not
                       stated), side SCALE (rig.yml states
                       the tag's side times SCALE), camera-offset DX DY DZ
                       (the camera sits that far from where the hand-eye
                       file says, in its parent frame, m), camera-frame
                       (the hand-eye file gives ROS's camera_link, x
                       forward, y left, z up, for the optical frame);
                       recorded in truth.yml
  --mount eye-to-hand|eye-in-hand  eye-to-hand (default): the camera beside
                       the robot, the tag on the gripper; eye-in-hand: the
                       camera on the gripper, 0.094 m along its z, and the
                       tag flat on the table; each image sees the tag as
                       the eye-to-hand scene of the seed does, and the true
                       hand-eye (the camera in the gripper frame) goes to
                       hand_eye.yaml (easy_handeye) or the --write-hand-eye
                       format's file, the mount to rig.yml
  --write-hand-eye FORMAT  write the true camera pose as a hand-eye result
                       (easy_handeye, easy_handeye2, moveit_launch_xml,
                       moveit_launch_py, visp, industrial_calibration or
                       plain) to hand_eye*.* for calibcheck-report --hand-eye
  --write-bag FILE     also write the scene as a ROS 2 recording (.mcap or
                       .db3): the arm stands 1 s at each pose and moves
                       0.5 s between them; /tf at 100 Hz (base_link to
                       flange; /tf_static world to base_link, flange to
                       tool0 and the camera's camera_optical_frame), the
                       images and camera_info at 10 Hz (raw, or JPEG with
                       --jpeg), a stop's images the capture's own. Not with
                       the faults of pose conventions, --target tags or
                       --repeat
  --bag-image-rate HZ  the recording's images per second (default 10,
                       at most 100)
  --bag-jitter MM DEG  Gaussian noise on every tf sample, as an arm's
                       encoders give it: MM per axis, DEG about a random
                       axis (default 0 0)
  --target KIND        tag (default), chessboard, charuco, grid or tags: a
                       board takes the tag's place on the gripper (its
                       reference point at --tag-offset, its face toward the
                       camera) or on the table, and rig.yml states its keys;
                       tags puts a cube of the tag's plate side on the
                       gripper, a tag on each face but the gripper's, the
                       top face's centre at --tag-offset, each image turning
                       one face toward the camera, and rig.yml lists the
                       five tags; below a carried camera, four tags lie on
                       the table, 2 by 2 at 2.5 plate sides apart, each
                       image looking at one of them
  --inner-corners C R  chessboard: inner corners (default 9 6)
  --squares C R        charuco: squares (default 7 5)
  --markers C R        grid: markers (default 4 3)
  --square-side S      chessboard, charuco: a square's side (default 0.03
                       for a chessboard, 0.04 for a ChArUco board)
  --marker-gap G       grid: the gap between markers (default 0.01)
  --first-id N         grid, tags: the first marker's id (default 0)
  --legacy-pattern     charuco: the older layout (differs for an even number
                       of rows; with OpenCV 4.8 or later only)
  --target-point X Y Z the reference point in the board frame (x along the
                       columns, y along the rows, z into the board; default
                       the board's centre)
  --cover F            charuco, grid: every other image hides F of the board,
                       one side of it, under a flat grey patch
A board's --marker-side defaults to 0.03 (charuco) or 0.04 (grid) and its
--dictionary to DICT_5X5_100; --fault side scales its stated lengths.
  --poses FILE         the gripper's poses from a controller's pose file
                       (its first --images rows, in --pose-format, each the
                       gripper's pose in the world, as calibcheck-report
                       reads them and calibcheck-plan writes them) in place
                       of drawn ones; not with --target tags
  --pose-format F      the pose file's format (default xyz-quat-wxyz; see
                       calibcheck-report --help)
  --write-tag FILE     write only the tag (--dictionary, --tag-id, default
                       DICT_4X4_50 id 7) to FILE as a PNG to print: 600 px
                       square with a 100 px white border; print it so that
                       the black square measures --marker-side; with
                       --target a board, the board at 10 px per mm
truth.yml records the options, the true camera pose and per image the tag's
id, its side in px and the ids of the distractors it shows; for a board, its
keys and target_point (the reference point on it) among the options, and per
image the side --cover hid (covered_side: 0 right, 1 bottom, 2 left, 3 top,
-1 none); for tags, per image the ids of the faces that face the camera
wholly in view (tag_ids) and the angles of their normals from the lines of
sight, degrees (tag_angles), and below a carried camera each table tag's
centre in the world (tags_in_world). true_tag_offset is the reference point's
place in the gripper (tags: the top face's centre).
)";

const int kMarkerPixels = 600;  // master marker side, about
const int kQuietPixels = 100;   // white margin per side
const int kSupersample = 4;
const double kTable = kTableGrey;

struct Camera {
  Eigen::Matrix3d K;
  std::vector<double> dist;  // k1 k2 p1 p2 k3
  // worldFromCam's rotation: the camera's axes in the world.
  Eigen::Matrix3d worldFromCam;
  Eigen::Vector3d centreInWorld;
};

Eigen::Matrix3d axisAngle(double angle, const Eigen::Vector3d& axis) {
  return Eigen::AngleAxisd(angle, axis.normalized()).toRotationMatrix();
}

Camera makeCamera(const Options& o) {
  Camera cam;
  const double f = 1.40625 * o.width * o.focalScale;
  cam.K << f, 0, (o.width - 1) / 2.0 + 7.3, 0, f * 1.0005,
      (o.height - 1) / 2.0 - 5.1, 0, 0, 1;
  cam.dist = o.distortion
                 ? std::vector<double>{-0.12, 0.09, 0.0008, -0.0005, -0.02}
                 : std::vector<double>(5, 0.0);
  if (o.view == "side") {
    // Beside the robot, 0.55 m above the table, looking along world x (cam
    // x = -world y, cam y = -world z) and a little down, turned a little
    // about the vertical.
    Eigen::Matrix3d along;
    along << 0, 0, 1, -1, 0, 0, 0, -1, 0;
    cam.worldFromCam = axisAngle(0.1, Eigen::Vector3d::UnitZ()) * along *
                       axisAngle(-0.05, Eigen::Vector3d::UnitX());
    cam.centreInWorld = Eigen::Vector3d(-1.55, 0.05, o.tableHeight + 0.55);
    return cam;
  }
  // Looking down (camera z = world -z), turned about the vertical and tilted
  // a little so that no axis lines up with the world's.
  const Eigen::Matrix3d down = Eigen::Vector3d(1, -1, -1).asDiagonal();
  cam.worldFromCam = axisAngle(0.35, Eigen::Vector3d::UnitZ()) * down *
                     axisAngle(0.04, Eigen::Vector3d::UnitY()) *
                     axisAngle(-0.03, Eigen::Vector3d::UnitX());
  cam.centreInWorld = Eigen::Vector3d(0.04, -0.03, 2.0);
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
  Eigen::Vector3d gripperInWorld;
  Eigen::Matrix3d camFromTag;  // rotation: the tag's axes in the cam frame
  Eigen::Vector3d tagInCam;    // tag centre, cam frame
  Eigen::Matrix3d worldFromGripper;  // tags: the cube's gripper (carryCube)
};

// Where the tag really sits on the gripper: the rig's offset plus any
// planted offset fault.
Eigen::Vector3d trueTagOffset(const Options& o) {
  Eigen::Vector3d offset = o.tagOffset;
  for (const Options::Fault& fault : o.faults) {
    if (fault.kind == FaultKind::offset)
      offset +=
          Eigen::Vector3d(fault.values[0], fault.values[1], fault.values[2]);
  }
  return offset;
}
// How a plate's image lies in its plane. The plate frame is the tag's (x
// right and y up on its face, z toward the camera that sees it, m) and its
// plane lies `depth` along z from the tag centre: a tag's square plate of
// side `side` centred on it, or a board's drawing at `pixelsPerUnit` px per
// m with the tag centre (the reference point) at drawing coordinate
// `origin` (px, pixel edges on whole numbers), the drawing's rows down the
// board's y, which is the tag frame's -y.
struct PlateShape {
  double side = 0;
  bool board = false;
  double pixelsPerUnit = 0;
  cv::Point2d origin;
  cv::Size size;
  double depth = 0;
};

// The plate's corner (sx, sy), each -0.5 or 0.5, in the tag frame.
Eigen::Vector3d plateCorner(const PlateShape& shape, double sx, double sy) {
  if (!shape.board) return Eigen::Vector3d(sx * shape.side, sy * shape.side, 0);
  const double x = sx < 0 ? -shape.origin.x : shape.size.width - shape.origin.x;
  const double y = sy < 0 ? shape.origin.y - shape.size.height : shape.origin.y;
  return Eigen::Vector3d(x / shape.pixelsPerUnit, y / shape.pixelsPerUnit,
                         shape.depth);
}

// A chessboard that looks the same turned half round (inner corners both
// odd or both even) is found in either order once turned past about 90
// degrees in the image: its turn stays within 45 degrees (the camera adds
// 20).
double largestTurn(const Options& o) {
  const bool symmetric =
      o.target == TargetKind::chessboard &&
      (o.innerCorners.width + o.innerCorners.height) % 2 == 0;
  return symmetric ? std::min(o.turn, M_PI / 4) : o.turn;
}

// A turn drawn from -pi to pi, narrowed to --turn (the draw itself the
// same, so that scenes without --turn stay as they were).
double turnOf(const Options& o, double drawn) {
  const double turn = largestTurn(o);
  return turn >= M_PI ? drawn : drawn * turn / M_PI;
}

// Draws a gripper pose whose whole plate lies in view, facing the camera.
// A tag always finds one; a board too large for the view may not: false
// after many tries.
bool drawPose(const Options& o, const Camera& cam, const PlateShape& shape,
              cv::RNG& rng, Pose& pose) {
  const Eigen::Matrix3d camFromWorld = cam.worldFromCam.transpose();
  for (int attempt = 0; !shape.board || attempt < 100000; ++attempt) {
    // Spread 1 gives 10 to 90 % of the image and tag heights 0.66 to 0.95.
    const double across = 0.4 * (1 - o.spread), deep = 0.145 * (1 - o.spread);
    const double lo = std::max(0.02, 0.1 + across);
    const double hi = std::min(0.98, 0.9 - across);
    const double u = rng.uniform(lo, hi) * o.width;
    const double v = rng.uniform(lo, hi) * o.height;
    const double tagZ =
        rng.uniform(std::max(0.62, 0.66 + deep), std::min(1.6, 0.95 - deep));
    const Eigen::Vector3d ray =
        cam.worldFromCam * Eigen::Vector3d((u - cam.K(0, 2)) / cam.K(0, 0),
                                           (v - cam.K(1, 2)) / cam.K(1, 1),
                                           1.0);
    // From above, tags 0.66 to 0.95 m high; from the side, 1.05 to 1.34 m
    // from the camera along its axis, as deep a range in the image.
    const bool side = o.view == "side";
    const Eigen::Vector3d centre =
        side
            ? Eigen::Vector3d(cam.centreInWorld + ray * (tagZ + 0.39))
            : Eigen::Vector3d(cam.centreInWorld +
                              ray * ((tagZ - cam.centreInWorld.z()) / ray.z()));
    if (side && centre.z() < o.tableHeight + 0.1) continue;

    // The tag faces the camera (from above: faces up), tilted from that and
    // turned freely about its normal.
    const double tiltAxis = rng.uniform(0.0, 2 * M_PI);
    Eigen::Matrix3d worldFromTag =
        axisAngle(rng.uniform(0.0, o.tilt),
                  Eigen::Vector3d(std::cos(tiltAxis), std::sin(tiltAxis), 0)) *
        axisAngle(turnOf(o, rng.uniform(-M_PI, M_PI)),
                  Eigen::Vector3d::UnitZ());
    if (side) {
      const Eigen::Matrix3d facing =
          cam.worldFromCam * Eigen::Vector3d(1, -1, -1).asDiagonal();
      worldFromTag = facing * worldFromTag;
    }

    pose.camFromTag = camFromWorld * worldFromTag;
    pose.tagInCam = camFromWorld * (centre - cam.centreInWorld);
    bool inView = true;
    for (const double sx : {-0.5, 0.5}) {
      for (const double sy : {-0.5, 0.5}) {
        const Eigen::Vector3d corner =
            pose.tagInCam + pose.camFromTag * plateCorner(shape, sx, sy);
        const Eigen::Vector2d px = projectPixel(cam, corner);
        inView = inView && px.x() > 10 && px.y() > 10 &&
                 px.x() < o.width - 10 && px.y() < o.height - 10;
      }
    }
    if (!inView) continue;

    // calibcheck's row: the quaternion of gripperFromWorld's rotation.
    cv::Matx33d tagFromWorld;
    cv::eigen2cv(Eigen::Matrix3d(worldFromTag.transpose()), tagFromWorld);
    const cv::Vec4d unit = quaternionFromRotation(tagFromWorld);  // w x y z
    const double scale = rng.uniform(0.6, 1.8) * (rng.uniform(0, 2) ? 1 : -1);
    pose.q = Eigen::Quaterniond(unit[0] * scale, unit[1] * scale,
                                unit[2] * scale, unit[3] * scale);
    pose.gripperInWorld = centre - worldFromTag * trueTagOffset(o);
    return true;
  }
  return false;
}

// The image extent of a plate.
cv::Rect2d imageBounds(const Camera& cam, const Eigen::Matrix3d& camFromTag,
                       const Eigen::Vector3d& tagInCam,
                       const PlateShape& shape) {
  double x0 = INFINITY, y0 = INFINITY, x1 = -INFINITY, y1 = -INFINITY;
  for (const double sx : {-0.5, 0.5}) {
    for (const double sy : {-0.5, 0.5}) {
      const Eigen::Vector2d px =
          projectPixel(cam, tagInCam + camFromTag * plateCorner(shape, sx, sy));
      x0 = std::min(x0, px.x());
      y0 = std::min(y0, px.y());
      x1 = std::max(x1, px.x());
      y1 = std::max(y1, px.y());
    }
  }
  return {x0, y0, x1 - x0, y1 - y0};
}

// Renders a plate (a marker plus white quiet zone, or a board's drawing)
// lying in its plane by (camFromTag, tagInCam) into `image`: each output
// pixel is supersampled, traced back through the lens and onto the plate's
// plane, and the samples are box-averaged. Over the flat table the plate is
// resampled with the table grey as its surround; over any other background
// it is blended by its coverage of each pixel.
void renderPlate(const Camera& cam, const Eigen::Matrix3d& camFromTag,
                 const Eigen::Vector3d& tagInCam, const cv::Mat& plate,
                 const PlateShape& shape, bool overFlatTable, cv::Mat& image) {
  // The plate's pixels with a 3 px margin for the interpolation.
  const cv::Rect2d extent = imageBounds(cam, camFromTag, tagInCam, shape);
  const int x0 = cvFloor(extent.x), y0 = cvFloor(extent.y);
  cv::Rect box(x0 - 3, y0 - 3, cvFloor(extent.br().x) - x0 + 7,
               cvFloor(extent.br().y) - y0 + 7);
  box &= cv::Rect(0, 0, image.cols, image.rows);
  if (box.empty()) return;

  const int s = kSupersample;
  cv::Mat mapX(box.height * s, box.width * s, CV_32F);
  cv::Mat mapY(mapX.size(), CV_32F);
  const Eigen::Vector3d normal = camFromTag.col(2);
  const double planeDistance =
      normal.dot(Eigen::Vector3d(tagInCam + normal * shape.depth));
  const double plateSide = shape.side;
  // Each sample is traced on its own, so rows run in parallel with the
  // same result; a board's plate covers many more of them than a tag's.
  cv::parallel_for_(cv::Range(0, mapX.rows), [&](const cv::Range& rows) {
    for (int r = rows.start; r < rows.end; ++r) {
      for (int c = 0; c < mapX.cols; ++c) {
        // Sample centre in output pixel coordinates (pixel centres on
        // integers).
        const double u = box.x + (c + 0.5) / s - 0.5;
        const double v = box.y + (r + 0.5) / s - 0.5;
        const Eigen::Vector2d n = undistort(
            cam,
            {(u - cam.K(0, 2)) / cam.K(0, 0), (v - cam.K(1, 2)) / cam.K(1, 1)});
        const Eigen::Vector3d ray(n.x(), n.y(), 1.0);
        const Eigen::Vector3d onPlane = ray * (planeDistance / normal.dot(ray));
        const Eigen::Vector3d tag =
            camFromTag.transpose() * (onPlane - tagInCam);
        // Plate image: column grows with tag x, row with -tag y.
        if (shape.board) {
          mapX.at<float>(r, c) = static_cast<float>(
              shape.origin.x + tag.x() * shape.pixelsPerUnit - 0.5);
          mapY.at<float>(r, c) = static_cast<float>(
              shape.origin.y - tag.y() * shape.pixelsPerUnit - 0.5);
          continue;
        }
        mapX.at<float>(r, c) =
            static_cast<float>((tag.x() / plateSide + 0.5) * plate.cols - 0.5);
        mapY.at<float>(r, c) =
            static_cast<float>((0.5 - tag.y() / plateSide) * plate.rows - 0.5);
      }
    }
  });
  cv::Mat fine, coarse;
  if (overFlatTable) {
    cv::remap(plate, fine, mapX, mapY, cv::INTER_LINEAR, cv::BORDER_CONSTANT,
              cv::Scalar(kTable));
    cv::resize(fine, coarse, box.size(), 0, 0, cv::INTER_AREA);
    coarse.copyTo(image(box));
    return;
  }
  cv::Mat fineCover, cover;
  cv::remap(plate, fine, mapX, mapY, cv::INTER_LINEAR, cv::BORDER_CONSTANT,
            cv::Scalar(0));
  cv::remap(cv::Mat(plate.size(), CV_32F, cv::Scalar(1)), fineCover, mapX, mapY,
            cv::INTER_LINEAR, cv::BORDER_CONSTANT, cv::Scalar(0));
  cv::resize(fine, coarse, box.size(), 0, 0, cv::INTER_AREA);
  cv::resize(fineCover, cover, box.size(), 0, 0, cv::INTER_AREA);
  cv::Mat under = image(box);
  under = under.mul(1 - cover) + coarse;
}

// A marker of the dictionary lying flat on the table, somewhere in view.
struct Distractor {
  int id;
  cv::Mat plate;
  Eigen::Matrix3d camFromTag;  // rotation: the marker's axes, cam frame
  Eigen::Vector3d tagInCam;    // marker centre, cam frame
  cv::Rect2d bounds;           // its plate's extent in the image, px
};

PlateShape tagShape(const Options& o) {
  PlateShape shape;
  shape.side = o.plateSide;
  return shape;
}

cv::Mat makePlate(const Options& o, const cv::aruco::Dictionary& dictionary,
                  int id) {
  cv::Mat plate;
  cv::copyMakeBorder(drawTagMarker(dictionary, id, o.markerPixels), plate,
                     kQuietPixels, kQuietPixels, kQuietPixels, kQuietPixels,
                     cv::BORDER_CONSTANT, cv::Scalar(255));
  plate.convertTo(plate, CV_32F);
  return plate;
}

// A board's drawing: 0.1 mm per px, which puts the default lengths on
// whole px and is finer than any image of it, with white around its
// pattern (beyond a chessboard's outer squares).
const double kBoardPixelsPerMetre = 10000;
const double kBoardQuiet = 0.015;  // m

cv::Mat drawPrintedBoard(const Options& o, int& margin) {
  const double rim = o.target == TargetKind::chessboard ? o.squareSide : 0;
  margin =
      static_cast<int>(std::ceil((kBoardQuiet + rim) * kBoardPixelsPerMetre));
  return drawBoard(boardRig(o), kBoardPixelsPerMetre, margin);
}

// The board's plate (CV_32F) and how it lies about the reference point:
// board point b is at tag-frame point diag(1, -1, -1) (b - point), the
// board's face `point.z` toward the camera from the reference point.
cv::Mat makeBoardPlate(const Options& o, PlateShape& shape) {
  int margin = 0;
  cv::Mat plate;
  drawPrintedBoard(o, margin).convertTo(plate, CV_32F);
  const Eigen::Vector3d point = boardPoint(o);
  shape.board = true;
  shape.pixelsPerUnit = kBoardPixelsPerMetre;
  shape.origin = cv::Point2d(margin + point.x() * kBoardPixelsPerMetre,
                             margin + point.y() * kBoardPixelsPerMetre);
  shape.size = plate.size();
  shape.depth = point.z();
  return plate;
}

// Image `image`'s board: every other image (odd ones) hides --cover of the
// pattern under a flat grey patch that reaches in from one side, the sides
// in turn (right, bottom, left, top), and covers the margin there too.
// `side` gets which (-1: none).
cv::Mat coverBoard(const Options& o, const cv::Mat& plate,
                   const PlateShape& shape, int image, int& side) {
  side = -1;
  if (o.cover <= 0 || image % 2 == 0) return plate;
  side = (image / 2) % 4;
  const Eigen::Vector3d point = boardPoint(o);
  const Eigen::Vector2d extent = boardExtent(o) * shape.pixelsPerUnit;
  const double x0 = shape.origin.x - point.x() * shape.pixelsPerUnit;
  const double y0 = shape.origin.y - point.y() * shape.pixelsPerUnit;
  const int right = cvRound(x0 + (1 - o.cover) * extent.x());
  const int bottom = cvRound(y0 + (1 - o.cover) * extent.y());
  const int left = cvRound(x0 + o.cover * extent.x());
  const int top = cvRound(y0 + o.cover * extent.y());
  const cv::Rect patches[] = {{right, 0, plate.cols - right, plate.rows},
                              {0, bottom, plate.cols, plate.rows - bottom},
                              {0, 0, left, plate.rows},
                              {0, 0, plate.cols, top}};
  cv::Mat covered = plate.clone();
  covered(patches[side]).setTo(cv::Scalar(128));
  return covered;
}

std::vector<Distractor> placeDistractors(
    const Options& o, const Camera& cam,
    const cv::aruco::Dictionary& dictionary, cv::RNG& effects) {
  std::vector<Distractor> placed;
  const Eigen::Matrix3d camFromWorld = cam.worldFromCam.transpose();
  for (int k = 0; k < o.distractors; ++k) {
    Distractor d;
    do {
      d.id = effects.uniform(0, dictionary.bytesList.rows);
    } while (d.id == o.tagId || boardUsesId(o, d.id));
    d.plate = makePlate(o, dictionary, d.id);
    for (int attempt = 0; attempt < 200; ++attempt) {
      const double u = effects.uniform(0.1, 0.9) * o.width;
      const double v = effects.uniform(0.1, 0.9) * o.height;
      const Eigen::Vector3d ray =
          cam.worldFromCam * Eigen::Vector3d((u - cam.K(0, 2)) / cam.K(0, 0),
                                             (v - cam.K(1, 2)) / cam.K(1, 1),
                                             1.0);
      const Eigen::Vector3d centre =
          cam.centreInWorld +
          ray * ((o.tableHeight + 1e-4 - cam.centreInWorld.z()) / ray.z());
      // Flat on the table, face up, turned at random.
      d.camFromTag = camFromWorld * axisAngle(effects.uniform(-M_PI, M_PI),
                                              Eigen::Vector3d::UnitZ());
      d.tagInCam = camFromWorld * (centre - cam.centreInWorld);
      d.bounds = imageBounds(cam, d.camFromTag, d.tagInCam, tagShape(o));
      bool clear =
          (d.bounds & cv::Rect2d(10, 10, o.width - 20, o.height - 20)).area() ==
          d.bounds.area();
      for (const Distractor& other : placed)
        clear = clear && (d.bounds & other.bounds).empty();
      if (clear) break;
    }
    placed.push_back(d);
  }
  return placed;
}

// The row's quaternion for the gripper's pose worldFromGripper: that of
// gripperFromWorld, keeping the drawn quaternion's scale and sign.
void setRowRotation(const Eigen::Matrix3d& worldFromGripper, Pose& pose) {
  cv::Matx33d gripperFromWorld;
  cv::eigen2cv(Eigen::Matrix3d(worldFromGripper.transpose()), gripperFromWorld);
  const cv::Vec4d unit = quaternionFromRotation(gripperFromWorld);  // w x y z
  const double scale = pose.q.norm() * (pose.q.w() < 0 ? -1 : 1);
  pose.q = Eigen::Quaterniond(unit[0] * scale, unit[1] * scale, unit[2] * scale,
                              unit[3] * scale);
}

// One face of the tag cube (--target tags), in the gripper frame.
struct CubeFace {
  int id = 0;
  Eigen::Matrix3d gripperFromFace;  // rotation: the face tag's axes
  Eigen::Vector3d faceInGripper;    // the face's centre, m
};

// The cube's faces: its top (+z) centred at `top`, then +x, -x, +y, -y,
// each face's tag upright (its y along the gripper's z on the sides), its
// edge `edge`.
std::vector<CubeFace> cubeFaces(const Options& o, const Eigen::Vector3d& top,
                                double edge) {
  const Eigen::Vector3d x = Eigen::Vector3d::UnitX(),
                        y = Eigen::Vector3d::UnitY(),
                        z = Eigen::Vector3d::UnitZ();
  const Eigen::Vector3d centre = top - z * (edge / 2);
  // Each face's tag axes (x, y, normal) as columns.
  const Eigen::Vector3d axes[kCubeFaces][3] = {
      {x, y, z}, {y, z, x}, {-y, z, -x}, {-x, z, y}, {x, z, -y}};
  std::vector<CubeFace> faces;
  for (int k = 0; k < kCubeFaces; ++k) {
    CubeFace face;
    face.id = o.firstId + k;
    face.gripperFromFace.col(0) = axes[k][0];
    face.gripperFromFace.col(1) = axes[k][1];
    face.gripperFromFace.col(2) = axes[k][2];
    face.faceInGripper = centre + axes[k][2] * (edge / 2);
    faces.push_back(face);
  }
  return faces;
}

// Turns the gripper of `pose`, drawn with face `drawn`'s tag facing the
// camera, into the cube's: the row then holds the gripper's pose, which
// the drawn face's tag gives through the face's place on the gripper.
void carryCube(const Camera& cam, const CubeFace& drawn, Pose& pose) {
  const Eigen::Matrix3d worldFromFace = cam.worldFromCam * pose.camFromTag;
  const Eigen::Matrix3d worldFromGripper =
      worldFromFace * drawn.gripperFromFace.transpose();
  const Eigen::Vector3d faceInWorld =
      cam.centreInWorld + cam.worldFromCam * pose.tagInCam;
  pose.gripperInWorld = faceInWorld - worldFromGripper * drawn.faceInGripper;
  setRowRotation(worldFromGripper, pose);
  pose.worldFromGripper = worldFromGripper;
}

// The angle between a plate's normal and the line of sight to its centre,
// degrees.
double obliquityOf(const Eigen::Matrix3d& camFromFace,
                   const Eigen::Vector3d& faceInCam) {
  return std::acos(-camFromFace.col(2).dot(faceInCam.normalized())) * 180 /
         M_PI;
}

// Another tag of a several tags' target as a plate to draw (its bounds the
// whole plate's), when it faces the camera; with its angle in `seen` when
// its whole plate is in view.
bool addOtherTag(const Options& o, const Camera& cam,
                 const cv::aruco::Dictionary& dictionary, int id,
                 const Eigen::Matrix3d& camFromTag,
                 const Eigen::Vector3d& tagInCam,
                 std::vector<Distractor>& plates,
                 std::vector<std::pair<int, double>>& seen) {
  Distractor d;
  d.id = id;
  d.camFromTag = camFromTag;
  d.tagInCam = tagInCam;
  if (d.tagInCam.z() <= 0 || d.camFromTag.col(2).dot(d.tagInCam) >= 0)
    return false;  // behind the camera, or facing away
  d.plate = makePlate(o, dictionary, id);
  d.bounds = imageBounds(cam, d.camFromTag, d.tagInCam, tagShape(o));
  const cv::Rect2d view(0, 0, o.width, o.height);
  if ((d.bounds & view).area() == d.bounds.area())
    seen.push_back({id, obliquityOf(d.camFromTag, d.tagInCam)});
  plates.push_back(std::move(d));
  return true;
}

// The ids in `seen`, in order, and their angles.
void listSeen(std::vector<std::pair<int, double>> seen, std::vector<int>& ids,
              std::vector<double>& angles) {
  std::sort(seen.begin(), seen.end());
  ids.clear();
  angles.clear();
  for (const auto& [id, angle] : seen) {
    ids.push_back(id);
    angles.push_back(angle);
  }
}

// The cube's other faces that face the camera, as plates to draw, and the
// ids of every face that faces it with its whole plate in view.
std::vector<Distractor> otherCubeFaces(const Options& o, const Camera& cam,
                                       const std::vector<CubeFace>& faces,
                                       const CubeFace& drawn, const Pose& pose,
                                       const cv::aruco::Dictionary& dictionary,
                                       std::vector<int>& inView,
                                       std::vector<double>& angles) {
  const Eigen::Matrix3d camFromWorld = cam.worldFromCam.transpose();
  std::vector<Distractor> plates;
  std::vector<std::pair<int, double>> seen = {
      {drawn.id, obliquityOf(pose.camFromTag, pose.tagInCam)}};
  for (const CubeFace& face : faces) {
    if (face.id == drawn.id) continue;
    addOtherTag(o, cam, dictionary, face.id,
                camFromWorld * pose.worldFromGripper * face.gripperFromFace,
                camFromWorld * (pose.gripperInWorld +
                                pose.worldFromGripper * face.faceInGripper -
                                cam.centreInWorld),
                plates, seen);
  }
  listSeen(std::move(seen), inView, angles);
  return plates;
}

// Average side of the tag's black square in the image, px.
double tagSidePixels(const Options& o, const Camera& cam, const Pose& pose) {
  std::vector<Eigen::Vector2d> corners;
  for (const auto& [sx, sy] : {std::pair{-0.5, -0.5}, std::pair{0.5, -0.5},
                               std::pair{0.5, 0.5}, std::pair{-0.5, 0.5}}) {
    corners.push_back(projectPixel(
        cam, pose.tagInCam +
                 pose.camFromTag *
                     Eigen::Vector3d(sx * o.markerSide, sy * o.markerSide, 0)));
  }
  double sum = 0;
  for (int k = 0; k < 4; ++k) sum += (corners[k] - corners[(k + 1) % 4]).norm();
  return sum / 4;
}

// The whole image of one pose: background, the distractors it shows, the
// tag, then light, blur and noise. `rng` is the scene's stream, `effects`
// the capture effects' own.
cv::Mat renderImage(const Options& o, const Camera& cam, const Pose& pose,
                    const cv::Mat& plate, const PlateShape& shape,
                    const cv::Mat& background,
                    const std::vector<const Distractor*>& shown, cv::RNG& rng,
                    cv::RNG& effects) {
  cv::Mat image = background.clone();
  const bool overFlatTable = o.background == "flat" && shown.empty();
  for (const Distractor* d : shown)
    renderPlate(cam, d->camFromTag, d->tagInCam, d->plate, tagShape(o), false,
                image);
  renderPlate(cam, pose.camFromTag, pose.tagInCam, plate, shape, overFlatTable,
              image);

  applyLight(image, o.light, o.vignette, effects);
  applyMotionBlur(image, o.motionBlur, effects);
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

// The board's keys as rig.yml states them: its lengths times `scale` (the
// side fault's: the printed scale misstated).
TargetSpec statedTarget(const Options& o, double scale) {
  TargetSpec target = boardRig(o).target;
  target.squareSide *= scale;
  target.markerGap *= scale;
  return target;
}

// truth.yml's options of a board: its keys at their true lengths, the
// reference point in the board frame and --cover.
void writeBoardOptions(const Options& o, cv::FileStorage& truth) {
  const TargetSpec target = boardRig(o).target;
  truth << "target" << targetName(o.target);
  if (o.target == TargetKind::chessboard)
    truth << "inner_corners"
          << toCv(Eigen::Vector2d(target.innerCorners.width,
                                  target.innerCorners.height));
  if (o.target == TargetKind::charuco)
    truth << "squares"
          << toCv(Eigen::Vector2d(target.squares.width, target.squares.height))
          << "legacy_pattern" << static_cast<int>(target.legacyPattern);
  if (o.target != TargetKind::grid) truth << "square_side" << target.squareSide;
  if (o.target == TargetKind::grid)
    truth << "markers"
          << toCv(Eigen::Vector2d(target.markers.width, target.markers.height))
          << "marker_gap" << target.markerGap << "first_id" << target.firstId;
  truth << "target_point" << toCv(boardPoint(o)) << "cover" << o.cover;
}

// ROS's camera_link from the optical frame: optical z forward is link x,
// optical x right is link -y, optical y down is link -z.
Eigen::Matrix3d linkFromOptical() {
  Eigen::Matrix3d m;
  m << 0, 0, 1, -1, 0, 0, 0, -1, 0;
  return m;
}

// An eye-in-hand cell's truth: the camera on the gripper, gripperFromCam (a
// camera 0.094 m along the gripper's z and a little aside, looking along
// it, turned about it), and the tag flat on the table, face up, turned:
// worldFromTag.
const Eigen::Vector3d kCamInGripper(0.032, -0.058, 0.094);
Eigen::Matrix3d gripperFromCamRotation() {
  return axisAngle(0.3, Eigen::Vector3d::UnitZ()) *
         axisAngle(0.05, Eigen::Vector3d::UnitX());
}
Eigen::Matrix3d worldFromTagRotation() {
  return axisAngle(0.4, Eigen::Vector3d::UnitZ());
}
Eigen::Vector3d tagInWorld(const Options& o) {
  return {0.45, 0.12, o.tableHeight};
}

// The gripper's pose that shows the table's tag at `tagInWorld` as `pose`
// shows the tag to the camera: worldFromCam = worldFromTag * tagFromCam,
// then worldFromGripper = worldFromCam * camFromGripper. The row keeps the
// drawn quaternion's scale and sign.
void carryCamera(const Eigen::Vector3d& tagInWorld, Pose& pose) {
  const Eigen::Matrix3d tagFromCam = pose.camFromTag.transpose();
  const Eigen::Matrix3d worldFromCam = worldFromTagRotation() * tagFromCam;
  const Eigen::Vector3d camInWorld = tagInWorld - worldFromCam * pose.tagInCam;
  const Eigen::Matrix3d worldFromGripper =
      worldFromCam * gripperFromCamRotation().transpose();
  pose.gripperInWorld = camInWorld - worldFromGripper * kCamInGripper;
  setRowRotation(worldFromGripper, pose);
}

// --poses: image i's pose from its row, kept as read: the target where the
// gripper carries it (its frame the gripper's, as drawPose makes it) for a
// camera beside the robot, or the table's target where the carried camera
// sees it from.
void poseFromRow(const Options& o, const Camera& cam, const RobotRow& row,
                 Pose& pose) {
  const Rigid3d gripper = worldFromGripper(row);
  Eigen::Matrix3d worldFromGripperR;
  cv::cv2eigen(cv::Mat(gripper.rotation), worldFromGripperR);
  const Eigen::Vector3d gripperInWorld(
      gripper.translation[0], gripper.translation[1], gripper.translation[2]);
  if (o.mount == Mount::eyeInHand) {
    const Eigen::Matrix3d worldFromCam =
        worldFromGripperR * gripperFromCamRotation();
    const Eigen::Vector3d camInWorld =
        gripperInWorld + worldFromGripperR * kCamInGripper;
    pose.camFromTag = worldFromCam.transpose() * worldFromTagRotation();
    pose.tagInCam = worldFromCam.transpose() * (tagInWorld(o) - camInWorld);
  } else {
    const Eigen::Matrix3d camFromWorld = cam.worldFromCam.transpose();
    pose.camFromTag = camFromWorld * worldFromGripperR;
    pose.tagInCam =
        camFromWorld * (gripperInWorld + worldFromGripperR * trueTagOffset(o) -
                        cam.centreInWorld);
  }
  const cv::Vec4d& q = row.gripperFromWorldWxyz;
  pose.q = Eigen::Quaterniond(q[0], q[1], q[2], q[3]);
  pose.gripperInWorld = gripperInWorld;
  pose.worldFromGripper = worldFromGripperR;
}

// --target tags below a camera on the gripper: kTableTags tags flat on the
// table, 2 by 2 at 2.5 plate sides apart from the single tag's place, each
// turned as the single tag is (ids --first-id on).
constexpr int kTableTags = 4;
struct TableTag {
  int id = 0;
  Eigen::Vector3d inWorld;  // its centre, m
};
std::vector<TableTag> tableTags(const Options& o) {
  const double pitch = 2.5 * o.plateSide;
  std::vector<TableTag> tags;
  for (int k = 0; k < kTableTags; ++k) {
    const Eigen::Vector3d step((k % 2) * pitch, (k / 2) * pitch, 0);
    tags.push_back(
        {o.firstId + k, tagInWorld(o) + worldFromTagRotation() * step});
  }
  return tags;
}

// The table's other tags below a carried camera, as otherCubeFaces: the
// camera is where the drawn tag's pose puts it.
std::vector<Distractor> otherTableTags(const Options& o, const Camera& cam,
                                       const std::vector<TableTag>& tags,
                                       const TableTag& drawn, const Pose& pose,
                                       const cv::aruco::Dictionary& dictionary,
                                       std::vector<int>& inView,
                                       std::vector<double>& angles) {
  const Eigen::Matrix3d camFromWorld =
      pose.camFromTag * worldFromTagRotation().transpose();
  std::vector<Distractor> plates;
  std::vector<std::pair<int, double>> seen = {
      {drawn.id, obliquityOf(pose.camFromTag, pose.tagInCam)}};
  for (const TableTag& tag : tags) {
    if (tag.id == drawn.id) continue;
    addOtherTag(o, cam, dictionary, tag.id, pose.camFromTag,
                pose.tagInCam + camFromWorld * (tag.inWorld - drawn.inWorld),
                plates, seen);
  }
  listSeen(std::move(seen), inView, angles);
  return plates;
}

// The hand-eye file's pose, parentFromCam, with its planted faults: the
// camera sits camera-offset from where the file says, and camera-frame
// gives camera_link's rotation for the optical frame's.
void plantHandEyeFaults(const Options& o, Eigen::Matrix3d& rotation,
                        Eigen::Vector3d& translation) {
  for (const Options::Fault& fault : o.faults) {
    if (fault.kind == FaultKind::cameraOffset)
      translation -=
          Eigen::Vector3d(fault.values[0], fault.values[1], fault.values[2]);
    if (fault.kind == FaultKind::cameraFrame)
      rotation = rotation * linkFromOptical().transpose();
  }
}

// The robot-side faults, applied to the rows as calibcheck reads them
// (w x y z quaternions whose R maps world into gripper coordinates).
void plantRobotFaults(const Options& o, cv::Mat& quaternions,
                      cv::Mat& positions) {
  for (const Options::Fault& fault : o.faults) {
    for (int i = 0; i < quaternions.rows; ++i) {
      double* q = quaternions.ptr<double>(i);
      double* p = positions.ptr<double>(i);
      if (fault.kind == FaultKind::quaternionOrder) {
        const double w = q[0];
        q[0] = q[1], q[1] = q[2], q[2] = q[3], q[3] = w;
      } else if (fault.kind == FaultKind::rotationDirection) {
        q[1] = -q[1], q[2] = -q[2], q[3] = -q[3];
      } else if (fault.kind == FaultKind::inverted) {
        // The world's pose in the gripper frame: rotation R(q)^T, so the
        // conjugate, and the world origin -R(q) p in gripper coordinates.
        const RobotRow row{{p[0], p[1], p[2]}, {q[0], q[1], q[2], q[3]}};
        Eigen::Matrix3d gripperFromWorld;
        cv::cv2eigen(worldFromGripper(row).rotation.t(), gripperFromWorld);
        const Eigen::Vector3d origin =
            -(gripperFromWorld * Eigen::Vector3d(p[0], p[1], p[2]));
        q[1] = -q[1], q[2] = -q[2], q[3] = -q[3];
        for (int c = 0; c < 3; ++c) p[c] = origin[c];
      } else if (fault.kind == FaultKind::unit) {
        for (int c = 0; c < 3; ++c) p[c] *= fault.values[0];
      }
    }
  }
}

// The file a hand-eye format is written to, or null for one not written.
const char* handEyeFileName(HandEyeFormat format) {
  static const std::pair<HandEyeFormat, const char*> names[] = {
      {HandEyeFormat::easyHandeye, "hand_eye.yaml"},
      {HandEyeFormat::easyHandeye2, "hand_eye.calib"},
      {HandEyeFormat::moveitLaunchXml, "hand_eye.launch"},
      {HandEyeFormat::moveitLaunchPy, "hand_eye.launch.py"},
      {HandEyeFormat::visp, "hand_eye_visp.yaml"},
      {HandEyeFormat::industrialCalibration, "hand_eye_industrial.yaml"},
      {HandEyeFormat::plain, "hand_eye_plain.yaml"}};
  for (const auto& [value, file] : names)
    if (format == value) return file;
  return nullptr;
}

// --mount's names: the rig's with '-' for '_'.
bool parseMountOption(std::string text, Mount& mount) {
  if (text.find('_') != std::string::npos) return false;
  std::replace(text.begin(), text.end(), '-', '_');
  return parseMount(text, mount);
}

// Returns -1 to go on, or the exit status.
// Whether --write-bag can record the scene: tf has one convention, so
// the faults of a pose file's conventions have no recording; a recording
// of the tag cube would need its other faces drawn while the arm moves.
bool recordable(const Options& o) {
  if (o.writeBag.empty()) return true;
  const auto endsWith = [&](const std::string& end) {
    return o.writeBag.size() > end.size() &&
           o.writeBag.compare(o.writeBag.size() - end.size(), end.size(),
                              end) == 0;
  };
  const bool conventionFault =
      std::any_of(o.faults.begin(), o.faults.end(), [](const auto& fault) {
        return fault.kind == FaultKind::quaternionOrder ||
               fault.kind == FaultKind::rotationDirection ||
               fault.kind == FaultKind::inverted ||
               fault.kind == FaultKind::unit;
      });
  return (endsWith(".mcap") || endsWith(".db3")) && !conventionFault &&
         o.target != TargetKind::tags && o.repeat == 1 && o.bagImageRate >= 1 &&
         o.bagImageRate <= 100 && o.bagJitterMm >= 0 && o.bagJitterDeg >= 0;
}

int parseOptions(int argc, char** argv, Options& o) {
  for (int k = 1; k < argc; ++k) {
    if (std::string(argv[k]) == "--help") {
      std::cout << usageOf(argv[0]) << kHelp;
      return 0;
    }
  }
  // The last of each name given is the one read, after the loop.
  std::string handEyeOption, mountOption = "eye-to-hand";
  int a = 1;
  try {
    for (; a < argc; a += 2) {
      const std::string key = argv[a];
      if (key == "--legacy-pattern") {  // the one option without a value
        o.legacyPattern = true;
        --a;
        continue;
      }
      if (a + 1 >= argc) return 2;
      const std::string value = argv[a + 1];
      if (key == "--move-robot") {
        if (a + 4 >= argc) return 2;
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
      } else if (key == "--background") {
        o.background = value;
      } else if (key == "--light") {
        o.light = std::stod(value);
      } else if (key == "--vignette") {
        o.vignette = std::stod(value);
      } else if (key == "--motion-blur") {
        o.motionBlur = std::stod(value);
      } else if (key == "--jpeg") {
        o.jpeg = std::stoi(value);
      } else if (key == "--occlude") {
        o.occlude = std::stod(value);
      } else if (key == "--distractors") {
        o.distractors = std::stoi(value);
      } else if (key == "--distractor-share") {
        o.distractorShare = std::stod(value);
      } else if (key == "--focal-scale") {
        o.focalScale = std::stod(value);
      } else if (key == "--spread") {
        o.spread = std::stod(value);
      } else if (key == "--tilt") {
        o.tilt = std::stod(value);
      } else if (key == "--turn") {
        o.turn = std::stod(value);
      } else if (key == "--view") {
        o.view = value;
        // Seen from the side, the table lies below the tags at world z 0.
        if (value == "side") o.tableHeight = 0;
      } else if (key == "--tag-id") {
        o.tagId = std::stoi(value);
      } else if (key == "--fault") {
        // KIND, then its values: --fault offset DX DY DZ, unit mm, ...
        const FaultName* named = faultNamed(value);
        if (named == nullptr) return 2;
        Options::Fault fault{named->kind, {}};
        const int count = named->values;
        if (a + 1 + count >= argc) return 2;
        for (int k = 0; k < count; ++k) {
          const std::string field = argv[a + 2 + k];
          if (fault.kind != FaultKind::unit) {
            fault.values.push_back(std::stod(field));
            continue;
          }
          // The factor that turns metres into the written unit.
          const double factor = field == "mm"   ? 1000.0
                                : field == "cm" ? 100.0
                                : field == "in" ? 1 / 0.0254
                                                : 0.0;
          if (factor == 0) return 2;
          fault.values.push_back(factor);
        }
        o.faults.push_back(fault);
        a += count;
      } else if (key == "--write-tag") {
        o.writeTag = value;
      } else if (key == "--write-hand-eye") {
        handEyeOption = value;
      } else if (key == "--poses") {
        o.poses = value;
      } else if (key == "--write-bag") {
        o.writeBag = value;
      } else if (key == "--bag-image-rate") {
        o.bagImageRate = std::stoi(value);
      } else if (key == "--bag-jitter") {
        // MM, then DEG.
        if (a + 2 >= argc) return 2;
        o.bagJitterMm = std::stod(value);
        o.bagJitterDeg = std::stod(argv[a + 2]);
        a += 1;
      } else if (key == "--pose-format") {
        if (!parsePoseFormat(value, o.poseFormat)) return 2;
      } else if (key == "--mount") {
        mountOption = value;
      } else if (key == "--dictionary") {
        o.dictionary = value;
        o.dictionaryGiven = true;
      } else if (key == "--marker-side") {
        o.markerSide = std::stod(value);
        o.markerSideGiven = true;
      } else if (key == "--target") {
        if (!parseTarget(value, o.target)) return 2;
      } else if (key == "--inner-corners" || key == "--squares" ||
                 key == "--markers") {
        if (a + 2 >= argc) return 2;
        const cv::Size count(std::stoi(value), std::stoi(argv[a + 2]));
        (key == "--squares"   ? o.squares
         : key == "--markers" ? o.markers
                              : o.innerCorners) = count;
        a += 1;
      } else if (key == "--square-side") {
        o.squareSide = std::stod(value);
      } else if (key == "--marker-gap") {
        o.markerGap = std::stod(value);
      } else if (key == "--first-id") {
        o.firstId = std::stoi(value);
      } else if (key == "--cover") {
        o.cover = std::stod(value);
      } else if (key == "--target-point") {
        if (a + 3 >= argc) return 2;
        o.targetPoint = Eigen::Vector3d(
            std::stod(value), std::stod(argv[a + 2]), std::stod(argv[a + 3]));
        a += 2;
      } else if (key == "--tag-offset") {
        if (a + 3 >= argc) return 2;
        o.tagOffset = Eigen::Vector3d(std::stod(value), std::stod(argv[a + 2]),
                                      std::stod(argv[a + 3]));
        a += 2;
      } else {
        return 2;
      }
    }
  } catch (const std::exception&) {
    return 2;  // a value that is not a number
  }
  const bool knownHandEye =
      handEyeOption.empty() ||
      (parseHandEyeFormat(handEyeOption, o.writeHandEye) &&
       handEyeFileName(o.writeHandEye) != nullptr);
  const bool knownMount = parseMountOption(mountOption, o.mount);
  // A board's own defaults: ChArUco 7 x 5 squares of 0.04 with 0.03
  // markers, a grid of 4 x 3 markers of 0.04 with 0.01 gaps, both
  // DICT_5X5_100; a chessboard of 9 x 6 inner corners of 0.03.
  if (o.target == TargetKind::charuco || o.target == TargetKind::grid) {
    if (!o.dictionaryGiven) o.dictionary = "DICT_5X5_100";
    if (!o.markerSideGiven)
      o.markerSide = o.target == TargetKind::charuco ? 0.03 : 0.04;
  }
  if (o.squareSide == 0)
    o.squareSide = o.target == TargetKind::charuco ? 0.04 : 0.03;
  const bool board = isBoard(o);
  const bool boardOptions =
      boardValid(o) && o.cover >= 0 && o.cover < 1 &&
      (o.cover == 0 || o.target == TargetKind::charuco ||
       o.target == TargetKind::grid) &&
      (!o.legacyPattern || o.target == TargetKind::charuco) &&
      (!o.targetPoint || board) &&
      (!board || (o.tagId == -1 && o.occlude == 0)) &&
      (o.target != TargetKind::tags ||
       (o.tagId == -1 && o.firstId >= 0 && dictionaryIndex(o.dictionary) >= 0 &&
        o.firstId + kCubeFaces + (o.distractors > 0) <=
            dictionaryMarkerCount(dictionaryIndex(o.dictionary))));
  const bool valid =
      boardOptions && a == argc && o.images > 0 && o.width >= 64 &&
      o.height >= 64 && o.repeat > 0 && o.moveIndex < o.images &&
      o.robotNoise >= 0 &&
      (o.background == "flat" || o.background == "texture" ||
       o.background == "clutter") &&
      (o.view == "down" || (o.view == "side" && o.distractors == 0)) &&
      o.light >= 0 && o.light < 2 && o.vignette >= 0 && o.vignette <= 1 &&
      o.motionBlur >= 0 && o.motionBlur <= 100 && o.jpeg >= 0 &&
      o.jpeg <= 100 && o.occlude >= 0 && o.occlude < 1 && o.distractors >= 0 &&
      o.distractors <= 49 && o.distractorShare >= 0 && o.distractorShare <= 1 &&
      dictionaryIndex(o.dictionary) >= 0 && o.markerSide > 0 &&
      o.markerSide < 1 && o.tagOffset.allFinite() && o.focalScale > 0.05 &&
      o.focalScale < 20 && o.spread >= 0 && o.spread <= 1.5 && o.tagId >= -1 &&
      o.tilt >= 0 && o.tilt <= 1.2 && o.turn >= 0 && o.turn <= M_PI &&
      knownHandEye && knownMount &&
      (o.mount == Mount::eyeToHand ||
       (o.mount == Mount::eyeInHand && o.view == "down" &&
        o.distractors == 0)) &&
      o.tagId <
          dictionaryMarkerCount(std::max(0, dictionaryIndex(o.dictionary)));
  return valid && (o.poses.empty() || o.target != TargetKind::tags) &&
                 recordable(o)
             ? -1
             : 2;
}

}  // namespace

// What one image shows, as truth.yml records it.
struct Shown {
  int tagId;
  double tagSide;
  std::vector<int> distractorIds;
  int coveredSide;                // a board's: coverBoard's side, -1 for none
  std::vector<int> tagIds;        // tags: the faces wholly in view
  std::vector<double> tagAngles;  // their normals from the sight, degrees
};

// The capture drawn and written: per image its robot row (before the robot
// side's faults), its path and what it shows.
struct Capture {
  cv::Mat quaternions, positions;
  std::vector<std::string> paths;
  std::vector<Shown> shown;
  // What a recording's images between the poses are drawn with: each
  // image's plate and the plates' shape.
  std::vector<cv::Mat> plates;
  PlateShape shape;
};

// --write-tag: the tag, or the board, to print.
int writePrintable(const Options& o) {
  if (isBoard(o)) {
    int margin = 0;
    if (!cv::imwrite(o.writeTag, drawPrintedBoard(o, margin))) {
      std::cerr << "cannot write " << o.writeTag << "\n";
      return 1;
    }
    return 0;
  }
  {
    const cv::Ptr<cv::aruco::Dictionary> dictionary =
        makeTagDictionary(dictionaryIndex(o.dictionary));
    cv::Mat tag;
    cv::copyMakeBorder(
        drawTagMarker(*dictionary, o.tagId >= 0 ? o.tagId : 7, kMarkerPixels),
        tag, kQuietPixels, kQuietPixels, kQuietPixels, kQuietPixels,
        cv::BORDER_CONSTANT, cv::Scalar(255));
    if (!cv::imwrite(o.writeTag, tag)) {
      std::cerr << "cannot write " << o.writeTag << "\n";
      return 1;
    }
    return 0;
  }
}

// Draws every pose, renders and writes its image into `capture`; 1 when a
// board does not fit the view or an image cannot be written, else 0.
// Sizes the plates in `o` first.
int renderCapture(Options& o, const Camera& cam, Capture& capture) {
  const bool onHand = o.mount == Mount::eyeInHand;
  cv::RNG rng(o.seed);
  cv::RNG effects(o.seed ^ 0x5851f42d4c957f2dull);

  const cv::Ptr<cv::aruco::Dictionary> dictionary =
      makeTagDictionary(dictionaryIndex(o.dictionary));
  // A whole number of px per module, so that every module is drawn alike.
  const int modules = dictionary->markerSize + 2;
  o.markerPixels = modules * (kMarkerPixels / modules);
  o.plateSide =
      o.markerSide * (o.markerPixels + 2 * kQuietPixels) / o.markerPixels;
  const std::vector<Distractor> distractors =
      placeDistractors(o, cam, *dictionary, effects);
  // What the gripper or the table carries: the tag's plate, drawn per
  // image, or the board's, the same in every image but for --cover.
  PlateShape shape = tagShape(o);
  const bool board = isBoard(o);
  const cv::Mat boardPlate = board ? makeBoardPlate(o, shape) : cv::Mat();
  // Several tags: a cube on the gripper, or tags on the table below a
  // carried camera.
  const bool severalTags = o.target == TargetKind::tags;
  const bool cube = severalTags && !onHand;
  const std::vector<CubeFace> trueFaces =
      cube ? cubeFaces(o, trueTagOffset(o), o.plateSide)
           : std::vector<CubeFace>();
  const std::vector<TableTag> onTable =
      severalTags && onHand ? tableTags(o) : std::vector<TableTag>();

  capture.shape = shape;
  cv::Mat& quaternions = capture.quaternions;
  cv::Mat& positions = capture.positions;
  quaternions.create(o.images, 4, CV_64F);
  positions.create(o.images, 3, CV_64F);
  std::vector<std::string>& paths = capture.paths;
  std::vector<Shown>& shownPerImage = capture.shown;
  for (int i = 0; i < o.images; ++i) {
    int tagId = -1, coveredSide = -1;
    cv::Mat plate;
    if (board) {
      plate = coverBoard(o, boardPlate, shape, i, coveredSide);
    } else {
      // The cube turns each face in turn toward the camera; the carried
      // camera looks at each of the table's tags in turn.
      tagId = cube               ? trueFaces[i % kCubeFaces].id
              : !onTable.empty() ? onTable[i % kTableTags].id
              : o.tagId >= 0     ? o.tagId
                                 : i % dictionary->bytesList.rows;
      plate = makePlate(o, *dictionary, tagId);
      paintOccluder(plate, o.markerPixels, o.occlude, effects);
    }
    capture.plates.push_back(plate);

    Pose pose;
    if (!o.poseRows.empty()) {
      poseFromRow(o, cam, o.poseRows[i], pose);
    } else if (!drawPose(o, cam, shape, rng, pose)) {
      std::cerr << "the board does not fit whole in the view\n";
      return 1;
    } else if (onHand) {
      carryCamera(
          onTable.empty() ? tagInWorld(o) : onTable[i % kTableTags].inWorld,
          pose);
    }
    std::vector<int> facesInView;
    std::vector<double> faceAngles;
    std::vector<Distractor> otherFaces;
    if (cube) {
      carryCube(cam, trueFaces[i % kCubeFaces], pose);
      otherFaces = otherCubeFaces(o, cam, trueFaces, trueFaces[i % kCubeFaces],
                                  pose, *dictionary, facesInView, faceAngles);
    } else if (!onTable.empty()) {
      otherFaces = otherTableTags(o, cam, onTable, onTable[i % kTableTags],
                                  pose, *dictionary, facesInView, faceAngles);
    }
    const double q[4] = {pose.q.w(), pose.q.x(), pose.q.y(), pose.q.z()};
    for (int c = 0; c < 4; ++c) quaternions.at<double>(i, c) = q[c];
    for (int c = 0; c < 3; ++c)
      positions.at<double>(i, c) = pose.gripperInWorld[c];

    cv::Mat background;
    makeBackground(o.background, cv::Size(o.width, o.height), *dictionary,
                   effects, background);
    // A distractor the tag's plate would overlap is not in this image.
    const cv::Rect2d tagBounds =
        imageBounds(cam, pose.camFromTag, pose.tagInCam, shape);
    std::vector<const Distractor*> shown;
    Shown record{tagId,       board ? 0 : tagSidePixels(o, cam, pose),
                 {},          coveredSide,
                 facesInView, faceAngles};
    for (const Distractor& d : distractors) {
      if (effects.uniform(0.0, 1.0) >= o.distractorShare) continue;
      if (!(d.bounds & tagBounds).empty() || d.id == tagId) continue;
      const bool underCube = std::any_of(
          otherFaces.begin(), otherFaces.end(),
          [&](const Distractor& f) { return !(d.bounds & f.bounds).empty(); });
      if (underCube) continue;
      shown.push_back(&d);
      record.distractorIds.push_back(d.id);
    }
    shownPerImage.push_back(record);
    // The cube's other faces are drawn over the table, before the face
    // toward the camera, which the cube's convexity keeps them clear of.
    for (const Distractor& face : otherFaces) shown.push_back(&face);

    char name[32];
    std::snprintf(name, sizeof(name), "images/img_%03d.%s", i,
                  o.jpeg > 0 ? "jpg" : "png");
    paths.push_back(name);
    const cv::Mat image = renderImage(o, cam, pose, plate, shape, background,
                                      shown, rng, effects);
    const std::vector<int> params =
        o.jpeg > 0 ? std::vector<int>{cv::IMWRITE_JPEG_QUALITY, o.jpeg}
                   : std::vector<int>{};
    if (!cv::imwrite(o.out + "/" + name, image, params)) {
      std::cerr << "cannot write " << o.out << "/" << name << "\n";
      return 1;
    }
  }
  return 0;
}

// data_camera.yml: the camera's intrinsics with the camera faults planted.
Eigen::Matrix3d writtenCameraMatrix(const Options& o, const Camera& cam) {
  Eigen::Matrix3d writtenK = cam.K;
  for (const Options::Fault& fault : o.faults) {
    if (fault.kind == FaultKind::focal) {
      writtenK(0, 0) *= fault.values[0];
      writtenK(1, 1) *= fault.values[0];
    } else if (fault.kind == FaultKind::principal) {
      writtenK(0, 2) += fault.values[0];
      writtenK(1, 2) += fault.values[1];
    } else if (fault.kind == FaultKind::cameraResolution) {
      // Pixel coordinates scale with the image; the distortion, in
      // normalised terms, does not.
      writtenK.block<2, 3>(0, 0) *= fault.values[0];
    }
  }
  return writtenK;
}

void writeCameraFile(const Options& o, const Camera& cam) {
  cv::FileStorage camera(o.out + "/data_camera.yml", cv::FileStorage::WRITE);
  camera << "camera_matrix" << toCv(writtenCameraMatrix(o, cam));
  camera << "distortion_coefficients" << cv::Mat(cam.dist, true);
  camera.release();
}

void writeImageList(const Options& o, const std::vector<std::string>& paths) {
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
}

// data_robot.yml: the rows with the robot side's faults.
// Faults of the robot's own measurement, applied after rendering so that
// the images stay those of the true poses: noise on every written position
// (its own seed, so the images do not change with it) and one row moved.
void plantMeasurementFaults(const Options& o, cv::Mat& positions) {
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
}

void writeRobotFile(const Options& o, cv::Mat quaternions, cv::Mat positions) {
  plantMeasurementFaults(o, positions);
  plantRobotFaults(o, quaternions, positions);

  cv::FileStorage robot(o.out + "/data_robot.yml", cv::FileStorage::WRITE);
  cv::Mat repeatedQuaternions, repeatedPositions;
  cv::repeat(quaternions, o.repeat, 1, repeatedQuaternions);
  cv::repeat(positions, o.repeat, 1, repeatedPositions);
  robot << "quaternions" << repeatedQuaternions << "position"
        << repeatedPositions;
  robot.release();
}

void writeTruth(const Options& o, const Camera& cam,
                const std::vector<Shown>& shownPerImage) {
  const bool onHand = o.mount == Mount::eyeInHand;
  const bool board = isBoard(o), cube = o.target == TargetKind::tags;
  const Eigen::Matrix3d camFromWorld = cam.worldFromCam.transpose();
  cv::Mat rvec;
  cv::Rodrigues(toCv(camFromWorld), rvec);
  cv::FileStorage truth(o.out + "/truth.yml", cv::FileStorage::WRITE);
  if (onHand) {
    // The camera moves with the gripper: its pose in the gripper, and the
    // tag's in the world.
    cv::Mat handRvec;
    cv::Rodrigues(toCv(gripperFromCamRotation()), handRvec);
    truth << "mount" << mountName(Mount::eyeInHand)
          << "gripper_from_camera_rvec" << handRvec
          << "gripper_from_camera_tvec" << toCv(kCamInGripper) << "tag_in_world"
          << toCv(tagInWorld(o));
    if (cube) {
      truth << "tags_in_world"
            << "[";
      for (const TableTag& tag : tableTags(o))
        truth << "{"
              << "id" << tag.id << "position" << toCv(tag.inWorld) << "}";
      truth << "]";
    }
  } else {
    truth << "rvec" << rvec << "tvec" << toCv(-camFromWorld * cam.centreInWorld)
          << "camera_position" << toCv(cam.centreInWorld);
  }
  truth << "robot_noise" << o.robotNoise << "moved_robot_row" << o.moveIndex;
  truth << "faults"
        << "[";
  for (const Options::Fault& fault : o.faults) {
    truth << "{"
          << "kind" << faultName(fault.kind) << "values"
          << "[:";
    for (const double v : fault.values) truth << v;
    truth << "]"
          << "}";
  }
  truth << "]";
  truth << "true_tag_offset" << toCv(trueTagOffset(o));
  truth << "options"
        << "{"
        << "width" << o.width << "height" << o.height << "distortion"
        << static_cast<int>(o.distortion) << "blur" << o.blur << "noise"
        << o.noise << "background" << o.background << "light" << o.light
        << "vignette" << o.vignette << "motion_blur" << o.motionBlur << "jpeg"
        << o.jpeg << "occlude" << o.occlude << "distractors" << o.distractors
        << "distractor_share" << o.distractorShare << "focal_scale"
        << o.focalScale << "spread" << o.spread << "tilt" << o.tilt
        << "dictionary" << o.dictionary << "marker_side" << o.markerSide
        << "tag_offset" << toCv(o.tagOffset);
  // Only a side view says so: a scene from above reads as it always has.
  if (o.view != "down") truth << "view" << o.view;
  // So does a board, with its keys and the reference point on it.
  if (board) writeBoardOptions(o, truth);
  truth << "}";
  truth << "images"
        << "[";
  for (const Shown& shown : shownPerImage) {
    truth << "{";
    if (board) {
      truth << "covered_side" << shown.coveredSide;
    } else if (cube) {
      truth << "tag_id" << shown.tagId << "tag_side_px" << shown.tagSide
            << "tag_ids"
            << "[:";
      for (const int id : shown.tagIds) truth << id;
      truth << "]"
            << "tag_angles"
            << "[:";
      for (const double angle : shown.tagAngles) truth << angle;
      truth << "]";
    } else {
      truth << "tag_id" << shown.tagId << "tag_side_px" << shown.tagSide;
    }
    truth << "distractor_ids"
          << "[:";
    for (const int id : shown.distractorIds) truth << id;
    truth << "]"
          << "}";
  }
  truth << "]";
  truth.release();
}

// The hand-eye file a camera on the gripper needs, or --write-hand-eye's.
// The camera's pose as a hand-eye file states it: the truth with the
// hand-eye faults planted.
void writtenHandEye(const Options& o, const Camera& cam,
                    Eigen::Matrix3d& rotation, Eigen::Vector3d& translation) {
  const bool onHand = o.mount == Mount::eyeInHand;
  rotation =
      onHand ? gripperFromCamRotation() : Eigen::Matrix3d(cam.worldFromCam);
  translation = onHand ? kCamInGripper : cam.centreInWorld;
  plantHandEyeFaults(o, rotation, translation);
}

void writeHandEyeFile(const Options& o, const Camera& cam) {
  const bool onHand = o.mount == Mount::eyeInHand;
  if (o.writeHandEye != HandEyeFormat::none || onHand) {
    const HandEyeFormat format = o.writeHandEye == HandEyeFormat::none
                                     ? HandEyeFormat::easyHandeye
                                     : o.writeHandEye;
    Eigen::Matrix3d rotation;
    Eigen::Vector3d translation;
    writtenHandEye(o, cam, rotation, translation);
    HandEye written;
    written.format = format;
    written.mount = onHand ? Mount::eyeInHand : Mount::eyeToHand;
    cv::eigen2cv(rotation, written.parentFromCamera.rotation);
    written.parentFromCamera.translation = {translation.x(), translation.y(),
                                            translation.z()};
    std::ofstream(o.out + "/" + handEyeFileName(format))
        << handEyeText(written);
  }
}

// The gripper's pose in the base of one of calibcheck's robot rows, as tf
// gives it: a unit quaternion x y z w with w >= 0.
TfPose tfPoseOfRow(const cv::Mat& quaternions, const cv::Mat& positions,
                   int i) {
  const double* q = quaternions.ptr<double>(i);
  const double* p = positions.ptr<double>(i);
  // The row's R(q) is gripperFromWorld: its conjugate is the gripper's
  // rotation in the world.
  const double n =
      std::sqrt(q[0] * q[0] + q[1] * q[1] + q[2] * q[2] + q[3] * q[3]) *
      (q[0] < 0 ? -1 : 1);
  TfPose pose;
  pose.translation = {p[0], p[1], p[2]};
  pose.rotationXyzw = {-q[1] / n, -q[2] / n, -q[3] / n, q[0] / n};
  return pose;
}

// --write-bag: the capture as a recording. The arm stands at each pose,
// reporting it as the robot file does (its measurement faults planted),
// and the camera's images there are the capture's own; between the poses
// the images are drawn at the true poses along the way.
int writeRecording(const Options& o, const Camera& cam, const Capture& capture,
                   const cv::Mat& trueQuaternions,
                   const cv::Mat& truePositions) {
  cv::Mat reported = truePositions.clone();
  plantMeasurementFaults(o, reported);
  SceneRecording scene;
  scene.imageHz = o.bagImageRate;
  scene.jitterDistance = o.bagJitterMm * 1e-3;
  scene.jitterAngle = o.bagJitterDeg * M_PI / 180;
  scene.seed = o.seed;
  scene.cameraOnGripper = o.mount == Mount::eyeInHand;
  cv::eigen2cv(writtenCameraMatrix(o, cam), scene.cameraMatrix);
  scene.distortion.assign(cam.dist.begin(), cam.dist.end());
  scene.imageSize = cv::Size(o.width, o.height);
  std::vector<TfPose> truth;
  for (int i = 0; i < o.images; ++i) {
    scene.stops.push_back(tfPoseOfRow(trueQuaternions, reported, i));
    truth.push_back(tfPoseOfRow(trueQuaternions, truePositions, i));
  }
  Eigen::Matrix3d rotation;
  Eigen::Vector3d translation;
  writtenHandEye(o, cam, rotation, translation);
  cv::Matx33d r;
  cv::eigen2cv(rotation, r);
  const cv::Vec4d q = quaternionFromRotation(r);  // w x y z
  scene.cameraPose.translation = {translation.x(), translation.y(),
                                  translation.z()};
  scene.cameraPose.rotationXyzw = {q[1], q[2], q[3], q[0]};

  const bool jpeg = o.jpeg > 0;
  scene.stopImage = [&](int stop, SceneImage& image) {
    const std::string path = o.out + "/" + capture.paths[stop];
    if (jpeg) {
      std::ifstream file(path, std::ios::binary);
      image.encoded.assign(std::istreambuf_iterator<char>(file), {});
      image.format = "jpeg";
      return !image.encoded.empty();
    }
    image.raw = cv::imread(path, cv::IMREAD_UNCHANGED);
    return !image.raw.empty();
  };
  const cv::Ptr<cv::aruco::Dictionary> dictionary =
      makeTagDictionary(dictionaryIndex(o.dictionary));
  cv::RNG rng(o.seed ^ 0x2545f4914f6cdd1dull);
  cv::RNG effects(o.seed ^ 0x27bb2ee687b0b0fdull);
  scene.movingImage = [&](int from, double u, SceneImage& image) {
    const TfPose at = sceneBetween(truth[from], truth[from + 1], u);
    const cv::Vec4d& x = at.rotationXyzw;
    RobotRow row{at.translation, {x[3], -x[0], -x[1], -x[2]}};
    Pose pose;
    poseFromRow(o, cam, row, pose);
    cv::Mat background;
    makeBackground(o.background, cv::Size(o.width, o.height), *dictionary,
                   effects, background);
    const cv::Mat drawn =
        renderImage(o, cam, pose, capture.plates[from], capture.shape,
                    background, {}, rng, effects);
    if (!jpeg) {
      image.raw = drawn;
      return true;
    }
    image.format = "jpeg";
    return cv::imencode(".jpg", drawn, image.encoded,
                        {cv::IMWRITE_JPEG_QUALITY, o.jpeg});
  };
  std::string error;
  if (!writeSceneRecording(o.writeBag, scene, error)) {
    std::cerr << "cannot write " << o.writeBag << ": " << error << "\n";
    return 1;
  }
  return 0;
}

// rig.yml, when the cell is not calibcheck's.
void writeRigFile(const Options& o) {
  const bool onHand = o.mount == Mount::eyeInHand;
  const bool board = isBoard(o), cube = o.target == TargetKind::tags;
  // The rig of a tag other than calibcheck's, or of a board, for
  // calibcheck-report --rig, with the lengths it states.
  double statedSide = o.markerSide, statedScale = 1;
  for (const Options::Fault& fault : o.faults) {
    if (fault.kind != FaultKind::side) continue;
    statedSide *= fault.values[0];
    statedScale *= fault.values[0];
  }
  Rig rig = defaultRig();
  if (board || cube || o.dictionary != rig.dictionary ||
      statedSide != rig.markerSide ||
      cv::Vec3d(o.tagOffset.x(), o.tagOffset.y(), o.tagOffset.z()) !=
          rig.tagOffset ||
      o.tableHeight != rig.tableHeight || onHand) {
    rig.dictionary = o.dictionary;
    rig.tableHeight = o.tableHeight;
    rig.markerSide = statedSide;
    rig.tagOffset = {o.tagOffset.x(), o.tagOffset.y(), o.tagOffset.z()};
    rig.tagId = o.tagId;
    if (onHand) rig.mount = Mount::eyeInHand;
    if (board) rig.target = statedTarget(o, statedScale);
    if (cube && onHand) {
      // The table's tags, whose places the check solves.
      rig.target.kind = TargetKind::tags;
      for (const TableTag& tag : tableTags(o)) {
        ListedTag listed;
        listed.id = tag.id;
        listed.side = statedSide;
        listed.hasOffset = false;
        rig.target.tags.push_back(listed);
      }
    } else if (cube) {
      rig.target.kind = TargetKind::tags;
      // The faces where the rig says they are: without the planted offset.
      for (const CubeFace& face : cubeFaces(o, o.tagOffset, o.plateSide))
        rig.target.tags.push_back(
            {face.id,
             {face.faceInGripper.x(), face.faceInGripper.y(),
              face.faceInGripper.z()},
             statedSide});
    }
    std::ofstream(o.out + "/rig.yml") << rigFileText(rig);
  }
}

int main(int argc, char** argv) {
  Options o;
  const int status = parseOptions(argc, argv, o);
  if (status >= 0) {
    if (status != 0) std::cerr << usageOf(argv[0]);
    return status;
  }
  if (!o.writeTag.empty()) return writePrintable(o);
  if (!o.poses.empty()) {
    // Read as calibcheck-report reads them with the rig's defaults.
    std::vector<RobotPose> poses;
    std::string error;
    if (!readPoseFile(o.poses, o.poseFormat, o.images, poses, error)) {
      std::cerr << "cannot read --poses: " << error << "\n";
      return 2;
    }
    // As calibcheck-report reads a pose file: the gripper's pose in the
    // world, as controllers (and calibcheck-plan) write it.
    o.poseRows =
        robotRowsFromPoses(poses, RotationDirection::gripperToWorld, false);
  }
  std::filesystem::create_directories(o.out + "/images");
  const Camera cam = makeCamera(o);
  Capture capture;
  if (renderCapture(o, cam, capture) != 0) return 1;
  // The rows as drawn: the robot file's writer plants its faults in place.
  const cv::Mat trueQuaternions = capture.quaternions.clone();
  const cv::Mat truePositions = capture.positions.clone();
  writeCameraFile(o, cam);
  writeImageList(o, capture.paths);
  writeRobotFile(o, capture.quaternions, capture.positions);
  writeTruth(o, cam, capture.shown);
  writeHandEyeFile(o, cam);
  writeRigFile(o);
  if (!o.writeBag.empty())
    return writeRecording(o, cam, capture, trueQuaternions, truePositions);
  return 0;
}
