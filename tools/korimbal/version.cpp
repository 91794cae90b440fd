#include "version.h"

#include "korimbal.h"
#include "korimbal/transcription/transcription.h"

namespace korimbal::cli {

// The first line is what help2man and scripts read as the version.
std::string VersionText() {
  return "korimbal " + transcription::ReleaseVersion() + "\ninterface " +
         std::to_string(GetDllVer()) + " (GetDllVer)\nrevision " + SourceRevision();
}

}  // namespace korimbal::cli
