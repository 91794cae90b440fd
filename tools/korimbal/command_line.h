// The command line's whole run: the arguments parsed, the job done, the exit
// status returned (0 done, 1 bad input or options, 2 internal failure).
#pragma once

namespace korimbal::cli {

int RunCommandLine(int argc, char** argv);

}  // namespace korimbal::cli
