"""The package as `cmake --install` lays it out (CTest's installed_python)."""

import os
import pathlib

import pytest

import rawformat

INSTALLED = os.environ.get("RAW12TO10_INSTALLED_PYTHON")


@pytest.mark.skipif(not INSTALLED, reason="for the installed tree alone; CTest's installed_python names it")
def test_the_installed_package_is_the_one_imported():
    package = pathlib.Path(rawformat.__file__).parent
    assert package == pathlib.Path(INSTALLED) / "rawformat"
    assert {"__init__.py", "__init__.pyi", "py.typed"} <= set(os.listdir(package))
    assert any(name.startswith("_native.cpython-") for name in os.listdir(package))
