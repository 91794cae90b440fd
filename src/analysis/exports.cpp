// The exports of the tone analysis engine.
#include "korimbal.h"

extern "C" {

KORIMBAL_API int32_t KORIMBAL_CALL GetDllVer(void) noexcept { return KORIMBAL_VERSION; }

}  // extern "C"
