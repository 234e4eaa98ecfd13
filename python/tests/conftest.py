import os
import sys
import zlib

import numpy
import pytest

sys.path.insert(0, os.path.dirname(__file__))


@pytest.fixture
def rng(request):
    # A seed of its own per test, so that a failure repeats.
    return numpy.random.default_rng(zlib.crc32(request.node.nodeid.encode()))


@pytest.fixture
def rawframe_tool():
    tool = os.environ.get("RAWFRAME_TOOL")
    if not tool:
        pytest.skip("RAWFRAME_TOOL names no rawframe to compare with (CTest sets it)")
    return tool
