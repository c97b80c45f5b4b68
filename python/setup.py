"""Builds gavrel._gavrel with CMake (python/CMakeLists.txt on its own), so that the
package is compiled with the project's own flags from core/ and method/: those of the
repository around this folder, or of the source archive, which holds them here.

    /usr/bin/python3 -m pip install --no-build-isolation --no-index --break-system-packages ./python
"""
import os
import pathlib
import re
import shutil
import subprocess
import sys

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

HERE = pathlib.Path(__file__).resolve().parent


def version():
    """The project's version: the source archive's VERSION file, or project(Gavrel VERSION ...)."""
    if (HERE / "VERSION").is_file():
        return (HERE / "VERSION").read_text().strip()
    text = (HERE.parent / "CMakeLists.txt").read_text()
    return re.search(r"project\(Gavrel VERSION ([0-9.]+)", text).group(1)


class CMakeBuild(build_ext):
    def build_extension(self, ext):
        build = pathlib.Path(self.build_temp).resolve() / "cmake"
        subprocess.run(["cmake", "-S", str(HERE), "-B", str(build), "-DCMAKE_BUILD_TYPE=Release",
                        f"-DPython_EXECUTABLE={sys.executable}", f"-DGAVREL_VERSION={version()}"], check=True)
        jobs = str(os.cpu_count() or 1)
        subprocess.run(["cmake", "--build", str(build), "--target", "_gavrel", "-j", jobs], check=True)
        built = next((build / "gavrel").glob("_gavrel*.so"))
        target = pathlib.Path(self.get_ext_fullpath(ext.name))
        target.parent.mkdir(parents=True, exist_ok=True)
        shutil.copyfile(built, target)


setup(version=version(), ext_modules=[Extension("gavrel._gavrel", sources=[])], cmdclass={"build_ext": CMakeBuild})
