#include "version.h"

#include "korimbal.h"

namespace korimbal::cli {

const char* ReleaseVersion() { return KORIMBAL_RELEASE_VERSION; }

// The first line is what help2man and scripts read as the version.
std::string VersionText() {
  return std::string("korimbal ") + ReleaseVersion() + "\ninterface " +
         std::to_string(GetDllVer()) + " (GetDllVer)\nrevision " + SourceRevision();
}

}  // namespace korimbal::cli
