// korimbal: the command-line host of the korimbal library.
#include "command_line.h"

int main(int argc, char** argv) { return korimbal::cli::RunCommandLine(argc, argv); }
