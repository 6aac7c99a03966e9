import os
import sys

import pytest

BENCH = os.path.join(os.path.dirname(__file__), "..", "..", "bench")


def pytest_collection_modifyitems(config, items):
    if os.environ.get("ZELK_SLOW"):
        return
    skip = pytest.mark.skip(reason="slow; set ZELK_SLOW=1 to run")
    for item in items:
        if "slow" in item.keywords:
            item.add_marker(skip)


@pytest.fixture(scope="session")
def bench_program():
    """Finds a built benchmark program by name; the test is skipped when it is not built."""
    if BENCH not in sys.path:
        sys.path.insert(0, BENCH)
    from built import program

    def find(name):
        try:
            return program(name)
        except SystemExit:
            pytest.skip(f"bench/{name} is not built")

    return find
