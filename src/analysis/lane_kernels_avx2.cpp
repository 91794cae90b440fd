// The lane kernels for avx2; see lane_kernel_body.h.
#define KORIMBAL_LANE_DOUBLES 4
#define KORIMBAL_LANE_PATH kLanePathAvx2
#include "analysis/lane_kernel_body.h"
