"""python -m korimbal: the command line `korimbal`, the same program (its
run is built into the package's module), as the `korimbal` command that
pip installs."""

import sys
from typing import List, Optional

from . import _core


def main(argv: Optional[List[str]] = None) -> int:
    """Run the command line ``korimbal`` and return its exit status.

    Parameters
    ----------
    argv : list of str, optional
        The arguments; by default sys.argv's after the program's name.

    Returns
    -------
    int
        The program's exit status.

    Examples
    --------
    >>> from korimbal.__main__ import main
    >>> main(["--version"])  # doctest: +SKIP
    korimbal ...
    0
    """
    arguments = sys.argv[1:] if argv is None else list(argv)
    return int(_core._run_command_line(["korimbal", *arguments]))


if __name__ == "__main__":
    sys.exit(main())
