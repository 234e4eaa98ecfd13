"""The package as it is laid out: in the build tree, and as `cmake --install`
puts it (CTest's installed_python)."""

import importlib.machinery
import os
import pathlib

import pytest

import rawformat
import rawformat._native

INSTALLED = os.environ.get("RAW12TO10_INSTALLED_PYTHON")


def test_the_module_is_built_for_this_python():
    # Debian's python3 loads only its own ABI's modules: cpython-311-x86_64-linux-gnu.
    assert pathlib.Path(rawformat._native.__file__).name == "_native" + importlib.machinery.EXTENSION_SUFFIXES[0]


@pytest.mark.skipif(not INSTALLED, reason="for the installed tree alone; CTest's installed_python names it")
def test_the_installed_package_is_the_one_imported():
    package = pathlib.Path(rawformat.__file__).parent
    assert package == pathlib.Path(INSTALLED) / "rawformat"
    assert {"__init__.py", "__init__.pyi", "py.typed"} <= set(os.listdir(package))
