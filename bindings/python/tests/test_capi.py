"""The ctypes declarations against include/velto.h: every exported function
declared, in the header's order, with as many arguments and a result where
the header has one."""

import re

from conftest import TOP
from velto import _capi

DECLARATION = re.compile(r"VELTO_API\s+([^;(]*?)\b(\w+)\s*\(([^)]*)\)\s*;", re.S)


def header_functions():
    text = (TOP / "include" / "velto.h").read_text(encoding="utf-8")
    text = re.sub(r"/\*.*?\*/", "", text, flags=re.S)
    for result, name, parameters in DECLARATION.findall(text):
        parameters = parameters.strip()
        count = 0 if parameters in ("", "void") else parameters.count(",") + 1
        yield name, result.strip() == "void", count


def test_every_function_of_the_header_is_declared_alike():
    functions = list(header_functions())
    assert len(functions) > 30
    assert [name for name, _, _ in functions] == list(_capi.SIGNATURES)
    for name, returns_void, count in functions:
        result, arguments = _capi.SIGNATURES[name]
        assert (result is None, len(arguments)) == (returns_void, count), name
