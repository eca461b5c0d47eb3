// Rendered scenes for the end-to-end tests.
#pragma once

#include <string>
#include <vector>

#include "tests/util/test_util.h"

namespace scene {

// Renders a scene into `dir` with the renderer's `options`; fails the test
// when the renderer does.
void render(const testutil::TempDir& dir,
            const std::vector<std::string>& options);
// The same into the folder `path`, made if needed.
void render(const std::string& path, const std::vector<std::string>& options);

// The renderer's path of image i: "images/img_NNN.png".
std::string imagePath(int i);

}  // namespace scene
