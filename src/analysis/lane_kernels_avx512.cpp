// The lane kernels for avx512; see lane_kernel_body.h.
#define KORIMBAL_LANE_DOUBLES 8
#define KORIMBAL_LANE_PATH kLanePathAvx512
#include "analysis/lane_kernel_body.h"
