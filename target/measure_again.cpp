#include "target/board.h"

TagObservation measuredAgain(const TagObservation& seen, double scale,
                             double tagSide, const Intrinsics& camera) {
  if (seen.cornersOnBoard.empty())
    return measureTag(seen.image, seen.corners, static_cast<float>(tagSide),
                      camera);
  // The corners' pixels, and so their sides in px, stay as they were.
  TagObservation again =
      measureBoard(seen.image, seen.corners, seen.cornersOnBoard,
                   seen.pointOnBoard, 0, scale, camera);
  again.markerSidePixels = seen.markerSidePixels;
  return again;
}
