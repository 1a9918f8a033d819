"""Which ONNX Runtime options a voice's model is loaded with."""

from __future__ import annotations

import ctypes
import os
from typing import ContextManager, Optional

from ._errors import VeltoError
from ._load_setting import set_for_load

__all__ = ["PROFILES", "for_load", "profile_of_load"]

# VELTO_PROFILE_EXACT and VELTO_PROFILE_FAST of include/velto.h.
PROFILES = {"exact": 0, "fast": 1}
ENVIRONMENT = "VELTO_PROFILE"


def for_load(profile: Optional[str]) -> Optional[int]:
    """The library's code for a load: profile's when given; else, unless the
    host set VELTO_PROFILE (which the library reads), the fast one, whose
    audio agrees with the exact one's. None leaves the library's."""
    if profile is None:
        return None if ENVIRONMENT in os.environ else PROFILES["fast"]
    code = PROFILES.get(profile) if isinstance(profile, str) else None
    if code is None:
        raise VeltoError(f"profile must be 'fast' or 'exact', not {profile!r}")
    return code


def profile_of_load(lib: ctypes.CDLL, code: Optional[int]) -> ContextManager[None]:
    """Sets the profile for a load inside the block, and gives the library
    back the one it had after it. Used inside threads_of_load, whose block
    the loads take in turn."""
    return set_for_load(lib.velto_get_session_profile, lib.velto_set_session_profile, code)
