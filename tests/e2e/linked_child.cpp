// A program linked against both libraries: it connects a camera through the camera link, hands
// that camera to a grabber of the grabber library (initgrabber's param 0..99 adopts an open
// camera-link handle), starts the grabber's stream as well and returns from main with everything
// open. Exit status 0 when it got that far and returned; 4 when a device did not open.
#include <unistd.h>

#include <vector>

#include "corvane.h"
#include "ulxgrab.h"

int main() {
    int32_t count = 0;
    int32_t serials[16] = {};
    if (crvn_find_cameras(&count, serials) != 0 || count <= 0) return 4;
    const int32_t camera = crvn_open_connect(serials[0]);
    if (camera < 0 || crvn_image_grab(camera, 4) != 0) return 4;
    const int32_t h = initgrabber(camera, "grabber.ini", "Open");
    if (h == 0 || startgrabber(h) != -1) return 4;
    std::vector<float> values(static_cast<size_t>(grabvalues(h, nullptr, -2)) / sizeof(float));
    for (int i = 0; i < 400 && grabvalues(h, values.data(), -2) != 1; ++i) ::usleep(5000);
    return 0;
}
