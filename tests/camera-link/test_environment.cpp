// Every test of this program loads and unloads the camera link in-process: its processor pinning
// is recorded instead of applied.
#include "support/process_recorder.h"

namespace {

const bool g_installed = [] {
    platform::process::SetHandler(&testsupport::TheProcessRecorder());
    return true;
}();

}  // namespace
