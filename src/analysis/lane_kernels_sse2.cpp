// The lane kernels for sse2; see lane_kernel_body.h.
#define KORIMBAL_LANE_DOUBLES 2
#define KORIMBAL_LANE_PATH kLanePathSse2
#include "analysis/lane_kernel_body.h"
