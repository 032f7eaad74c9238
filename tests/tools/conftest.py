"""The tools' end-to-end cases (test_*.py here): the monitor and the device
simulator of one build tree on a real line, a pty pair (--bench=pty, the
Linux trees) or the Wine bench (--bench=wine, a DLL's tree).

    python3 -m pytest tests/tools --bin=build/linux/bin --bench=pty
    python3 -m pytest tests/tools --bin=build/win64/bin --bench=wine --bench-dir=build/win64/testbench_tools

With LANEWIRE_TEST_LOGS set (./run test sets it), the results go as JUnit XML
to LANEWIRE_TEST_LOGS/JUNIT_NAME.xml, beside the other suites' results."""
import os
import re
import shutil
import tempfile
from pathlib import Path

import pytest

from toolbench import PtyBench, Tools, WineBench, WineLine


def pytest_addoption(parser):
    group = parser.getgroup("lanewire tools")
    group.addoption("--bin", type=Path, help="the build tree's bin directory, with the tools and the library")
    group.addoption("--bench", choices=("pty", "wine"), default="pty",
                    help="pty pairs for the Linux programs, or the Wine bench for the Windows ones")
    group.addoption("--bench-dir", type=Path, help="the Wine bench's directory (default: BIN/../testbench_tools)")
    group.addoption("--scratch", type=Path, help="where each case makes its work directory (default: the system's)")
    group.addoption("--junit-name", default="tools", help="the JUnit file's name under LANEWIRE_TEST_LOGS")


@pytest.hookimpl(tryfirst=True)
def pytest_configure(config):
    logs = os.environ.get("LANEWIRE_TEST_LOGS")
    if logs and not config.option.xmlpath:
        config.option.xmlpath = os.path.join(logs, config.getoption("junit_name") + ".xml")


@pytest.fixture(scope="session")
def bin_dir(pytestconfig):
    given = pytestconfig.getoption("bin")
    if not given:
        pytest.exit("give the build tree's bin directory with --bin", 2)
    return given.resolve()


@pytest.fixture(scope="session")
def wine_bench(pytestconfig, bin_dir):
    """The Wine bench, made (or its prefix reused) once for the run."""
    directory = (pytestconfig.getoption("bench_dir") or bin_dir.parent / "testbench_tools").resolve()
    bench = WineBench(directory)
    yield bench
    bench.stop()


@pytest.fixture
def work(pytestconfig, request):
    """A directory of the case's own for its files, removed after it."""
    scratch = pytestconfig.getoption("scratch")
    # A plain name: socat takes a path with brackets or commas for its own syntax.
    name = re.sub(r"[^\w.-]", "-", request.node.name)[:40]
    path = Path(tempfile.mkdtemp(prefix=name + ".", dir=scratch and scratch.resolve()))
    yield path
    shutil.rmtree(path, ignore_errors=True)


@pytest.fixture
def bench(pytestconfig, request, bin_dir, work):
    """The case's line: its own pty pair, or the Wine bench's COM5 and COM6 once both are free."""
    if pytestconfig.getoption("bench") == "wine":
        line = WineLine(request.getfixturevalue("wine_bench"), bin_dir, work)
    else:
        line = PtyBench(bin_dir, work)
    yield line
    line.end()


@pytest.fixture
def tools(bench):
    """Runs the tools on the case's line; whatever is still running at the end is killed."""
    session = Tools(bench)
    yield session
    session.end()
