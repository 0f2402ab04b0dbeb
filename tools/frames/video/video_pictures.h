// Makes a video's planned views into pictures: each frame steadied, fitted whole without
// stretching into its half of a picture on black, its brightness matched; and the line that
// tells the user what was found.
#pragma once

#include <string>
#include <vector>

#include "../frames.h"
#include "turn_tracking.h"
#include "video_reader.h"

namespace carousel::frames {

// The pictures of `plan`, from its views read in full: frames[2k] the left eye's view of
// picture k, frames[2k + 1] the right eye's; analysis_width_px: the width of the frames the
// plan was made on (its shifts are in their pixels).
std::vector<Picture> compose_pictures(const TurnPlan& plan, const std::vector<FullFrame>& frames,
                                      int analysis_width_px, Progress& progress);

// The summary line of what was found in a clip: the turn's span, its direction, the eye angle,
// the frames lost.
std::string turn_summary(const TurnPlan& plan, int lost_frames);

}  // namespace carousel::frames
