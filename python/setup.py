"""Builds the extension module with the project's CMake build, so that the
library inside it is compiled with the same flags as everywhere else."""

import os
import shutil
import subprocess
import sys
from pathlib import Path

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext
from setuptools.command.build_py import build_py

HERE = Path(__file__).resolve().parent
ROOT = HERE.parent


class CMakeBuild(build_ext):
    def build_extension(self, ext):
        out = Path(self.get_ext_fullpath(ext.name)).resolve().parent
        build_dir = Path(os.environ.get("KV2WAV_PYTHON_BUILD", ROOT / "build" / "python"))
        jobs = os.environ.get("KV2WAV_JOBS", str(min(os.cpu_count() or 2, 6)))
        subprocess.run(
            ["cmake", "-S", str(ROOT), "-B", str(build_dir), "-G", "Ninja",
             "-DCMAKE_BUILD_TYPE=Release", "-DKV2WAV_PYTHON=ON", "-DKV2WAV_TESTS=OFF",
             "-DKV2WAV_BENCH=OFF", "-DCMAKE_BUILD_WITH_INSTALL_RPATH=ON",
             f"-DPython_EXECUTABLE={sys.executable}"],
            check=True)
        subprocess.run(["cmake", "--build", str(build_dir), "--target", "_kv2wav", "-j", jobs],
                       check=True)
        # The module and the libraries it loads.
        out.mkdir(parents=True, exist_ok=True)
        built = build_dir / "python" / "kv2wav"
        for name in [*built.glob("_kv2wav*.so"), *built.glob("lib*.so.*")]:
            shutil.copy2(name, out / name.name)


class WithLibrary(build_py):
    """Carries the preset library (presets/CATEGORY/NAME.json) as kv2wav/library."""

    def run(self):
        super().run()
        target = Path(self.build_lib) / "kv2wav" / "library"
        shutil.rmtree(target, ignore_errors=True)
        for json_file in sorted((ROOT / "presets").glob("*/*.json")):
            folder = target / json_file.parent.name
            folder.mkdir(parents=True, exist_ok=True)
            shutil.copy2(json_file, folder / json_file.name)


setup(ext_modules=[Extension("kv2wav._kv2wav", sources=[])],
      cmdclass={"build_ext": CMakeBuild, "build_py": WithLibrary})
