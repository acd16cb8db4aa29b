// The least a per-pixel export can be: one table read behind the same signature as
// crvn_tempalg_gettemp_frompixel, in a library of its own loaded the same way. The benchmark's
// figure for it is the floor of any per-pixel call, whatever the call does.
#include <cstdint>

namespace {
const double* g_table = nullptr;
}  // namespace

extern "C" __attribute__((visibility("default"))) void call_floor_set_table(const double* table) {
    g_table = table;
}

extern "C" __attribute__((visibility("default"))) int32_t call_floor_gettemp(int32_t, int32_t raw,
                                                                             int32_t* flag,
                                                                             double* temp) {
    *temp = g_table[static_cast<uint16_t>(raw)];
    *flag = 0;
    return 0;
}
