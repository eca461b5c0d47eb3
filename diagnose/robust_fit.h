// Which images a diagnosis fit should believe.
//
// A robot row that moved (a pose written for the wrong image, a taught
// point bumped) is one image far off the others. Plain least squares
// spreads it over every parameter and every residual: its squares swell
// the residual variance an F test divides by, and a real cause's
// significance is bought away; or a wrong cause bends to it. Nor can the
// check's own outlier search be trusted to have cut it: that search judged
// the images against the cell as the input has it, and with a cause wrong
// the moved row may not stand out from the misfit the cause leaves.
//
// So the images are judged with the causes' parameters free. The start is
// least median of squares (Rousseeuw, "Least median of squares
// regression", JASA 79, 1984), image by image: fits of the free parameters
// to subsets of m images, m one more than the fewest that determine them
// (each image gives 3 residuals), every subset when there are few, else a
// fixed set of draws, and the fit of all images beside them; each scored by
// the h-th smallest d_i^2 over the n images, h = (n + m + 1) / 2 (the
// coverage of best breakdown, Rousseeuw and Leroy, "Robust regression and
// outlier detection", 1987), d_i^2 image i's squared residuals in units of
// their a priori sigmas (fit.h). The best is concentrated as least trimmed
// squares is (Rousseeuw and Van Driessen, 2006): the h images nearest the
// fit refitted until they settle.
//
// Then reweighting, with weights 0 or 1: every image judged against the
// plain fit of the other kept images, under their variance components, by
// the mean-shift outlier test (the image's 3 residuals given their own
// parameters: the F(3, dof) test of the fit with the image against the fit
// without it, which counts the image's leverage, as a plain threshold on
// d_i^2 would not), at kImageOutlierLevel; the images that pass are the
// next kept set, until it settles. A clean image the robust start left out
// comes back.
//
// The fits the diagnosis tests stay plain least squares on the images kept:
// no robust loss enters the F test, so the test's F distribution holds for
// those images, and at kImageOutlierLevel a clean image with Gaussian noise
// is cut in about one scene of 500 with 20 images: the test's level stays
// diagnosis.h's (bench/DIAGNOSIS.md's clean scenes measure it).
#pragma once

#include <vector>

#include "fit/fit.h"
#include "geometry/camera.h"

// An image is cut at the diagnosis's own level (kFalseBlameLevel).
constexpr double kImageOutlierLevel = 1e-4;
// Subsets drawn when there are more than this many.
constexpr int kRobustSubsets = 60;

// The images of `use` (indices into `data`) that agree with the fit of
// `free` from `start`, ascending; empty when the images are
// too few to judge (fewer than m + 3), or when fewer than (n + m + 1) / 2
// agree (the least median's coverage: then the model, not a few images, is
// what is off).
std::vector<int> agreeingImages(const FitData& data,
                                const std::vector<int>& use,
                                const Intrinsics& camera,
                                const FitValues& start, const FitFree& free);
