import os
import shutil

import pytest


@pytest.fixture(autouse=True)
def private_home(tmp_path_factory, monkeypatch):
    """sgraph keeps settings (the cache folder) under HOME: each test gets its own."""
    home = tmp_path_factory.mktemp("home")
    monkeypatch.setenv("HOME", str(home))
    monkeypatch.setenv("XDG_CONFIG_HOME", str(home / "config"))
    monkeypatch.setenv("QT_QPA_PLATFORM", "offscreen")


@pytest.fixture(scope="session")
def sgraph_binary():
    """The sgraph binary of the build (CTest passes it as SGRAPH)."""
    binary = os.environ.get("SGRAPH") or shutil.which("sgraph")
    if not binary:
        pytest.skip("no sgraph binary: set SGRAPH (CTest does)")
    return binary


@pytest.fixture
def sgraph(sgraph_binary, monkeypatch):
    monkeypatch.setenv("SGRAPH", sgraph_binary)
    return sgraph_binary
