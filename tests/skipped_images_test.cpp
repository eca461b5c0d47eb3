// Skipped images: the thumbnail of what the camera saw, with the markers
// found, on the page only; and which dictionary the images show when none
// shows the tag.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <regex>
#include <string>
#include <vector>

#include "companion/observe.h"
#include "companion/tag_search.h"
#include "measure/aruco_compat.h"
#include "tests/scene_util.h"
#include "tests/util/test_util.h"

namespace {

using testutil::TempDir;

// One input for mostShownDictionary and the answer expected. Each entry of seen holds a dictionary
// and the ids found with it in one image; an entry without ids stands for an image that does not
// show that dictionary.
struct DictionaryCase {
  const char* name;
  std::vector<SeenMarkers> seen;
  // -1 when no entry has an id.
  int dictionary;
  int images;
  // Compared as a vector, so the order counts too: ids found in more images come first.
  std::vector<int> ids;
};

class MostShown : public testing::TestWithParam<DictionaryCase> {};

TEST_P(MostShown, CountsDictionariesByImages) {
  const DictionaryCase& c = GetParam();
  const ShownDictionary shown = mostShownDictionary(c.seen);
  EXPECT_EQ(shown.dictionary, c.dictionary);
  EXPECT_EQ(shown.images, c.images);
  EXPECT_EQ(shown.ids, c.ids);
}

// 20: DICT_APRILTAG_36h11, 3: DICT_4X4_1000, 0: DICT_4X4_50.
std::vector<SeenMarkers> eightTagsAndAFalsePositive() {
  std::vector<SeenMarkers> seen;
  for (int image = 0; image < 8; ++image) {
    seen.push_back({20, {10 + image}});
    // Id 404 turns up in three images, while each id of dictionary 20 turns up in just one.
    // Counting by id would pick dictionary 3; counting images per dictionary gives 8 against 3.
    // The five empty entries must not count.
    seen.push_back({3, image < 3 ? std::vector<int>{404} : std::vector<int>{}});
  }
  return seen;
}

// In IdsInTheMostImagesFirst id 7 is in three images and id 3 in two, hence 7 before 3. In
// RepeatsInOneImageCountOnce id 9 is found three times but in one image, so it follows id 4, which
// is in two.
INSTANTIATE_TEST_SUITE_P(
    Detections, MostShown,
    testing::Values(
        DictionaryCase{"AnIdPerImageBeatsARepeatedFalsePositive",
                       eightTagsAndAFalsePositive(),
                       20,
                       8,
                       {10, 11, 12, 13, 14, 15, 16, 17}},
        DictionaryCase{"TieGoesToTheSmallestDictionary",
                       {{3, {5}}, {0, {5}}, {3, {5}}, {0, {6}}},
                       0,
                       2,
                       {5, 6}},
        DictionaryCase{"IdsInTheMostImagesFirst",
                       {{1, {3}}, {1, {7, 3}}, {1, {7}}, {1, {7}}},
                       1,
                       4,
                       {7, 3}},
        DictionaryCase{"RepeatsInOneImageCountOnce",
                       {{2, {9, 9, 9}}, {2, {4}}, {2, {4}}, {1, {8, 8, 8}}},
                       2,
                       3,
                       {4, 9}},
        DictionaryCase{"NoMarkerNoDictionary", {{0, {}}, {4, {}}}, -1, 0, {}}),
    [](const auto& info) { return std::string(info.param.name); });

// Pixels of drawDetectedMarkers' default outline colour, pure green.
int greenPixels(const cv::Mat& image) {
  int count = 0;
  for (int y = 0; y < image.rows; ++y)
    for (int x = 0; x < image.cols; ++x) {
      const cv::Vec3b p = image.at<cv::Vec3b>(y, x);
      // Channels are in BGR order. The limits are loose because the outline is scaled and decoded
      // from compressed bytes, so it is no longer exactly 0, 255, 0; the grey ground and the black
      // and white marker still fall outside them.
      count += p[1] > 180 && p[0] < 90 && p[2] < 90;
    }
  return count;
}

struct SceneThumbnailCase {
  const char* name;
  cv::Size size;       // of the image written
  int markerId;        // DICT_4X4_50 marker drawn; -1: a blank image
  std::string status;  // as the outputs say it (statusText)
  cv::Size thumbnail;  // empty: none
  bool outlined;       // a marker drawn on it
};

class SceneThumbnail : public testing::TestWithParam<SceneThumbnailCase> {};

// Writes one image to disk, runs observeImages on it and checks the status together with the
// encoded thumbnail.
TEST_P(SceneThumbnail, ShowsTheWholeImageWithItsMarkers) {
  const SceneThumbnailCase& c = GetParam();
  TempDir dir;
  cv::Mat image(c.size, CV_8UC3, cv::Scalar::all(200));
  if (c.markerId >= 0) {
    cv::Mat marker;
    cv::cvtColor(drawTagMarker(*makeTagDictionary(), c.markerId, 160), marker,
                 cv::COLOR_GRAY2BGR);
    // The region shares its pixels with image, so the copy draws in place. That holds only while
    // marker has the region's size and type, which is why it is 160 pixels wide and converted to
    // three channels.
    marker.copyTo(image(cv::Rect(240, 160, 160, 160)));
  }
  ASSERT_TRUE(cv::imwrite(dir.file("image.png"), image));

  Intrinsics camera;
  camera.cameraMatrix = cv::Matx33d(600, 0, 320, 0, 600, 240, 0, 0, 1);
  ObserveSettings settings;
  settings.detectorParams = makeTagDetectorParameters();
  settings.dictionary = makeTagDictionary();
  // The tag looked for: marker 3 makes an image kept, and marker 9 is found but leaves it without
  // the tag.
  settings.tagId = 3;
  settings.markerSide = 0.05f;
  settings.imageSize = cv::Size(640, 480);
  const std::vector<ImageResult> results =
      observeImages({dir.file("image.png")}, camera, 1, settings, [](int) {});
  ASSERT_EQ(results.size(), 1u);
  const ImageResult& result = results[0];
  EXPECT_EQ(statusText(result), c.status);
  // A kept image ends the test here, as it has no thumbnail to decode.
  if (c.thumbnail.empty()) {
    EXPECT_TRUE(result.sceneThumbnail.empty());
    return;
  }
  const cv::Mat shown = cv::imdecode(result.sceneThumbnail, cv::IMREAD_COLOR);
  ASSERT_FALSE(shown.empty());
  EXPECT_EQ(shown.size(), c.thumbnail);
  EXPECT_EQ(result.sceneThumbnailSize, c.thumbnail);
  if (c.outlined) {
    EXPECT_EQ(result.markerIds, std::vector<int>{c.markerId});
    // At half size the marker is 80 pixels wide and its outline about 320 long, so 100 leaves room
    // for pixels whose colour was lost.
    EXPECT_GT(greenPixels(shown), 100);
  } else {
    EXPECT_EQ(greenPixels(shown), 0);
  }
}

// Thumbnails are 320 wide and keep the proportions: 640 x 480 is halved to 320 x 240, and 1280 x
// 480 is divided by 4 to 320 x 120.
INSTANTIATE_TEST_SUITE_P(
    Images, SceneThumbnail,
    testing::Values(
        SceneThumbnailCase{
            "Blank", {640, 480}, -1, "no tag detected", {320, 240}, false},
        SceneThumbnailCase{"AnotherMarker",
                           {640, 480},
                           9,
                           "no tag detected",
                           {320, 240},
                           true},
        // Not searched for markers: drawn as it is.
        SceneThumbnailCase{"WrongSize",
                           {1280, 480},
                           9,
                           "image is 1280 x 480, the camera file is for 640 x "
                           "480",
                           {320, 120},
                           false},
        SceneThumbnailCase{"KeptHasNone", {640, 480}, 3, "kept", {}, false}),
    [](const auto& info) { return std::string(info.param.name); });

// The row of `path` in the page's image table.
std::string rowOf(const std::string& page, const std::string& path) {
  // The "<" after the path stops a longer path with the same beginning from matching. A kept image
  // has no row of this class and gives an empty string.
  const size_t start = page.find("<tr class=\"skipped\"><td>" + path + "<");
  if (start == std::string::npos) return "";
  return page.substr(start, page.find("</tr>", start) - start);
}

// Fits images of 640 x 480, whose thumbnails are 320 x 240. The alt text cannot run past its
// closing quote, so each match is a single picture and matches can be counted.
const std::regex kSeen(
    "<img class=\"seen\" alt=\"what the camera saw in [^\"]+\" width=\"320\" "
    "height=\"240\" src=\"data:image/jpeg;base64,/9j/[A-Za-z0-9+/=]+\">");

TEST(SkippedImagesPage, ShowsABlankImageInItsRowOnly) {
  TempDir dir;
  scene::render(dir, {"--seed", "5", "--images", "8", "--width", "640",
                      "--height", "480"});
  // Overwrites the picture after rendering, so the image keeps its place in the list and seven
  // others remain for the solve.
  cv::imwrite(dir.file(scene::imagePath(5)),
              cv::Mat(480, 640, CV_8UC3, cv::Scalar::all(90)));
  ASSERT_EQ(testutil::runReport(dir.path(), {"--out", "out"}).exitStatus, 0);

  const std::string page = testutil::readFile(dir.file("out/index.html"));
  EXPECT_TRUE(std::regex_search(rowOf(page, scene::imagePath(5)), kSeen))
      << rowOf(page, scene::imagePath(5));
  const auto seen =
      std::distance(std::sregex_iterator(page.begin(), page.end(), kSeen),
                    std::sregex_iterator());
  // The row check above finds the picture where it belongs; a count of one over the whole page
  // shows that no other image got one.
  EXPECT_EQ(seen, 1);
  // The data files only say why the image was skipped.
  const std::string json = testutil::readFile(dir.file("out/report.json"));
  const std::string csv = testutil::readFile(dir.file("out/errors.csv"));
  for (const std::string* text : {&json, &csv})
    EXPECT_EQ(text->find("base64"), std::string::npos);
  const nlohmann::json entry = nlohmann::json::parse(json)["images"][5];
  // Compares the whole object, so an additional key in a skipped image's entry fails the test too.
  EXPECT_EQ(entry, (nlohmann::json{{"path", scene::imagePath(5)},
                                   {"status", "no tag detected"}}));
  const auto rows = testutil::parseCsv(csv);
  ASSERT_EQ(rows.size(), 9u);
  // The header is row 0, so image 5 is row 6 of the nine. Only the first two of its 13 columns are
  // filled; the rest stay empty and are not left out.
  std::vector<std::string> skipped(13, "");
  skipped[0] = scene::imagePath(5);
  skipped[1] = "no tag detected";
  EXPECT_EQ(rows[6], skipped);
}

// The scene is rendered with tag 7 and searched for tag 3, so no image is kept. The run fails with
// 255 but still has to write the page, with a picture in each of the six rows.
TEST(SkippedImagesPage, RefusalShowsEveryImageWithoutTheTag) {
  TempDir dir;
  scene::render(dir, {"--seed", "3", "--images", "6", "--width", "640",
                      "--height", "480", "--tag-id", "7"});
  const testutil::RunResult run =
      testutil::runReport(dir.path(), {"--tag-id", "3"});
  EXPECT_EQ(run.exitStatus, 255);
  const std::string page =
      testutil::readFile(dir.file("calibcheck-report/index.html"));
  for (int i = 0; i < 6; ++i)
    EXPECT_TRUE(std::regex_search(rowOf(page, scene::imagePath(i)), kSeen))
        << i;
}

}  // namespace
