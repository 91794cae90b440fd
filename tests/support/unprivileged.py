"""A child process that folder permissions apply to, for tests that need a
folder their run cannot read.

root reads every folder through two capabilities (CAP_DAC_OVERRIDE and
CAP_DAC_READ_SEARCH). Where the tests run as root, the child gives both up
before it starts its program and stays root otherwise: it still reaches the
build tree wherever that lies (a clone under /root, mode 0700, included),
and a folder of mode 0 is closed to it as to any other user. Use it as
subprocess's preexec_fn.
"""
import ctypes
import os

_PR_CAPBSET_DROP = 24
_CAP_DAC_OVERRIDE = 1
_CAP_DAC_READ_SEARCH = 2
_CAPABILITY_VERSION_3 = 0x20080522


class _Header(ctypes.Structure):
    _fields_ = [("version", ctypes.c_uint32), ("pid", ctypes.c_int)]


class _Data(ctypes.Structure):
    _fields_ = [("effective", ctypes.c_uint32), ("permitted", ctypes.c_uint32),
                ("inheritable", ctypes.c_uint32)]


def _check(result, libc, what):
    if result != 0:
        error = ctypes.get_errno()
        raise OSError(error, f"{what}: {os.strerror(error)}")


def without_folder_permission_override():
    """Gives up root's right to read and search every folder, for this
    process and what it executes (run in the child, before exec)."""
    if os.geteuid() != 0:
        return
    libc = ctypes.CDLL(None, use_errno=True)
    dropped = (1 << _CAP_DAC_OVERRIDE) | (1 << _CAP_DAC_READ_SEARCH)
    # Out of the bounding set, so that exec gives neither back; out of the
    # inheritable set too, which exec would otherwise add to root's.
    for cap in (_CAP_DAC_OVERRIDE, _CAP_DAC_READ_SEARCH):
        _check(libc.prctl(_PR_CAPBSET_DROP, cap, 0, 0, 0), libc, "prctl(PR_CAPBSET_DROP)")
    header = _Header(_CAPABILITY_VERSION_3, 0)
    data = (_Data * 2)()
    _check(libc.capget(ctypes.byref(header), data), libc, "capget")
    for field in ("effective", "permitted", "inheritable"):
        setattr(data[0], field, getattr(data[0], field) & ~dropped)
    _check(libc.capset(ctypes.byref(header), data), libc, "capset")
