// The lane kernels for scalar; see lane_kernel_body.h.
#define KORIMBAL_LANE_DOUBLES 1
#define KORIMBAL_LANE_PATH kLanePathScalar
#include "analysis/lane_kernel_body.h"
