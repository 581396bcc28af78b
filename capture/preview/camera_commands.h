// The request reader of the camera preview mode: one JSON object per line on standard input.
#pragma once

#include <cstdio>

#include "capture/preview/camera_request.h"

namespace tavolu {

class CameraPreview;

// Hands each request read from `input` to `preview`; at end of input asks for no camera, waits
// until that request has been handled and returns.
void readCameraCommands(CameraPreview& preview, std::FILE* input);

}  // namespace tavolu
