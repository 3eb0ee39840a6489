# Builds the extension mtx._mtx from the library's own sources: the parts
# under smf/, lister/ and compiler/, without the programs' mains (cli/ and
# batch/ are the programs' and take no part). The metadata is in pyproject.toml.
import glob
import os
import re

from pybind11.setup_helpers import ParallelCompile, Pybind11Extension
from setuptools import setup

root = os.path.dirname(os.path.abspath(__file__))
os.chdir(root)
# setup.cfg puts the build and the egg-info here; egg_info wants the folder.
os.makedirs("build-python", exist_ok=True)


def project_version():
    """The one version of the project: CMakeLists.txt's project() line."""
    with open("CMakeLists.txt", encoding="utf-8") as f:
        m = re.search(r"project\(\s*mtx\s+VERSION\s+([0-9][0-9.]*)", f.read())
    if not m:
        raise RuntimeError("no project version in CMakeLists.txt")
    return m.group(1)


# Files of those folders that belong to a program, not to the library.
program_only = {"main.cpp"}
library_sources = sorted(
    path
    for folder in ("smf", "lister", "compiler")
    for path in glob.glob(f"{folder}/*.cpp")
    if os.path.basename(path) not in program_only
)

version = project_version()
ParallelCompile("MTX_BUILD_JOBS").install()
extension = Pybind11Extension(
    "mtx._mtx",
    ["python/_mtx.cpp"] + library_sources,
    include_dirs=[".", "include"],
    define_macros=[("MTX_VERSION", f'"{version}"'), ("NDEBUG", None)],
    cxx_std=20,
    # The programs' Release flags, without the debug information that
    # Python's own flags ask for.
    extra_compile_args=["-O3", "-g0", "-Wall", "-Wextra"],
)

setup(version=version, ext_modules=[extension])
