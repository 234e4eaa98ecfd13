"""The stubs editors read give what the module takes: each function's
parameters and defaults, as its docstring's first line states them."""

import ast
import pathlib

import pytest

import rawformat

STUBS = ast.parse((pathlib.Path(rawformat.__file__).parent / "__init__.pyi").read_text())
STUBBED = {node.name: node for node in STUBS.body if isinstance(node, (ast.FunctionDef, ast.ClassDef))}


def _parameters(function):
    arguments = function.args
    defaults = [None] * (len(arguments.args) - len(arguments.defaults)) + arguments.defaults
    positional = [(argument.arg, None if default is None else ast.literal_eval(default))
                  for argument, default in zip(arguments.args, defaults)]
    keyword_only = [("*", argument.arg, None if default is None else ast.literal_eval(default))
                    for argument, default in zip(arguments.kwonlyargs, arguments.kw_defaults)]
    return positional + keyword_only


@pytest.mark.parametrize("name", ["unpack", "pack", "read", "open_frames", "write", "write_dng"])
def test_stub_and_docstring_agree(name):
    signature = getattr(rawformat, name).__doc__.splitlines()[0].split(" -> ")[0]
    documented = ast.parse(f"def {signature}: pass").body[0]
    assert _parameters(STUBBED[name]) == _parameters(documented)


def test_every_export_is_stubbed():
    assert set(STUBBED) | {"LAYOUTS"} == set(rawformat.__all__)
