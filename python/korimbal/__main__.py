"""python -m korimbal: the command line `korimbal`, the same program (its
run is built into the package's module), as the `korimbal` command that
pip installs."""

import sys
from typing import List, Optional

from . import _core


def main(argv: Optional[List[str]] = None) -> int:
    """Runs ``korimbal`` with the arguments (sys.argv's after the program's
    name by default) and returns its exit status."""
    arguments = sys.argv[1:] if argv is None else list(argv)
    return int(_core._run_command_line(["korimbal", *arguments]))


if __name__ == "__main__":
    sys.exit(main())
