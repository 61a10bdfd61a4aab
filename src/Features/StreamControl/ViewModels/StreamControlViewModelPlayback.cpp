#include "Features/StreamControl/ViewModels/StreamControlViewModel.h"

namespace ulvano {

// The media engine reports the new position and state through the progress callback, which
// updates the three playback properties on a later turn of the main queue. Without a loaded
// video these do nothing.

void StreamControlViewModel::toggleVideoPlayPause() { pipeline_->toggleVideoPlayPause(); }

void StreamControlViewModel::seekVideoBy(double offsetSeconds) { pipeline_->seekVideoBy(offsetSeconds); }

void StreamControlViewModel::seekVideoTo(double seconds) { pipeline_->seekVideoTo(seconds); }

}  // namespace ulvano
