import importlib.metadata
import os

import pytest
import zelk


def installed_metadata():
    """The metadata of the zelk distribution that the imported module belongs
    to; None when it runs from a build tree (PYTHONPATH) without any."""
    try:
        dist = importlib.metadata.distribution("zelk")
    except importlib.metadata.PackageNotFoundError:
        return None
    module = os.path.realpath(zelk.__file__)
    if any(os.path.realpath(dist.locate_file(f)) == module for f in dist.files or []):
        return dist.metadata
    return None


def test_version_is_the_package_version():
    meta = installed_metadata()
    if meta is None:
        pytest.skip("zelk is imported from a build tree, without package metadata")
    assert zelk.__version__ == meta["Version"]
