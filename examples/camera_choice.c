/*
 * Looks up the cameras on the bus and picks one by serial, or the first if none is asked for.
 */
#include "camera_choice.h"

#include <stdio.h>

#include "corvane.h"
#include "example_util.h"

#define MAX_CAMERAS 16

int ChooseCamera(long wanted, int32_t* serial, int32_t* count) {
    int32_t serials[MAX_CAMERAS] = {0};
    *count = 0;
    const int32_t found = crvn_find_cameras_fast(count, serials);
    if (found != LINK_OK || *count <= 0) {
        fprintf(stderr, "no camera found (crvn_find_cameras_fast: %d, count %d)\n", found, *count);
        ExplainNoCamera();
        return 0;
    }
    const int listed = *count < MAX_CAMERAS ? *count : MAX_CAMERAS;
    /* A negative `wanted` skips the search and takes entry 0, which exists because an empty result
       has returned above. With serials 4711 and 4712, wanting 4712 stops at 1; an unlisted serial
       ends at 2, equal to `listed`. */
    int at = 0;
    while (wanted >= 0 && at < listed && serials[at] != wanted) ++at;
    if (at == listed) {
        fprintf(stderr, "no camera with serial %ld among the %d found:", wanted, *count);
        for (int i = 0; i < listed; ++i) fprintf(stderr, " %d", serials[i]);
        fprintf(stderr, "\n");
        ExplainNoCamera();
        return 0;
    }
    *serial = serials[at];
    return 1;
}
