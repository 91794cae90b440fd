// korimbal._core._run_command_line: the command line's run inside the
// module, for the package's `korimbal` command and `python -m korimbal`.
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <cstdio>
#include <stdexcept>
#include <string>
#include <vector>

#include "bindings.h"
#ifdef KORIMBAL_PYTHON_COMMAND_LINE
#include "command_line.h"
#endif

namespace korimbal::python {

namespace py = pybind11;

// The Python function is registered in both builds, so the module imports without CLI11 too;
// calling it there raises RuntimeError, which pybind11 makes of std::runtime_error.
void RegisterCommandLine(py::module_& m) {
  m.def(
      "_run_command_line",
      [](const std::vector<std::string>& arguments) -> int {
#ifdef KORIMBAL_PYTHON_COMMAND_LINE
        // What Python has buffered goes out before the program writes.
        py::module_::import("sys").attr("stdout").attr("flush")();
        py::module_::import("sys").attr("stderr").attr("flush")();
        std::vector<std::string> words = arguments;
        // The next line writes words[0], so an empty list first gets an entry: [] runs as one
        // word, with an argument count of 1.
        if (words.empty()) words.push_back("korimbal");
        words[0] = "korimbal";
        std::vector<char*> argv;
        // These pointers lead into the strings of words, which must not change from here on.
        for (std::string& w : words) argv.push_back(w.data());
        argv.push_back(nullptr);
        py::gil_scoped_release release;
        const int code = korimbal::cli::RunCommandLine(static_cast<int>(words.size()), argv.data());
        // C's buffers go out before Python writes to the same streams again.
        std::fflush(stdout);
        std::fflush(stderr);
        return code;
#else
        (void)arguments;
        throw std::runtime_error("this korimbal was built without the command line (CLI11 was missing)");
#endif
      },
      py::arg("arguments"),
      R"doc(Runs the command line `korimbal` with the arguments (the program's name
first, as sys.argv) and returns its exit status.)doc");
}

}  // namespace korimbal::python
