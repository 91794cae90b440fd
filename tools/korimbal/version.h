// The program's versions: its release (semantic versioning, the project's
// version, which the engine holds), the interface version of the library it
// loaded and the revision of the sources it was built from.
#pragma once

#include <string>

namespace korimbal::cli {

const char* SourceRevision();  // `git describe` at build time, or "unknown" (a tarball)
std::string VersionText();     // what `korimbal --version` prints, three lines

}  // namespace korimbal::cli
