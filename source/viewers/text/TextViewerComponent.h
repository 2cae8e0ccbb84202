// The text and binary viewer as the main window's text viewer.
#pragma once

#include "viewers/ViewerComponents.h"

namespace ktv::viewers {

// The maker to register as RegisteredViewers().text: the viewer set up as
// the main window uses it (undetected files in hex, never the web mode by
// detection), named "ViewerAT".
ViewerMaker<TextViewer> StandardTextViewerMaker();

}  // namespace ktv::viewers
