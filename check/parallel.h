// A plain work-sharing loop for the leave-one-out solves and the image
// observation.
#pragma once

#include <functional>

// Runs body(k) for k in [0, count) on `threads` threads.
void parallelFor(int count, int threads, const std::function<void(int)>& body);
