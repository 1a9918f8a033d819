"""libvelto loaded through ctypes, every function declared as include/velto.h
has it, one to one and in its order. Nothing here starts the library or
keeps state beyond the loaded handle: see _runtime."""

from __future__ import annotations

import ctypes
from pathlib import Path
from typing import Any, Dict, List, Optional, Tuple

from ._errors import VeltoError

__all__ = ["Samples", "Floats", "LOG_FN", "AUDIO_FN", "PIECE_FN", "Event", "Events", "EVENT_WORD", "EVENT_MARK",
           "EVENT_ESTIMATED",
           "ModelConfig", "load", "libc_free"]

# Capacities of the header's records.
MAX_PHONEME_MAP = 512
MAX_IDS_PER_PHONEME = 8

Samples = ctypes.POINTER(ctypes.c_int16)
Floats = ctypes.POINTER(ctypes.c_float)
Int32s = ctypes.POINTER(ctypes.c_int32)
Int64s = ctypes.POINTER(ctypes.c_int64)
SizeOut = ctypes.POINTER(ctypes.c_size_t)
IntOut = ctypes.POINTER(ctypes.c_int)
LOG_FN = ctypes.CFUNCTYPE(None, ctypes.c_int, ctypes.c_char_p, ctypes.c_void_p)
AUDIO_FN = ctypes.CFUNCTYPE(ctypes.c_int, Samples, ctypes.c_size_t, ctypes.c_size_t, ctypes.c_void_p)


# Kinds and flags of velto_event.
EVENT_WORD = 1
EVENT_PHONEME = 2
EVENT_MARK = 3
EVENT_ESTIMATED = 1


class Event(ctypes.Structure):
    _fields_ = [("kind", ctypes.c_int32), ("flags", ctypes.c_int32), ("text_offset", ctypes.c_size_t),
                ("text_length", ctypes.c_size_t), ("first_sample", ctypes.c_uint64), ("num_samples", ctypes.c_uint64),
                ("name", ctypes.c_char_p)]


Events = ctypes.POINTER(Event)
PIECE_FN = ctypes.CFUNCTYPE(ctypes.c_int, Samples, ctypes.c_size_t, ctypes.c_size_t, Events, ctypes.c_size_t,
                            ctypes.c_void_p)


class PhonemeIdEntry(ctypes.Structure):
    _fields_ = [("codepoint", ctypes.c_int32), ("ids", ctypes.c_int64 * MAX_IDS_PER_PHONEME),
                ("num_ids", ctypes.c_int32)]


class ModelConfig(ctypes.Structure):
    _fields_ = [("espeak_voice", ctypes.c_char * 64), ("noise_scale", ctypes.c_float),
                ("length_scale", ctypes.c_float), ("noise_w", ctypes.c_float), ("sample_rate", ctypes.c_int32),
                ("phoneme_id_map", PhonemeIdEntry * MAX_PHONEME_MAP), ("num_phonemes", ctypes.c_int32),
                ("num_speakers", ctypes.c_int32)]


ConfigPointer = ctypes.POINTER(ModelConfig)

SIGNATURES: Dict[str, Tuple[Any, List[Any]]] = {
    # name: (result, arguments)
    "velto_version": (ctypes.c_char_p, []),
    # An address rather than c_char_p: NULL stays distinguishable from "".
    "velto_get_error": (ctypes.c_void_p, []),
    "velto_init": (ctypes.c_int, [ctypes.c_char_p]),
    "velto_unload_voice": (None, [ctypes.c_int]),
    "velto_shutdown": (None, []),
    "velto_load_voice": (ctypes.c_int, [ctypes.c_char_p, ctypes.c_char_p]),
    "velto_get_voice_sample_rate": (ctypes.c_int, [ctypes.c_int]),
    "velto_get_num_speakers": (ctypes.c_int, [ctypes.c_int]),
    "velto_set_speed": (None, [ctypes.c_int, ctypes.c_float]),
    "velto_set_speaker": (None, [ctypes.c_int, ctypes.c_int]),
    "velto_set_noise": (None, [ctypes.c_int, ctypes.c_float, ctypes.c_float]),
    "velto_speak_to_buffer": (ctypes.c_int, [ctypes.c_int, ctypes.c_char_p, ctypes.POINTER(Samples), IntOut]),
    "velto_free_audio": (None, [ctypes.c_void_p]),
    "velto_speak_to_file": (ctypes.c_int, [ctypes.c_int, ctypes.c_char_p, ctypes.c_char_p]),
    "velto_set_log_level": (None, [ctypes.c_int]),
    "velto_get_log_level": (ctypes.c_int, []),
    "velto_set_log_callback": (None, [LOG_FN, ctypes.c_void_p]),
    "velto_set_num_threads": (ctypes.c_int, [ctypes.c_int]),
    "velto_get_num_threads": (ctypes.c_int, []),
    "velto_set_session_profile": (ctypes.c_int, [ctypes.c_int]),
    "velto_get_session_profile": (ctypes.c_int, []),
    "velto_prepare_forks": (ctypes.c_int, [ctypes.c_int]),
    "velto_stream_open": (ctypes.c_void_p, [ctypes.c_int, ctypes.c_char_p]),
    "velto_stream_next": (ctypes.c_int, [ctypes.c_void_p, ctypes.POINTER(Samples), SizeOut, SizeOut]),
    "velto_stream_close": (None, [ctypes.c_void_p]),
    "velto_speak_stream": (ctypes.c_int, [ctypes.c_int, ctypes.c_char_p, AUDIO_FN, ctypes.c_void_p]),
    "velto_speak_text": (ctypes.c_int, [ctypes.c_int, ctypes.c_char_p, ctypes.POINTER(Samples), SizeOut]),
    "velto_speak_text_to_file": (ctypes.c_int, [ctypes.c_int, ctypes.c_char_p, ctypes.c_char_p]),
    "velto_set_lexicon": (ctypes.c_int, [ctypes.c_int, ctypes.c_char_p]),
    "velto_set_trailing_silence": (ctypes.c_int, [ctypes.c_int, ctypes.c_int]),
    "velto_stream_open_ssml": (ctypes.c_void_p, [ctypes.c_int, ctypes.c_char_p]),
    "velto_speak_ssml": (ctypes.c_int, [ctypes.c_int, ctypes.c_char_p, ctypes.POINTER(Samples), SizeOut]),
    "velto_speak_ssml_to_file": (ctypes.c_int, [ctypes.c_int, ctypes.c_char_p, ctypes.c_char_p]),
    "velto_stream_cancel": (ctypes.c_int, [ctypes.c_void_p]),
    "velto_stream_events": (ctypes.c_int, [ctypes.c_void_p, ctypes.POINTER(Events), SizeOut]),
    "velto_stream_skipped": (ctypes.c_int, [ctypes.c_void_p, ctypes.c_size_t, SizeOut, SizeOut]),
    "velto_stream_run": (ctypes.c_int, [ctypes.c_void_p, PIECE_FN, ctypes.c_void_p]),
    "lookup_phoneme_ids": (ctypes.c_int, [ConfigPointer, ctypes.c_int32, Int64s, ctypes.c_int]),
    "phonemize_init": (ctypes.c_int, [ctypes.c_char_p]),
    "phonemize_terminate": (None, []),
    "phonemize_text": (ctypes.c_int, [ctypes.c_char_p, ctypes.c_char_p, Int32s, ctypes.c_int]),
    "phonemes_to_ids": (ctypes.c_int, [Int32s, ctypes.c_int, ConfigPointer, Int64s, ctypes.c_int]),
    "parse_model_config": (ctypes.c_int, [ctypes.c_char_p, ConfigPointer]),
    "wav_write": (ctypes.c_int, [ctypes.c_char_p, Samples, ctypes.c_size_t, ctypes.c_int]),
    "wav_read_float": (ctypes.c_int, [ctypes.c_char_p, ctypes.POINTER(Floats), SizeOut, IntOut]),
}


def load(path: Path) -> ctypes.CDLL:
    """The library at path with every function of SIGNATURES declared."""
    try:
        lib = ctypes.CDLL(str(path))
    except OSError as error:
        raise VeltoError(f"cannot load {path}: {error}") from None
    for name, (result, arguments) in SIGNATURES.items():
        try:
            function = getattr(lib, name)
        except AttributeError:
            raise VeltoError(f"{path} has no {name}: it is older than this package") from None
        function.restype = result
        function.argtypes = arguments
    return lib


_LIBC: Optional[ctypes.CDLL] = None


def libc_free(pointer: Any) -> None:
    """Releases memory the building blocks hand over for free()."""
    global _LIBC
    if _LIBC is None:
        _LIBC = ctypes.CDLL(None)
        _LIBC.free.argtypes = [ctypes.c_void_p]
        _LIBC.free.restype = None
    _LIBC.free(ctypes.cast(pointer, ctypes.c_void_p))
